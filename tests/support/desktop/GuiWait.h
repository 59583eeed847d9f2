#pragma once
// Waiting in a gui test for something drawn, mapped or answered, with the event loop turning,
// for at most the shared budget; a wait that gives up says what it waited for.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>

#include "support/common/WaitBudget.h"

class QWindow;

namespace orvane::testing {

// Runs the event loop until `done` holds. Fails, naming `what`, when `budget` passes first.
::testing::AssertionResult waitUntil(const std::function<bool()>& done, std::string_view what,
                                     std::chrono::milliseconds budget = kWaitBudget);
// Until `window` is exposed (mapped, with its first picture on the way); `what` names it.
::testing::AssertionResult waitUntilExposed(QWindow& window, std::string_view what);
// Until `window` is the active window.
::testing::AssertionResult waitUntilActive(QWindow& window, std::string_view what);

}  // namespace orvane::testing
