#include <gtest/gtest.h>

#include <vector>

#include "common/Cancellation.h"

namespace orvane {
namespace {

// A registration ended before the cancel takes its callback with it; the others run once.
TEST(CancellationRegistration, AnEndedRegistrationsCallbackNeverRuns) {
    CancellationSource source;
    std::vector<int> ran;

    auto kept = source.token().registerCallback([&] { ran.push_back(1); });
    {
        auto ended = source.token().registerCallback([&] { ran.push_back(2); });
    }
    auto reset = source.token().registerCallback([&] { ran.push_back(3); });
    reset.reset();
    CancellationRegistration moved;
    moved = source.token().registerCallback([&] { ran.push_back(4); });
    auto last = source.token().registerCallback([&] { ran.push_back(5); });

    source.cancel();
    source.cancel();
    EXPECT_EQ(ran, (std::vector<int>{1, 4, 5}));

    // Registering on a cancelled token runs the callback at once; ending it afterwards is harmless.
    auto late = source.token().registerCallback([&] { ran.push_back(6); });
    EXPECT_EQ(ran.back(), 6);
    kept.reset();
}

TEST(CancellationRegistration, OutlivingItsSourceIsHarmless) {
    CancellationRegistration registration;
    {
        CancellationSource source;
        registration = source.token().registerCallback([] {});
    }
    registration.reset();

    bool ran = false;
    {
        auto never = CancellationToken().registerCallback([&] { ran = true; });  // never cancels
    }
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace orvane
