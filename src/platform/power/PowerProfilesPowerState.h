#pragma once
// Low Power Mode from power-profiles-daemon over D-Bus (org.freedesktop.UPower.PowerProfiles,
// or its older name net.hadess.PowerProfiles): on while ActiveProfile is "power-saver".
// Without the daemon it is off. Changes arrive through PropertiesChanged.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QStringList>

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
    void refresh();

    QDBusConnection bus_;
    QString service_;
    QString path_;
    QString interface_;
    bool lowPower_ = false;
    std::function<void()> handler_;
};

}  // namespace orvane
