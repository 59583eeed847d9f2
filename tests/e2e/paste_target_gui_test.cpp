// Where a result that had to wait lands: text dictated into one program is pasted only into
// that program. When the person has moved on to a window of another program by the time it is
// ready, it is copied instead, and what they dictate there goes there alone. In a Wayland
// session, where nothing tells one window from another, a result that did not come straight
// after its dictation is copied; and the paste keystroke never goes out while the person still
// holds the shortcut's keys, which would turn it into another shortcut that pastes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <utility>

#include "support/async/QtMainThread.h"
#include "support/e2e/ApplicationTestBed.h"
#include "support/portal/StandInPortal.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::ApplicationTestBed;
using testing::StandInPortal;
using State = OutboxJob::State;

// Generous limits: the program runs under the sanitizers on a shared machine.
constexpr auto kStart = 30s;
constexpr auto kProcessing = 90s;

class PasteTarget : public ::testing::Test {
protected:
    PasteTarget() = default;
    explicit PasteTarget(testing::ApplicationTestBedOptions options) : bed(std::move(options)) {}

    void TearDown() override {
        if (HasFailure()) std::cerr << bed.logs();
    }

    bool reaches(const Uuid& id, std::initializer_list<State> states) const {
        return bed.waitUntil(
            [&] {
                for (const OutboxJob& job : bed.jobs())
                    if (job.id == id) return std::find(states.begin(), states.end(), job.state) != states.end();
                return false;
            },
            kProcessing);
    }

    ApplicationTestBed bed;
};

