#pragma once
// The fixture of the end-to-end scenarios: a fresh test bed per test (see ApplicationTestBed),
// what a person does with the program (dictate, open the panel, look at Activity) and what a
// failure prints.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/Date.h"
#include "platform/audio/MediaInfo.h"
#include "support/e2e/ApplicationTestBed.h"
#include "support/service/ProcessingTestService.h"
#include "support/service/TestService.h"

namespace orvane::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ApplicationTestBed;
using testing::ApplicationTestBedOptions;
using testing::describe;
using testing::findShowing;
using testing::findShowingStartingWith;
using testing::ProcessingTestService;
using State = OutboxJob::State;

// Generous limits: the program runs under the sanitizers on a shared machine.
inline constexpr auto kStart = 30s;
inline constexpr auto kProcessing = 90s;

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Application : public ::testing::Test {
protected:
    void TearDown() override {
        if (bed) {
            EXPECT_EQ(bed->service().violations(), std::vector<std::string>{});
        }
        if (HasFailure() && bed) {
            std::cerr << bed->logs() << "--- service requests\n";
            for (const auto& request : bed->service().requests()) std::cerr << request.method << " " << request.path << "\n";
            for (const auto& each : bed->jobs())
                std::cerr << "job " << each.id.upperString() << " " << kOutboxJobStateRawValues.raw(each.state) << "\n";
        }
    }

    void start(ApplicationTestBedOptions options = {}) { bed = std::make_unique<ApplicationTestBed>(std::move(options)); }

    // Presses `keys` until a new recording runs: a job whose id the outbox did not hold before
    // the press, in state recording. The outbox's count and order tell nothing: a folder mended
    // meanwhile joins the list, and records keep whole seconds, so a record made in the same
    // second sorts either side of it. A press while the program still finishes the previous
    // stop is ignored, as it is for a person, who then presses again; a press that was taken
    // shows as a new job long before the next press, which a last look rules out (a second
    // press would stop it). `jobsBefore`, the jobs the test expects, only goes into a failure's
    // message.
    std::optional<OutboxJob> startRecording(const std::string& keys, size_t jobsBefore) {
        std::set<Uuid> before;
        for (const auto& each : bed->jobs()) before.insert(each.id);
        std::optional<OutboxJob> fresh;
        const auto look = [&] {
            for (auto& each : bed->jobs())
                if (!before.contains(each.id)) fresh = each;
            return fresh.has_value();
        };
        const auto deadline = std::chrono::steady_clock::now() + kStart;
        do {
            bed->pressKeys(keys);
            bed->waitUntil(look, 10s);
        } while (!look() && std::chrono::steady_clock::now() < deadline);
        if (fresh && fresh->state == State::recording) return fresh;
        std::cerr << "no new recording after " << keys << " beside " << before.size() << " jobs (the test expects "
                  << jobsBefore << "); the outbox holds:\n";
        for (const auto& each : bed->jobs())
            std::cerr << "  job " << each.id.upperString() << " " << kOutboxJobStateRawValues.raw(each.state) << " made "
                      << formatIso8601(each.createdAt) << (before.contains(each.id) ? "" : " (new)") << "\n";
        return std::nullopt;
    }

    // Starts a recording with `keys`, speaks, then presses the main shortcut.
    OutboxJob dictate(const std::string& keys, size_t jobsBefore, const std::string& screenshot = {}) {
        auto recording = startRecording(keys, jobsBefore);
        if (!recording) throw std::runtime_error("no recording started after " + keys);
        bed->speakIntoMicrophone();
        if (!screenshot.empty()) bed->screenshot(screenshot);
        bed->pressKeys("alt+space");
        return *recording;
    }

    std::optional<OutboxJob> job(const Uuid& id) const {
        for (auto& each : bed->jobs())
            if (each.id == id) return each;
        return std::nullopt;
    }

    // After the program ended during a recording: the job is no longer recording and keeps
    // more than two seconds of audio; answers the audio file.
    fs::path expectRecordingSecured(const Uuid& id) const {
        const auto secured = job(id);
        EXPECT_TRUE(secured);
        if (secured) {
            EXPECT_NE(secured->state, State::recording);
        }
        const fs::path audio = bed->outboxFolder() / id.upperString() / "audio.m4a";
        EXPECT_TRUE(fs::exists(audio));
        if (fs::exists(audio)) {
            EXPECT_GT(mediaDurationSeconds(audio), 2.0);
        }
        return audio;
    }

    bool waitForState(const Uuid& id, std::initializer_list<State> states, std::chrono::milliseconds limit) const {
        return bed->waitUntil(
            [&] {
                const auto found = job(id);
                return found && std::find(states.begin(), states.end(), found->state) != states.end();
            },
            limit);
    }

    // Opens the panel as launching the program again does (the tray icon's clicks toggle it,
    // and are ignored for a moment after a shortcut press); true once it shows.
    bool openPanel() {
        const auto launch = bed->launchAgain();
        if (!launch->waitForExit(kStart)) return false;
        return bed->waitForElement("orvane", "frame", kStart).has_value();
    }

    // The showing element whose name starts with `prefix` (and has `role`), once there: the
    // panel's frame shows before its pages have laid out every control.
    std::optional<testing::AccessibleElement> waitForShowingStartingWith(const std::string& prefix,
                                                                         const std::string& role) {
        std::optional<testing::AccessibleElement> found;
        bed->waitUntil(
            [&] {
                found = findShowingStartingWith(bed->accessibleElements(), prefix, role);
                return found.has_value();
            },
            kStart);
        return found;
    }

    // The panel closes when another window takes the focus.
    bool focusAwayFromThePanel(testing::TextWindow& field) {
        field.focus();
        return bed->waitUntil([&] { return !findShowing(bed->accessibleElements(), "orvane", "frame"); }, kStart);
    }

    // The rows of the Activity page in selection mode, by the names of their check boxes
    // ("Select " and what the row says of its recording). The list builds only the rows in
    // and near its view, so its scroll bar takes it from the top to the end in steps, as a
    // screen reader would, and each element is counted once. A row counts when the page holds
    // it, on the screen or not (see the report of the list's clipped end).
    std::multiset<std::string> activityRows() {
        constexpr int kSteps = 12;  // a scroll bar step is a tenth of the list
        std::map<std::string, std::string> seen;  // element path → row
        const auto bar = findShowing(bed->accessibleElements(), "", "scroll bar");
        for (int i = 0; bar && i < kSteps; ++i) bed->doAction(*bar, "Decrease");
        for (int i = 0; i <= kSteps; ++i) {
            const auto elements = bed->accessibleElements();
            const auto page = std::find_if(elements.begin(), elements.end(), [](const auto& element) {
                return element.showing && element.role == "panel" && element.name == "Activity";
            });
            for (auto it = page; it != elements.end() && std::next(it) != elements.end() &&
                                 std::next(it)->depth > page->depth;) {
                ++it;
                if (it->role == "check box" && it->name.starts_with("Select ")) seen[it->path] = it->name.substr(7);
            }
            if (!bar || i == kSteps) break;
            bed->doAction(*bar, "Increase");
        }
        std::multiset<std::string> rows;
        for (const auto& [path, row] : seen) rows.insert(row);
        return rows;
    }

    std::unique_ptr<ApplicationTestBed> bed;
};

}  // namespace orvane::e2e
