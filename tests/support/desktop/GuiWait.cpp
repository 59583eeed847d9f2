/*
 * Wraps QTest's waits, which keep the event loop turning, in googletest results, so that a wait
 * that runs out explains itself in the test's output. The three waits share one failure text, and
 * the two window waits use the fixed shared budget.
 */
#include "support/desktop/GuiWait.h"

#include <QWindow>
#include <QtTest/QTest>

#include <string>

namespace orvane::testing {

namespace {

::testing::AssertionResult gaveUp(std::string_view what, std::chrono::milliseconds budget) {
    // Converted to seconds as a double: 30000 ms prints as 30, and 1500 ms as 1.5.
    return ::testing::AssertionFailure() << "gave up after " << std::chrono::duration<double>(budget).count()
                                         << " s waiting for " << what;
}

}  // namespace

::testing::AssertionResult waitUntil(const std::function<bool()>& done, std::string_view what,
                                     std::chrono::milliseconds budget) {
    // QTest takes its time-out as an int of milliseconds, so a budget has to fit in one.
    if (QTest::qWaitFor(done, int(budget.count()))) return ::testing::AssertionSuccess();
    return gaveUp(what, budget);
}

::testing::AssertionResult waitUntilExposed(QWindow& window, std::string_view what) {
    if (QTest::qWaitForWindowExposed(&window, int(kWaitBudget.count()))) return ::testing::AssertionSuccess();
    return gaveUp(std::string(what) + " to be exposed", kWaitBudget);
}

::testing::AssertionResult waitUntilActive(QWindow& window, std::string_view what) {
    if (QTest::qWaitForWindowActive(&window, int(kWaitBudget.count()))) return ::testing::AssertionSuccess();
    return gaveUp(std::string(what) + " to become active", kWaitBudget);
}

}  // namespace orvane::testing