TEST_F(PasteTarget, AResultThatWaitedIsCopiedNotPastedIntoTheProgramThatHasTheFocusByThen) {
    auto& first = bed.openTextWindow();
    first.focus();
    bed.pressKeys("alt+space");
    const auto waiting = bed.waitForLastJob(1, State::recording, kStart);
    ASSERT_TRUE(waiting);
    bed.takeServiceOffTheNetwork();
    bed.speakIntoMicrophone();
    bed.pressKeys("alt+space");
    ASSERT_TRUE(reaches(waiting->id, {State::waitingForNetwork, State::retryScheduled}));

    // The person is typing in a window of another program when the result comes.
    auto& second = bed.openTextWindow();
    second.focus();
    bed.bringServiceBack();
    // A copy stays on the clipboard; a paste would borrow it only for a moment.
    ASSERT_TRUE(bed.waitUntil([&] { return bed.clipboardText() == ApplicationTestBed::kCleanText; }, kProcessing))
        << "clipboard: " << bed.clipboardText();
    ASSERT_TRUE(reaches(waiting->id, {State::delivered}));

    // Dictated into the second window now, with Reduce so the two texts differ: a paste of
    // the first result, sent before this one, would stand in front of it.
    // A press while the program still finishes the delivery is ignored; a person presses again.
    std::optional<OutboxJob> reduced;
    const auto deadline = std::chrono::steady_clock::now() + kStart;
    do {
        bed.pressKeys("alt+shift+space");
        reduced = bed.waitForLastJob(2, State::recording, 10s);
    } while (!reduced && bed.jobs().size() == 1 && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(reduced);
    bed.speakIntoMicrophone();
    bed.pressKeys("alt+space");
    EXPECT_TRUE(second.waitForText(ApplicationTestBed::kReducedText, kProcessing)) << "field: " << second.text();
    EXPECT_TRUE(reaches(reduced->id, {State::delivered}));
    EXPECT_EQ(first.text(), "");
    // That paste gives the clipboard back, with the first result still on it.
    EXPECT_TRUE(bed.waitUntil([&] { return bed.clipboardText() == ApplicationTestBed::kCleanText; }, kStart))
        << "clipboard: " << bed.clipboardText();
}

// The program in a Wayland session: the desktop's portals (a stand-in on the session bus)
// report the shortcuts' presses and releases and type the paste keystroke into the window that
// has the focus, with the keys the person holds.
class PasteTargetOnWayland : public PasteTarget {
protected:
    PasteTargetOnWayland()
        : PasteTarget({.startApplication = false, .wayland = true}),
          portal((static_cast<void>(testing::QtMainThread::application()), bed.sessionBusAddress()),
                 {.typeIntoDisplay = true}) {
        bed.startApplication();
    }

    // Presses a shortcut until the outbox holds `count` jobs with the last one recording: a
    // press while the program still finishes a delivery is ignored, and a person presses again.
    std::optional<OutboxJob> startDictation(const QString& shortcut, size_t count) {
        const QString bind = QStringLiteral("GlobalShortcuts.BindShortcuts");
        EXPECT_TRUE(bed.waitUntil([&] { return portal.calls().contains(bind); }, kStart));
        std::optional<OutboxJob> started;
        const auto deadline = std::chrono::steady_clock::now() + kStart;
        do {
            portal.activate(shortcut);
            started = bed.waitForLastJob(count, State::recording, 10s);
        } while (!started && bed.jobs().size() == count - 1 && std::chrono::steady_clock::now() < deadline);
        return started;
    }

    StandInPortal portal;
};

TEST_F(PasteTargetOnWayland, AResultThatWaitedIsCopiedWhereTheFocusedWindowCannotBeTold) {
    auto& first = bed.openTextWindow();
    first.focus();
    const auto waiting = startDictation(QStringLiteral("toggle"), 1);
    ASSERT_TRUE(waiting);
    bed.takeServiceOffTheNetwork();
    bed.speakIntoMicrophone();
    portal.activate(QStringLiteral("toggle"));
    ASSERT_TRUE(reaches(waiting->id, {State::waitingForNetwork, State::retryScheduled}));

    auto& second = bed.openTextWindow();
    second.focus();
    bed.bringServiceBack();
    ASSERT_TRUE(bed.waitUntil([&] { return bed.clipboardText() == ApplicationTestBed::kCleanText; }, kProcessing))
        << "clipboard: " << bed.clipboardText() << ", second window: " << second.text();
    ASSERT_TRUE(reaches(waiting->id, {State::delivered}));
    EXPECT_TRUE(portal.keystrokesReceived().isEmpty());

    // A result that comes straight after its dictation is pasted where the person dictated it.
    const auto reduced = startDictation(QStringLiteral("toggle-reduce"), 2);
    ASSERT_TRUE(reduced);
    bed.speakIntoMicrophone();
    portal.activate(QStringLiteral("toggle"));
    EXPECT_TRUE(second.waitForText(ApplicationTestBed::kReducedText, kProcessing)) << "field: " << second.text();
    EXPECT_EQ(portal.keystrokesReceived(), QStringList{"Ctrl+V"});
    EXPECT_EQ(first.text(), "");
}

TEST_F(PasteTargetOnWayland, AResultThatComesWhileTheShortcutIsHeldIsCopiedNotLostToAnotherShortcut) {
    auto& window = bed.openTextWindow();
    window.focus();
    const auto job = startDictation(QStringLiteral("toggle"), 1);
    ASSERT_TRUE(job);
    bed.speakIntoMicrophone();
    // The person stops the recording and keeps Alt+Space down until the result is there.
    portal.pressAndHold(QStringLiteral("toggle"));
    ASSERT_TRUE(reaches(job->id, {State::delivered}));
    ASSERT_TRUE(bed.waitUntil([&] { return bed.clipboardText() == ApplicationTestBed::kCleanText; }, kProcessing))
        << "clipboard: " << bed.clipboardText() << ", keystrokes: "
        << portal.keystrokesReceived().join(QLatin1Char(' ')).toStdString();
    portal.letGo(QStringLiteral("toggle"));
    EXPECT_TRUE(portal.keystrokesReceived().isEmpty());
    EXPECT_EQ(window.text(), "");
}

}  // namespace
}  // namespace orvane
