// The quit guard: which snapshots need the user's answer, which texts they see, and the replies.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/QuitGuard.h"
#include "support/async/QtMainThread.h"

namespace orvane::app {
namespace {

using panel::StateCase;
using testing::QtMainThread;

TEST(QuitSnapshot, WhatNeedsConfirmation) {
    // `recordingTexts` picks the expected title. It is separate from `confirm`, because waiting
    // work asks for confirmation too, but under the other title.
    struct Case {
        const char* name;
        QuitSnapshot snapshot;
        bool confirm;
        bool recordingTexts;
    };
    // A live recorder asks for confirmation in any of the states listed with it. Rows without a
    // sixth value leave that count at its default. The row of negative counts shows that a count
    // must be above zero, not merely different from it.
    for (const auto& c : std::vector<Case>{
             {"idle, nothing waiting", {StateCase::idle, false, 0, 0, false}, false, false},
             {"delivered", {StateCase::delivered, false, 0, 0, false}, false, false},
             {"recording", {StateCase::recording, true, 0, 0, false}, true, true},
             {"live recorder behind a failure", {StateCase::failed, true, 0, 0, false}, true, true},
             {"live recorder while idle", {StateCase::idle, true, 0, 0, false}, true, true},
             {"one waiting", {StateCase::idle, false, 1, 0, false}, true, false},
             {"one Saved sync", {StateCase::idle, false, 0, 1, false}, true, false},
             {"a job in processing", {StateCase::processing, false, 0, 0, true}, true, false},
             {"only a stop the quit would lose", {StateCase::idle, false, 0, 0, false, 1}, true, false},
             {"negative counts", {StateCase::idle, false, -1, -4, false}, false, false},
         }) {
        EXPECT_EQ(c.snapshot.requiresConfirmation(), c.confirm) << c.name;
        // Asked for in the rows that need no confirmation as well, where the answer is the general
        // title.
        const auto texts = quitAlertTexts(c.snapshot);
        EXPECT_EQ(texts.title,
                  c.recordingTexts ? "Finish this recording before quitting?" : "Work is still finishing")
            << c.name;
    }
}

// A stop that nothing could keep past this run is lost by the quit: the question says so, with
// what becomes of the recording, in both its forms; without one it says nothing of it.
TEST(QuitSnapshot, TheQuestionSaysWhatBecomesOfRecordingsWhoseStopsTheQuitLoses) {
    const std::string safe =
        "Audio and text already on this computer stay safe. Unfinished work resumes automatically next time orvane "
        "opens.";
    // The last number of a snapshot is the count of lost stops. 0 adds nothing to the common text,
    // 1 adds the sentence in the singular, and 2 adds it with the number and in the plural.
    const struct {
        const char* name;
        QuitSnapshot snapshot;
        std::string message;
    } cases[] = {
        {"none lost", {StateCase::idle, false, 1, 0, false, 0}, safe},
        {"one lost",
         {StateCase::idle, false, 1, 0, false, 1},
         safe + " A recording you stopped could not be saved as stopped: if you quit now, it will be processed after "
                "orvane opens again."},
        {"two lost while recording",
         {StateCase::recording, true, 2, 0, false, 2},
         safe + " 2 recordings you stopped could not be saved as stopped: if you quit now, they will be processed "
                "after orvane opens again."},
    };
    for (const auto& c : cases) EXPECT_EQ(quitAlertTexts(c.snapshot).message, c.message) << c.name;
}

// Runs a real guard whose hooks read and write the members below. A test sets the snapshot and the
// answers, then looks at what was asked, finished and replied.
class QuitGuardFlow : public ::testing::Test {
protected:
    void SetUp() override { QtMainThread::application(); }

    // Returns the guard so that the test stores it in `guard`. The askUser hook calls through that
    // member and needs it set before the first question.
    std::unique_ptr<QuitGuard> make() {
        QuitGuard::Hooks hooks;
        hooks.snapshot = [this] { return snapshot; };
        hooks.quitConfirmationAccepted = [this] { return accepted; };
        hooks.askUser = [this](const panel::ConfirmationTexts& texts) {
            asked.push_back(texts.title + " / " + texts.firstButton);
            // Asks to quit again while the first question is still open, as can happen when a
            // modal dialog runs an event loop of its own.
            if (nested) nestedReply = guard->applicationShouldTerminate();
            // True stands for the first button, the one that quits.
            return answerFirst;
        };
        // Leaves the snapshot as a finished recording would, idle and with no live recorder, so a
        // later look at it finds nothing more to secure.
        hooks.finishRecordingBeforeQuit = [this]() -> QCoro::Task<> {
            finished++;
            snapshot.state = StateCase::idle;
            snapshot.recorderLiveOrStarting = false;
            co_return;
        };
        hooks.reply = [this](bool terminate) { replies.push_back(terminate); };
        return std::make_unique<QuitGuard>(hooks);
    }

