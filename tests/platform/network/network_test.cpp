#include <QCoreApplication>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <vector>

#include "platform/network/NetworkPathMonitor.h"
#include "support/common/TemporaryDirectory.h"
#include "support/common/WaitBudget.h"

namespace orvane {
namespace {

using R = QNetworkInformation::Reachability;

TEST(NetworkPathMonitor, OnlyDisconnectedAndLocalOnlyAreUnusable) {
    const std::pair<R, NetworkPathStatus> cases[] = {
        {R::Unknown, NetworkPathStatus::satisfied},
        {R::Online, NetworkPathStatus::satisfied},
        {R::Site, NetworkPathStatus::satisfied},
        {R::Local, NetworkPathStatus::unsatisfied},
        {R::Disconnected, NetworkPathStatus::unsatisfied},
    };
    for (const auto& [reachability, expected] : cases)
        EXPECT_EQ(pathStatusFor(reachability), expected) << static_cast<int>(reachability);
}

TEST(NetworkPathMonitor, StartReportsTheCurrentStatusOnceFromTheEventLoop) {
    // No network daemon answers in the test environment: unknown counts as usable.
    QtNetworkPathMonitor monitor;
    EXPECT_EQ(monitor.currentStatus(), NetworkPathStatus::satisfied);
    std::vector<NetworkPathStatus> reported;
    monitor.start([&](NetworkPathStatus status) { reported.push_back(status); });
    EXPECT_TRUE(reported.empty()) << "never inside start()";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reported.empty(); }, int(testing::kWaitBudget.count())))
        << "the first status was never reported";
    EXPECT_EQ(reported, std::vector<NetworkPathStatus>{NetworkPathStatus::satisfied});

    // Cancelled before the event loop ran: nothing is reported.
    QtNetworkPathMonitor cancelled;
    bool called = false;
    cancelled.start([&](NetworkPathStatus) { called = true; });
    cancelled.cancel();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Qt's runtime folder inside the test's own, never a shared one in /tmp.
    orvane::testing::TemporaryDirectory runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
