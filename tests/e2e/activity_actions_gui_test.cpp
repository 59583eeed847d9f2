// Activity's actions and the result sheet's, pressed in the real program as a person (or a
// screen reader) presses them, against the loopback service. Each family once: a recording's
// own actions (Retry, Stop processing, Use Automatic, Play), deleting results one and many, and
// the result sheet's Reduce, correction and Cancel. The service and the sound server are held
// with their own gates, so every step waits for a real sign.

#include "e2e/ApplicationScenario.h"

#include <csignal>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/Clock.h"
#include "outbox/OutboxStore.h"
#include "support/async/QtMainThread.h"
#include "support/common/FakeClock.h"
#include "support/common/SmallDisk.h"
#include "support/portal/StandInPortal.h"

namespace orvane {
namespace {

using namespace e2e;
using testing::AccessibleElement;
using Kind = OutboxTextVersion::Kind;

constexpr const char* kHeadsUp = "orvane heads-up";
constexpr const char* kCopiedBefore = "What the person had copied before";
// The row of a stopped recording.
constexpr const char* kStoppedRow = "Audio is safe on this computer. Retry to resume processing or delete it.";

class ActivityActions : public Application {
protected:
    // "Stop processing recording" in Activity while the stop cannot be written. The work on the
    // recording ends at the press as it does when the stop is written, while the service still
    // holds the upload's answer: the heads-up panel goes, the stopped row says `said`, and the
    // home page counts the recording as waiting, not at work. The held answer then comes, and
    // the stop is still not on disk.
    void stopWhileNothingCanBeWritten(const OutboxJob& stopped, const std::string& said = kStoppedRow,
                                      const std::string& screenshot = {}) {
        ASSERT_TRUE(openActivity());
        ASSERT_TRUE(press("Stop processing recording"));
        ASSERT_TRUE(shows("Processing stopped"));
        ASSERT_TRUE(shows(said, "label"));
        if (!screenshot.empty()) bed->screenshot(screenshot);
        // Read as the home page first shows it: the program's own request times out in time, so
        // a wait for the right name would also pass once the upload itself had ended.
        ASSERT_TRUE(press("Done"));
        const auto pill = waitForStartingWith("Activity", "push button");
        ASSERT_TRUE(pill) << describe(bed->accessibleElements());
        EXPECT_EQ(pill->name, "Activity: 1 recording waiting") << "the home page shows the stopped recording at work";
        ASSERT_TRUE(bed->waitUntil([&] { return !headsUpShown(); }, kProcessing))
            << "the heads-up panel stays after the stop: " << ::testing::PrintToString(bed->applicationWindowNames());
        bed->processing().release();
        ASSERT_EQ(job(stopped.id)->state, State::uploading) << "the stop was written: the test would prove nothing";
    }

    // The program's whole data folder on a small disk of its own, mounted before the program
    // starts; the test skips where the machine cannot mount one.
    std::unique_ptr<testing::SmallDisk> startOnASmallDisk() {
        ApplicationTestBedOptions options;
        options.accessibility = true;
        options.startApplication = false;
        start(options);
        return std::make_unique<testing::SmallDisk>(bed->outboxFolder().parent_path(), 24 << 20);
    }

    // A dictation into `field` whose upload the service holds.
    OutboxJob dictateHeldAtTheService(testing::TextWindow& field) {
        field.focus();
        bed->processing().hold();
        const OutboxJob held = dictate("alt+space", 0);
        if (!bed->processing().waitForHeld(1, kProcessing)) throw std::runtime_error("the upload never reached the service");
        return held;
    }

    // Once launched again with the disk writable: the stopped recording ends stopped, never sent
    // again, and the next dictation is delivered.
    void expectStoppedAfterTheLaunch(const OutboxJob& stopped, testing::TextWindow& field) {
        EXPECT_TRUE(waitForState(stopped.id, {State::canceled}, kProcessing))
            << "state: " << kOutboxJobStateRawValues.raw(job(stopped.id)->state);
        field.focus();
        const OutboxJob next = dictate("alt+space", 1);
        ASSERT_TRUE(waitForState(next.id, {State::delivered}, kProcessing))
            << "state: " << kOutboxJobStateRawValues.raw(job(next.id)->state);
        EXPECT_EQ(job(stopped.id)->state, State::canceled) << kOutboxJobStateRawValues.raw(job(stopped.id)->state);
        EXPECT_EQ(bed->processing().uploads().size(), 2u) << "the stopped recording was sent again";
    }

