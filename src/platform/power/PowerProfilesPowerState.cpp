#include "platform/power/PowerProfilesPowerState.h"

#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>

namespace orvane {

namespace {

struct ProfilesService {
    const char* service;
    const char* path;
    const char* interface;
};

// The current name first; older daemons only answer to the original one.
constexpr ProfilesService kServices[] = {
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
     "org.freedesktop.UPower.PowerProfiles"},
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles"},
};

}  // namespace

PowerProfilesPowerState::PowerProfilesPowerState(QDBusConnection bus) : bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    for (const auto& candidate : kServices) {
        QDBusReply<bool> registered = bus_.interface() ? bus_.interface()->isServiceRegistered(candidate.service)
                                                       : QDBusReply<bool>();
        if (!registered.isValid() || !registered.value()) continue;
        service_ = candidate.service;
        path_ = candidate.path;
        interface_ = candidate.interface;
        break;
    }
    if (service_.isEmpty()) return;
    bus_.connect(service_, path_, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                 this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    refresh();
}

void PowerProfilesPowerState::refresh() {
    QDBusMessage call = QDBusMessage::createMethodCall(service_, path_, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    call << interface_ << QStringLiteral("ActiveProfile");
    QDBusReply<QDBusVariant> reply = bus_.call(call, QDBus::Block, 2000);
    const bool lowPower = reply.isValid() && reply.value().variant().toString() == QLatin1String("power-saver");
    if (lowPower == lowPower_) return;
    lowPower_ = lowPower;
    if (handler_) handler_();
}

void PowerProfilesPowerState::propertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                                const QStringList& invalidated) {
    if (interfaceName != interface_) return;
    if (changed.contains(QStringLiteral("ActiveProfile")) || invalidated.contains(QStringLiteral("ActiveProfile")))
        refresh();
}

}  // namespace orvane
