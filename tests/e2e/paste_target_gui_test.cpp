// Where a result that had to wait lands: text dictated into one program is pasted only into
// that program. When the person has moved on to a window of another program by the time it is
// ready, it is copied instead, and what they dictate there goes there alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>

#include "support/e2e/ApplicationTestBed.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::ApplicationTestBed;
using State = OutboxJob::State;

// Generous limits: the program runs under the sanitizers on a shared machine.
constexpr auto kStart = 30s;
constexpr auto kProcessing = 90s;

class PasteTarget : public ::testing::Test {
protected:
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
    EXPECT_TRUE(bed.waitUntil([&] { return bed.clipboardText() == ApplicationTestBed::kCleanText; }, 10s))
        << "clipboard: " << bed.clipboardText();
}

}  // namespace
}  // namespace orvane