    void startWithAccessibility(nlohmann::json settings = nlohmann::json::object(), bool startApplication = true) {
        ApplicationTestBedOptions options;
        options.accessibility = true;
        options.settings = std::move(settings);
        options.startApplication = startApplication;
        start(std::move(options));
    }

    // Opens the panel and its Activity page (a panel reopened shows the page it last showed).
    ::testing::AssertionResult openActivity() {
        if (!openPanel()) return ::testing::AssertionFailure() << "no panel\n" << describe(bed->accessibleElements());
        if (findShowing(bed->accessibleElements(), "Activity", "panel")) return ::testing::AssertionSuccess();
        const auto open = waitForStartingWith("Open Activity", "push button");
        if (!open) return ::testing::AssertionFailure() << "no Activity button\n" << describe(bed->accessibleElements());
        bed->click(*open);
        if (!bed->waitForElement("Activity", "panel", kStart))
            return ::testing::AssertionFailure() << "no Activity page\n" << describe(bed->accessibleElements());
        return ::testing::AssertionSuccess();
    }

    // The first showing element whose name starts with `prefix`, once there is one.
    std::optional<AccessibleElement> waitForStartingWith(const std::string& prefix, const std::string& role) const {
        std::optional<AccessibleElement> found;
        bed->waitUntil([&] { return (found = findShowingStartingWith(bed->accessibleElements(), prefix, role)).has_value(); },
                       kProcessing);
        return found;
    }

