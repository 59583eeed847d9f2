#include <gtest/gtest.h>

#include <chrono>

#include "processing/processor/TaskWindow.h"

namespace orvane {
namespace {

// A pass's token outlives every window its jobs open; each window's callback goes with it,
// and a window still open is still cancelled through the pass.
TEST(TaskWindow, WindowsOnALongLivedTokenLeaveNoCallbacksBehind) {
    CancellationSource pass;
    for (int i = 0; i < 50; ++i) {
        TaskWindow<int> window(pass.token());
        window.start([i](const CancellationToken&) { return i; });
        EXPECT_EQ(window.next(), i);
    }
    EXPECT_EQ(pass.token().callbackCount(), 0u);

    TaskWindow<bool> open(pass.token());
    open.start([](const CancellationToken& token) { return !token.waitFor(std::chrono::hours{1}); });
    pass.cancel();
    EXPECT_TRUE(open.next());
}

}  // namespace
}  // namespace orvane
