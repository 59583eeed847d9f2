#pragma once
// Low Power Mode from power-profiles-daemon over D-Bus (org.freedesktop.UPower.PowerProfiles,
// or its older name net.hadess.PowerProfiles): on while ActiveProfile is "power-saver".
// Without the daemon it is off. The value is read without blocking: it arrives shortly after
// construction and with every PropertiesChanged, each time followed by the change handler.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "platform/power/PowerState.h"

namespace orvane {

class PowerProfilesPowerState final : public QObject, public PowerState {
    Q_OBJECT
public:
    // `bus`: the system bus in production; tests hand a private bus.
    explicit PowerProfilesPowerState(QDBusConnection bus = QDBusConnection::systemBus());

    ThermalState thermalState() const override { return ThermalState::nominal; }
    bool isLowPowerModeEnabled() const override { return lowPower_; }
    void setChangeHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

private Q_SLOTS:
    void propertiesChanged(const QString& interfaceName, const QVariantMap& changed, const QStringList& invalidated);

private:
    void requestActiveProfile(const QString& service, const QString& path, const QString& interface);
    void setActiveProfile(const QString& profile);

    QDBusConnection bus_;
    bool lowPower_ = false;
    std::function<void()> handler_;
};

}  // namespace orvane