    ::testing::AssertionResult showsStartingWith(const std::string& prefix, const std::string& role = "push button") const {
        if (waitForStartingWith(prefix, role)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << prefix << "\"\n" << describe(bed->accessibleElements());
    }

    // Clicks the first showing element whose name starts with `prefix` once it shows.
    ::testing::AssertionResult press(const std::string& prefix, const std::string& role = "push button") {
        const auto found = waitForStartingWith(prefix, role);
        if (!found) return showsStartingWith(prefix, role);
        bed->click(*found);
        return ::testing::AssertionSuccess();
    }

    std::optional<AccessibleElement> findShowingContaining(const std::string& text) const {
        for (const auto& element : bed->accessibleElements())
            if (element.showing && element.role == "label" && element.name.find(text) != std::string::npos)
                return element;
        return std::nullopt;
    }

    ::testing::AssertionResult showsLabelContaining(const std::string& text) const {
        if (bed->waitUntil([&] { return findShowingContaining(text).has_value(); }, kProcessing))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no label with \"" << text << "\"\n" << describe(bed->accessibleElements());
    }

    ::testing::AssertionResult shows(const std::string& name, const std::string& role = {}) {
        if (bed->waitForElement(name, role, kProcessing)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "\"" << name << "\" does not show\n" << describe(bed->accessibleElements());
    }

    // A stopped job is cancelled, and removed at the next pass that reaches it.
    bool stoppedOrGone(const Uuid& id) const {
        return bed->waitUntil(
            [&] {
                const auto found = job(id);
                return !found || found->state == State::canceled;
            },
            kProcessing);
    }

    bool headsUpShown() const {
        const auto names = bed->applicationWindowNames();
        return std::find(names.begin(), names.end(), kHeadsUp) != names.end();
    }

    std::vector<Kind> versionKinds(const Uuid& id) const {
        std::vector<Kind> kinds;
        if (const auto found = job(id))
            for (const auto& version : found->textVersions) kinds.push_back(version.kind);
        return kinds;
    }

    std::string versionText(const Uuid& id, Kind kind) const {
        if (const auto found = job(id))
            for (const auto& version : found->textVersions)
                if (version.kind == kind) return readFile(bed->outboxFolder() / id.upperString() / version.filename);
        return {};
    }

    // The texts of the delivered results left in the outbox.
    std::multiset<std::string> deliveredTexts() const {
        std::multiset<std::string> texts;
        for (const auto& each : bed->jobs())
            if (each.state == State::delivered)
                texts.insert(readFile(bed->outboxFolder() / each.id.upperString() / each.cleanedTextFilename));
        return texts;
    }

    // The seeded texts the Activity page shows, from the top down.
    std::vector<std::string> rowsFromTheTop(const std::vector<std::string>& texts) const {
        std::vector<std::pair<int, std::string>> rows;
        for (const auto& text : texts)
            if (const auto shown = bed->showingFromTheTop(text, "label"); !shown.empty())
                rows.emplace_back(shown.front().second.y, text);
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> ordered;
        for (const auto& row : rows) ordered.push_back(row.second);
        return ordered;
    }
};

// A recording's own actions. Stop processing on the recording being uploaded takes the
// heads-up panel away; the row's Retry brings a stopped recording back, behind the one the
// service is working on, and it goes through once that one is stopped; the queue summary's
// Retry while the service is away leaves the recording waiting, and it is delivered when the
// service returns.
TEST_F(ActivityActions, StopProcessingAndRetryWhileTheServiceIsBusyOrAway) {
    startWithAccessibility();
    auto& field = bed->openTextWindow();
    field.focus();

    // Stopped with nothing behind it: the heads-up panel goes and stays away.
    bed->processing().hold();
    const OutboxJob first = dictate("alt+space", 0);
    ASSERT_TRUE(bed->processing().waitForHeld(1, kProcessing));
    ASSERT_TRUE(bed->waitUntil([&] { return headsUpShown(); }, kStart)) << "the heads-up panel shows the processing";
    ASSERT_TRUE(openActivity());
    ASSERT_TRUE(press("Stop processing recording"));
    ASSERT_TRUE(bed->waitUntil([&] { return !headsUpShown(); }, kProcessing))
        << "the heads-up panel stays after the stop: " << ::testing::PrintToString(bed->applicationWindowNames());
    ASSERT_TRUE(stoppedOrGone(first.id));
    ASSERT_TRUE(job(first.id)) << "a stopped recording stays for the person to retry or delete";
    ASSERT_TRUE(shows("Processing stopped"));
    bed->screenshot("heads-up-gone-after-stop");
    ASSERT_TRUE(focusAwayFromThePanel(field));
    bed->processing().release();  // the stopped upload's request ends

    // A newer recording is uploaded and held; Retry queues the stopped one behind it.
    bed->processing().hold();
    const OutboxJob second = dictate("alt+space", 1);
    ASSERT_TRUE(bed->processing().waitForHeld(1, kProcessing));
    ASSERT_TRUE(waitForState(second.id, {State::uploading, State::transcribing}, kProcessing));
    ASSERT_TRUE(openActivity());
    // The row's Retry, below the queue summary's button of the same name.
    std::vector<std::pair<AccessibleElement, testing::ScreenRect>> retries;
    ASSERT_TRUE(bed->waitUntil([&] { return (retries = bed->showingFromTheTop("Retry recording", "push button")).size() == 2; },
                               kStart))
        << describe(bed->accessibleElements());
    bed->click(retries.back().first);
    ASSERT_TRUE(bed->waitUntil([&] { return job(first.id)->state != State::canceled; }, kProcessing));
    EXPECT_TRUE(job(second.id)->state == State::uploading || job(second.id)->state == State::transcribing);

    // Stopping the newer one lets the older one through.
    ASSERT_TRUE(press("Stop processing recording"));
    ASSERT_TRUE(stoppedOrGone(second.id));
    ASSERT_TRUE(waitForState(first.id, {State::uploading, State::transcribing}, kProcessing))
        << "the older recording gets no pass after the stop; state: "
        << kOutboxJobStateRawValues.raw(job(first.id)->state);
    bed->processing().release();
    ASSERT_TRUE(waitForState(first.id, {State::delivered}, kProcessing))
        << "state: " << kOutboxJobStateRawValues.raw(job(first.id)->state);
    EXPECT_EQ(job(second.id)->state, State::canceled);

    // Retried while the service is away, the newer one waits for it and goes out when it is back.
    // This time the queue summary's Retry, the top one of the two.
    bed->takeServiceOffTheNetwork();
    ASSERT_TRUE(bed->waitUntil([&] { return (retries = bed->showingFromTheTop("Retry recording", "push button")).size() == 2; },
                               kStart))
        << describe(bed->accessibleElements());
    bed->click(retries.front().first);
    ASSERT_TRUE(waitForState(second.id, {State::waitingForNetwork, State::retryScheduled}, kProcessing))
        << "state: " << kOutboxJobStateRawValues.raw(job(second.id)->state);
    ASSERT_TRUE(shows("Sending will retry"));
    bed->screenshot("activity-retried-while-the-service-is-away");
    bed->bringServiceBack();
    ASSERT_TRUE(waitForState(second.id, {State::delivered}, kProcessing))
        << "state: " << kOutboxJobStateRawValues.raw(job(second.id)->state);
    EXPECT_EQ(bed->processing().cleanedTexts(),
              (std::vector<std::string>{ApplicationTestBed::kRawTranscript, ApplicationTestBed::kRawTranscript}));
}

// "Stop processing recording" pressed while the recording's folder cannot be written (0500, the
// person's own), the upload's answer comes, and the person quits with the folder still so. The
// next launch makes the folder private again itself: it writes the stop instead of sending the
// recording, and a dictation after it is the only other recording sent.
TEST_F(ActivityActions, AStopKeptWhileTheFolderCannotBeWrittenHoldsThroughAQuitAndALaunch) {
    ApplicationTestBedOptions options;
    options.accessibility = true;
    options.fileModesHold = true;
    start(options);
    auto& field = bed->openTextWindow();
    const OutboxJob stopped = dictateHeldAtTheService(field);
    const fs::path folder = bed->outboxFolder() / stopped.id.upperString();
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_NO_FATAL_FAILURE(stopWhileNothingCanBeWritten(stopped));

    bed->application().signal(SIGTERM);
    ASSERT_TRUE(bed->application().waitForExit(kProcessing));
    ASSERT_EQ(fs::status(folder).permissions() & fs::perms::owner_write, fs::perms::none);
    bed->startApplication();
    ASSERT_NO_FATAL_FAILURE(expectStoppedAfterTheLaunch(stopped, field));
}

// The program's whole data folder on a small disk of its own, filled to the last byte while a
// dictation is being sent: "Stop processing recording", the answer comes, and the person quits
// with the disk still full. Space is freed while the program is down; the next launch writes the
// stop instead of sending the recording, and a dictation after it is the only other one sent.
TEST_F(ActivityActions, AStopOnAFullDiskHoldsThroughAQuitAndALaunch) {
    const auto disk = startOnASmallDisk();
    if (!disk->whyNot().empty()) GTEST_SKIP() << disk->whyNot();
    bed->startApplication();
    auto& field = bed->openTextWindow();
    const OutboxJob stopped = dictateHeldAtTheService(field);
    ASSERT_EQ(disk->fill(), 0);
    ASSERT_NO_FATAL_FAILURE(stopWhileNothingCanBeWritten(stopped));

    bed->application().signal(SIGTERM);
    ASSERT_TRUE(bed->application().waitForExit(kProcessing));
    disk->freeSpace();
    bed->startApplication();
    ASSERT_NO_FATAL_FAILURE(expectStoppedAfterTheLaunch(stopped, field));
}

// The whole data folder on a disk that turns read-only while a dictation is being sent: no write
// can keep its Stop. Activity's row of the recording says so, and so do the home page and the
// quit's question, with what a quit would do to the recording; the person keeps the program
// running. Once the disk takes writes again the stop is written with nobody acting, and a quit
// and a launch keep it.
TEST_F(ActivityActions, AStopThatNoWriteCanKeepIsToldAtTheQuitAndWrittenOnceTheDiskAllows) {
    const auto disk = startOnASmallDisk();
    if (!disk->whyNot().empty()) GTEST_SKIP() << disk->whyNot();
    // The desktop's colour scheme comes through its portal, so the question is seen in both.
    const QString appearance = QStringLiteral("org.freedesktop.appearance");
    testing::StandInPortalOptions desktop{.globalShortcuts = false, .remoteDesktop = false};
    desktop.settings[appearance] = {{"color-scheme", 2u}};
    testing::StandInPortal portal((static_cast<void>(testing::QtMainThread::application()), bed->sessionBusAddress()),
                                  desktop);
    bed->startApplication();
    auto& field = bed->openTextWindow();
    const OutboxJob stopped = dictateHeldAtTheService(field);
    // A remount waits while a file on the disk is open for writing, as a person's would.
    ASSERT_TRUE(bed->waitUntil(
        [&] {
            try {
                disk->makeReadOnly();
                return true;
            } catch (const std::system_error&) {
                return false;
            }
        },
        kStart))
        << "the disk never turned read-only";
    // Where the person pressed Stop, the row says what a quit would do, as the answer to the
    // Stop says it.
    ASSERT_NO_FATAL_FAILURE(stopWhileNothingCanBeWritten(
        stopped, "The recording will be stopped once its folder can be written. The stop could not be saved, so if "
                 "orvane quits first, the recording will be processed after it opens again.",
        "activity-stop-held-until-a-quit"));

    const std::string lostAtAQuit = "the stop could not be saved, so if orvane quits first, the recording will be "
                                    "processed after it opens again";
    const std::string quitMessage = "Audio and text already on this computer stay safe. Unfinished work resumes "
                                    "automatically next time orvane opens.";
    const std::string quitLoses = " A recording you stopped could not be saved as stopped: if you quit now, it will "
                                  "be processed after orvane opens again.";
    EXPECT_TRUE(showsLabelContaining(stopped.id.upperString() + " (its recording will be stopped once it can be "
                                     "written; " + lostAtAQuit + ")"));
    ASSERT_TRUE(press("Quit"));
    ASSERT_TRUE(shows(quitMessage + quitLoses, "label"));
    bed->screenshot("quit-question-stop-not-kept-light");
    portal.changeSetting(appearance, QStringLiteral("color-scheme"), 1u);
    std::this_thread::sleep_for(1s);  // for the picture alone: nothing is judged from it
    bed->screenshot("quit-question-stop-not-kept-dark");
    portal.changeSetting(appearance, QStringLiteral("color-scheme"), 2u);
    ASSERT_TRUE(press("Keep orvane running"));

    ASSERT_NO_THROW(disk->makeWritable());
    EXPECT_TRUE(waitForState(stopped.id, {State::canceled}, kProcessing))
        << "state: " << kOutboxJobStateRawValues.raw(job(stopped.id)->state);
    ASSERT_TRUE(bed->waitUntil([&] { return !findShowingContaining(lostAtAQuit); }, kProcessing))
        << describe(bed->accessibleElements());
    ASSERT_TRUE(press("Quit"));
    // Asked again (the stopped recording is still listed) or not, the quit no longer warns.
    ASSERT_TRUE(bed->waitUntil(
        [&] {
            return !bed->applicationRunning() ||
                   findShowing(bed->accessibleElements(), "Keep orvane running", "push button").has_value();
        },
        kStart))
        << describe(bed->accessibleElements());
    if (bed->applicationRunning()) {
        ASSERT_TRUE(shows(quitMessage, "label"));
        ASSERT_TRUE(press("Quit with work safely waiting"));
    }
    ASSERT_TRUE(bed->application().waitForExit(kProcessing));
    bed->startApplication();
    ASSERT_NO_FATAL_FAILURE(expectStoppedAfterTheLaunch(stopped, field));
}

// A recording transcribed on this computer waits at cleanup: its Play plays it on the sound
// server until Stop playback, and Use Automatic sends it through the service.
TEST_F(ActivityActions, PlaybackAndUseAutomaticOnARecordingWaitingAtCleanup) {
    startWithAccessibility({{"processing-privacy", "onDeviceOnly"}});
    auto& field = bed->openTextWindow();
    field.focus();
    const OutboxJob recording = dictate("alt+space", 0);
    ASSERT_TRUE(waitForState(recording.id, {State::actionRequired, State::waitingForModel}, kProcessing));
    ASSERT_TRUE(openActivity());

    // The speakers are held, so the playback lasts until it is stopped.
    bed->holdPlayback(true);
    ASSERT_TRUE(press("Play recording, "));
    ASSERT_TRUE(bed->waitUntil([&] { return bed->playbackStreams() == 1; }, kStart)) << "no stream on the sound server";
    ASSERT_TRUE(showsStartingWith("Stop playback, "));
    bed->screenshot("activity-playing");
    ASSERT_TRUE(press("Stop playback, "));
    EXPECT_TRUE(bed->waitUntil([&] { return bed->playbackStreams() == 0; }, kStart)) << "the stream stays";
    EXPECT_TRUE(showsStartingWith("Play recording, "));
    bed->holdPlayback(false);

    ASSERT_TRUE(press("Use Automatic processing"));
    ASSERT_TRUE(waitForState(recording.id, {State::delivered}, kProcessing))
        << "state: " << kOutboxJobStateRawValues.raw(job(recording.id)->state);
    // The switch starts the job again from the audio (its stage is cleared), all through the
    // service.
    EXPECT_EQ(bed->processing().uploads().size(), 1u);
    EXPECT_EQ(bed->processing().cleanedTexts(), std::vector<std::string>{ApplicationTestBed::kRawTranscript});
}

// Delete on one finished row removes that result; three rows chosen by clicking their checks
// go with "Delete selected", and only those three.
TEST_F(ActivityActions, DeletesOneResultAndExactlyTheThreeSelected) {
    const std::vector<std::string> texts{"Note one.", "Note two.", "Note three.", "Note four.", "Note five."};
    startWithAccessibility({}, false);
    bed->seedDeliveredResults(texts);
    bed->startApplication();
    ASSERT_TRUE(openActivity());

    ASSERT_TRUE(bed->waitUntil([&] { return rowsFromTheTop(texts).size() >= 4; }, kStart)) << describe(bed->accessibleElements());
    const std::string top = rowsFromTheTop(texts).front();
    const auto deletes = bed->showingFromTheTop("Delete finished dictation", "push button");
    ASSERT_FALSE(deletes.empty()) << describe(bed->accessibleElements());
    bed->click(deletes.front().first);
    std::multiset<std::string> left(texts.begin(), texts.end());
    left.erase(top);
    ASSERT_TRUE(bed->waitUntil([&] { return deliveredTexts() == left; }, kProcessing))
        << "left: " << ::testing::PrintToString(deliveredTexts()) << ", expected without " << top;

    ASSERT_TRUE(press("Select Activity items"));
    // Each click on a check selects its row once: the top unselected check is the next row.
    std::multiset<std::string> chosen;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::pair<AccessibleElement, testing::ScreenRect>> checks;
        ASSERT_TRUE(bed->waitUntil(
            [&] {
                checks = bed->showingFromTheTop("Select finished dictation", "check box");
                return bed->showingFromTheTop("Deselect finished dictation", "check box").size() == size_t(i) &&
                       !checks.empty();
            },
            kStart))
            << describe(bed->accessibleElements());
        const auto rows = rowsFromTheTop(texts);
        ASSERT_GT(rows.size(), size_t(i));
        chosen.insert(rows[i]);
        bed->click(checks.front().first);
    }
    // One click, one toggle: the three clicked rows are selected, and only they.
    ASSERT_TRUE(shows("3 selected", "label"));
    ASSERT_TRUE(bed->waitUntil(
        [&] { return bed->showingFromTheTop("Deselect finished dictation", "check box").size() == 3; }, kStart))
        << describe(bed->accessibleElements());
    bed->screenshot("activity-three-selected");
    ASSERT_TRUE(press("Delete selected"));
    for (const auto& text : chosen) left.erase(text);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(bed->waitUntil([&] { return deliveredTexts() == left; }, kProcessing))
        << "left: " << ::testing::PrintToString(deliveredTexts()) << ", chosen: " << ::testing::PrintToString(chosen);
    EXPECT_TRUE(bed->waitUntil([&] { return rowsFromTheTop(texts) == std::vector<std::string>(left.begin(), left.end()); },
                               kStart))
        << describe(bed->accessibleElements());
    bed->screenshot("activity-after-deleting-three");
}

// The result sheet of a dictation: a Reduce held by the service and cancelled stores and copies
// nothing; Reduce stores and copies the shorter text; a correction is saved and copied.
TEST_F(ActivityActions, ResultSheetReducesCancelsAndSavesACorrection) {
    startWithAccessibility();
    auto& field = bed->openTextWindow();
    field.focus();
    const OutboxJob dictated = dictate("alt+space", 0);
    ASSERT_TRUE(field.waitForText(ApplicationTestBed::kCleanText, kProcessing)) << "field: " << field.text();
    ASSERT_TRUE(waitForState(dictated.id, {State::delivered}, kProcessing));
    bed->setClipboard(kCopiedBefore);
    ASSERT_TRUE(bed->waitUntil([&] { return bed->clipboardText() == kCopiedBefore; }, kStart));

    ASSERT_TRUE(openActivity());
    ASSERT_TRUE(press("Open finished clean text"));
    ASSERT_TRUE(shows("Clean text", "label"));

    // Cancelled while the service holds it.
    bed->processing().holdTransforms();
    ASSERT_TRUE(press("Reduce"));
    ASSERT_TRUE(bed->processing().waitForHeld(1, kProcessing));
    ASSERT_TRUE(shows("Making a shorter version\u2026", "label"));
    bed->screenshot("result-sheet-reducing");
    ASSERT_TRUE(press("Cancel"));
    ASSERT_TRUE(bed->waitForNoElement("Making a shorter version\u2026", kProcessing)) << describe(bed->accessibleElements());
    EXPECT_TRUE(bed->waitForNoElement("That version could not be made. Your original Clean text is unchanged.", 0ms))
        << "a cancel shows no failure";
    bed->processing().release();
    EXPECT_EQ(versionKinds(dictated.id), std::vector<Kind>{});
    EXPECT_EQ(bed->clipboardText(), kCopiedBefore);

    // Reduce again, answered: the shorter text is stored once and on the clipboard.
    ASSERT_TRUE(press("Reduce"));
    ASSERT_TRUE(bed->waitUntil([&] { return bed->clipboardText() == ApplicationTestBed::kReducedText; }, kProcessing))
        << "clipboard: " << bed->clipboardText();
    EXPECT_EQ(versionKinds(dictated.id), std::vector<Kind>{Kind::reduced});
    EXPECT_EQ(versionText(dictated.id, Kind::reduced), ApplicationTestBed::kReducedText);
    ASSERT_TRUE(shows("Reduced text", "label"));
    bed->screenshot("result-sheet-reduced");

    // A correction of the Clean text, typed in the editor, saved and copied.
    const std::string corrected = "Meet me at the station at one.";
    ASSERT_TRUE(press("Edit Clean"));
    std::optional<AccessibleElement> editor;
    ASSERT_TRUE(bed->waitUntil(
        [&] {
            for (const auto& element : bed->accessibleElements())
                if (element.showing && element.role == "text") editor = element;
            return editor.has_value();
        },
        kStart))
        << describe(bed->accessibleElements());
    bed->click(*editor);
    bed->pressKeys("ctrl+a");
    bed->typeText(corrected);
    bed->screenshot("result-sheet-editing");
    ASSERT_TRUE(press("Save and copy"));
    ASSERT_TRUE(bed->waitUntil([&] { return bed->clipboardText() == corrected; }, kProcessing))
        << "clipboard: " << bed->clipboardText();
    EXPECT_EQ(versionText(dictated.id, Kind::correction), corrected);
    EXPECT_EQ(versionKinds(dictated.id), (std::vector<Kind>{Kind::reduced, Kind::correction}));
    bed->screenshot("result-sheet-corrected");
}

// Recordings an earlier run left "recording" come back needing attention: one cut off while it
// ran keeps its partial audio, one cut off while it was still starting has none. The row of the
// latter neither says that its audio is safe nor offers Play.
TEST_F(ActivityActions, ARecordingLeftWithoutAudioIsNotCalledSafeAndOffersNoPlay) {
    startWithAccessibility({}, false);
    {
        // Made before this launch, as the earlier run made them.
        testing::FakeClock earlier(SystemClock::shared().now() - 1min);
        OutboxStore leftBehind(bed->outboxFolder(), [](const fs::path&) { return int64_t{1} << 40; }, earlier);
        const auto leave = [&] {
            return leftBehind.prepareRecording(OutboxJob::Retention::notSaved, OutboxJob::RequestedOutput::clean,
                                               ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn());
        };
        const PreparedRecording cutOff = leave();
        std::ofstream(cutOff.audioURL, std::ios::binary) << std::string(4000, 'a');
        earlier.advance(1s);
        leave();
    }
    bed->startApplication();
    ASSERT_TRUE(bed->waitUntil(
        [&] {
            const auto jobs = bed->jobs();
            return jobs.size() == 2 && std::all_of(jobs.begin(), jobs.end(), [](const OutboxJob& job) {
                       return job.state == State::actionRequired && job.failureStage == OutboxJob::FailureStage::capture;
                   });
        },
        kStart));
    ASSERT_TRUE(openActivity());

    const std::string lastStep = "The last step did not finish. ";
    ASSERT_TRUE(shows(lastStep + "Its audio is not on this computer. Retry when you are ready.", "label"));
    ASSERT_TRUE(shows(lastStep + "Audio is safe on this computer. Retry when you are ready.", "label"));
    const auto elements = bed->accessibleElements();
    EXPECT_EQ(std::count_if(elements.begin(), elements.end(),
                            [](const AccessibleElement& element) {
                                return element.showing && element.role == "push button" &&
                                       element.name.starts_with("Play recording, ");
                            }),
              1)
        << describe(elements);
    bed->screenshot("activity-recording-without-audio");
}

}  // namespace
}  // namespace orvane
