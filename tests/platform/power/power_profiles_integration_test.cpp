// Low Power Mode from a power-profiles service on a private session bus.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "platform/power/PowerProfilesPowerState.h"
#include "support/common/TemporaryDirectory.h"
#include "support/desktop/GuiWait.h"
#include "support/desktop/PrivateDisplay.h"

namespace orvane::testing {
namespace {

// Stand-ins for power-profiles-daemon under its two names: one property, ActiveProfile.
class FakeProfiles : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ activeProfile)
public:
    QString profile;
    QString activeProfile() const { return profile; }
};

// Qt takes the D-Bus interface name from class info fixed at compile time, so the second name
// needs a class of its own. PowerProfilesService accepts either one as Object, since both have a
// profile member.
class FakeOlderProfiles : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ activeProfile)
public:
    QString profile;
    QString activeProfile() const { return profile; }
};

template <class Object>
class PowerProfilesService {
public:
    // Opens a bus connection of its own, named after the service, instead of sharing sessionBus()
    // with the state under test, so property reads and signals travel over the bus between two
    // separate peers.
    PowerProfilesService(const QString& service, const QString& path, const QString& interface, const QString& profile)
        : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, service)),
          service_(service),
          path_(path),
          interface_(interface) {
        object_.profile = profile;
        // The object is exported before the name is claimed, so a client that sees the name appear
        // can already read ActiveProfile.
        EXPECT_TRUE(connection_.registerObject(path, &object_, QDBusConnection::ExportAllProperties));
        EXPECT_TRUE(connection_.registerService(service));
    }
    ~PowerProfilesService() {
        // Giving up the name lets a later test start a service under it again. disconnectFromBus()
        // drops Qt's named entry, and the link itself lasts until connection_ is destroyed.
        connection_.unregisterService(service_);
        QDBusConnection::disconnectFromBus(service_);
    }
    void change(const QString& profile) {
        // The property is updated before the signal goes out, so a client that reads it back on
        // the signal gets the same value as the one sent along.
        object_.profile = profile;
        auto signal = QDBusMessage::createSignal(path_, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                 QStringLiteral("PropertiesChanged"));
        // The arguments are the interface, the changed properties with their values, and the names
        // of properties that changed without a value, here none. Qt does not send this signal for
        // an exported property by itself.
        signal << interface_ << QVariantMap{{QStringLiteral("ActiveProfile"), profile}} << QStringList{};
        connection_.send(signal);
    }

private:
    QDBusConnection connection_;
    QString service_, path_, interface_;
    Object object_;
};

const QString kService = QStringLiteral("org.freedesktop.UPower.PowerProfiles");
const QString kPath = QStringLiteral("/org/freedesktop/UPower/PowerProfiles");

TEST(PowerProfilesPowerState, OffWithoutTheDaemonAndThermalAlwaysNominal) {
    PowerProfilesPowerState state(QDBusConnection::sessionBus());
    EXPECT_FALSE(state.isLowPowerModeEnabled());
    EXPECT_EQ(state.thermalState(), ThermalState::nominal);
}

TEST(PowerProfilesPowerState, PowerSaverProfileIsLowPowerModeAndChangesAreReported) {
    PowerProfilesService<FakeProfiles> daemon(kService, kPath, kService, QStringLiteral("power-saver"));
    PowerProfilesPowerState state(QDBusConnection::sessionBus());
    int changes = 0;
    state.setChangeHandler([&] { ++changes; });
    ASSERT_TRUE(waitUntil([&] { return state.isLowPowerModeEnabled(); }, "the power-saver profile to be read"));
    // The step from the initial off to power-saver counts as a change too. It can be counted only
    // if the first profile arrives after setChangeHandler().
    EXPECT_EQ(changes, 1);

    daemon.change(QStringLiteral("balanced"));
    ASSERT_TRUE(waitUntil([&] { return !state.isLowPowerModeEnabled(); }, "the change to balanced to be reported"));
    EXPECT_EQ(changes, 2);
    // No wait is possible between these two, since performance leaves the mode off as balanced
    // did. The count goes from 2 to 3 only if the handler is called when the mode flips, not for
    // each signal.
    daemon.change(QStringLiteral("performance"));
    daemon.change(QStringLiteral("power-saver"));
    ASSERT_TRUE(waitUntil([&] { return state.isLowPowerModeEnabled(); }, "the change to power-saver to be reported"));
    EXPECT_EQ(changes, 3) << "balanced to performance is no change of Low Power Mode";
}

TEST(PowerProfilesPowerState, OlderDaemonName) {
    const QString old = QStringLiteral("net.hadess.PowerProfiles");
    PowerProfilesService<FakeOlderProfiles> daemon(old, QStringLiteral("/net/hadess/PowerProfiles"), old, QStringLiteral("power-saver"));
    PowerProfilesPowerState state(QDBusConnection::sessionBus());
    EXPECT_TRUE(waitUntil([&] { return state.isLowPowerModeEnabled(); }, "the older daemon's profile to be read"));
}

}  // namespace
}  // namespace orvane::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Locals are destroyed in reverse order, so the bus ends before its folder is removed. Qt
    // opens the default session connection at first use and keeps it, so the private bus has to be
    // up before a test asks for sessionBus().
    orvane::testing::TemporaryDirectory folder;
    orvane::testing::PrivateSessionBus bus(folder.path());
    int result = 0;
    {
        QCoreApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    // Qt holds the default session connection under this name even after the application object is
    // gone. It is dropped here while the bus still exists, as that is destroyed on return.
    QDBusConnection::disconnectFromBus(QStringLiteral("qt_default_session_bus"));
    return result;
}

#include "power_profiles_integration_test.moc"