    QuitSnapshot snapshot;
    bool accepted = false;
    bool answerFirst = true;
    bool nested = false;
    std::optional<TerminateReply> nestedReply;
    int finished = 0;
    std::vector<std::string> asked;
    std::vector<bool> replies;
    std::unique_ptr<QuitGuard> guard;
};

TEST_F(QuitGuardFlow, NothingUnfinishedTerminatesAtOnceWithoutAnAlert) {
    guard = make();
    EXPECT_EQ(guard->applicationShouldTerminate(), TerminateReply::now);
    EXPECT_TRUE(asked.empty());
}

TEST_F(QuitGuardFlow, RecordingIsFinishedThenTheApplicationIsToldToTerminate) {
    snapshot = {StateCase::recording, true, 0, 0, false};
    guard = make();
    EXPECT_EQ(guard->applicationShouldTerminate(), TerminateReply::later);
    // Finishing is a task, so the reply is looked for after the event loop has run.
    QtMainThread::drain();
    EXPECT_EQ(asked, std::vector<std::string>{"Finish this recording before quitting? / Finish recording and quit safely"});
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(replies, std::vector<bool>{true});
    // Confirmed: a later request goes through at once, whatever the snapshot says.
    snapshot.pendingCount = 3;
    // The new pending count would call for a question by itself; the confirmation already given
    // outweighs it.
    EXPECT_EQ(guard->applicationShouldTerminate(), TerminateReply::now);
}

TEST_F(QuitGuardFlow, KeepRunningRepliesNoAndALaterQuitAsksAgain) {
    snapshot = {StateCase::idle, false, 0, 1, false};
    answerFirst = false;
    guard = make();
    EXPECT_EQ(guard->applicationShouldTerminate(), TerminateReply::later);
    // Checked without a drain: a refusal is answered within the call.
    EXPECT_EQ(replies, std::vector<bool>{false});
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(asked, std::vector<std::string>{"Work is still finishing / Quit with work safely waiting"});
    // The refusal is not remembered, so the same snapshot brings up the question a second time.
    EXPECT_EQ(guard->applicationShouldTerminate(), TerminateReply::later);
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(QuitGuardFlow, SecondRequestWhileTheAlertIsOpenShowsNothingNew) {
    snapshot = {StateCase::recording, true, 0, 0, false};
    nested = true;
    // With a refusal no recording is finished, so the log holds the questions alone.
    answerFirst = false;
    guard = make();
    guard->applicationShouldTerminate();
    EXPECT_EQ(nestedReply, TerminateReply::later);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(QuitGuardFlow, QuitConfirmedInThePanelIsGranted) {
    // A live recorder and two waiting jobs would need an answer. The one given in the panel stands
    // in for it.
    snapshot = {StateCase::recording, true, 2, 0, false};
    accepted = true;
    guard = make();
    EXPECT_EQ(guard->applicationShouldTerminate(), TerminateReply::now);
    EXPECT_TRUE(asked.empty());
}

TEST_F(QuitGuardFlow, SessionEndSecuresTheRecordingWithoutADialog) {
    // The state is a failure while the recorder is still live, so the guard has to go by the
    // recorder and not by the state.
    snapshot = {StateCase::failed, true, 0, 0, false};
    guard = make();
    guard->terminateWithoutDialog();
    // The recording is finished once for both requests, yet each gets its own reply.
    guard->terminateWithoutDialog();
    QtMainThread::drain();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(replies, (std::vector<bool>{true, true}));
}

TEST_F(QuitGuardFlow, SessionEndWithNothingToSecureRepliesAtOnce) {
    guard = make();
    // No drain follows: with nothing to finish, the reply comes within the call.
    guard->terminateWithoutDialog();
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(replies, std::vector<bool>{true});
}

}  // namespace
}  // namespace orvane::app
