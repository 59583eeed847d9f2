/*
 * Follows the active power profile on the bus and reduces it to one flag, low power or not. The
 * constructor subscribes to changes under both service names and asks each for its current value;
 * replies and signals meet in `setActiveProfile`, which calls the handler only when the flag
 * flips. None of this blocks, so the flag stays false until a first answer says otherwise.
 */
#include "platform/power/PowerProfilesPowerState.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace orvane {

namespace {

struct ProfilesService {
    const char* service;
    const char* path;
    const char* interface;
};

// The current name and the original one; a daemon answers to one or both.
constexpr ProfilesService kServices[] = {
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
     "org.freedesktop.UPower.PowerProfiles"},
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles"},
};

// Maps the interface named in a signal back to its table entry, which supplies the service and
// path for a new read; null for interfaces not in the table.
const ProfilesService* serviceForInterface(const QString& interface) {
    for (const auto& candidate : kServices)
        if (interface == QLatin1String(candidate.interface)) return &candidate;
    return nullptr;
}

}  // namespace

PowerProfilesPowerState::PowerProfilesPowerState(QDBusConnection bus) : bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    for (const auto& candidate : kServices) {
        // Subscribing comes before the read, so a change made while the read is under way is still
        // reported.
        bus_.connect(QString::fromLatin1(candidate.service), QString::fromLatin1(candidate.path),
                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
                     SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
        requestActiveProfile(QString::fromLatin1(candidate.service), QString::fromLatin1(candidate.path),
                             QString::fromLatin1(candidate.interface));
    }
}

void PowerProfilesPowerState::requestActiveProfile(const QString& service, const QString& path, const QString& interface) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    call << interface << QStringLiteral("ActiveProfile");
    // As a child of this object the watcher goes away with it, so the callback cannot run on a
    // destroyed instance.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        QDBusPendingReply<QDBusVariant> reply = *finished;
        // Deletion is deferred because the watcher is still emitting the signal that led here.
        finished->deleteLater();
        // No daemon under this name: nothing to learn from it.
        if (reply.isValid()) setActiveProfile(reply.value().variant().toString());
    });
}

void PowerProfilesPowerState::propertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                                const QStringList& invalidated) {
    const auto* service = serviceForInterface(interfaceName);
    if (!service) return;
    const auto value = changed.find(QStringLiteral("ActiveProfile"));
    // A change signal may carry the new value or merely list the property as invalidated; in the
    // second case the value has to be fetched again.
    if (value != changed.end())
        setActiveProfile(value->toString());
    else if (invalidated.contains(QStringLiteral("ActiveProfile")))
        requestActiveProfile(QString::fromLatin1(service->service), QString::fromLatin1(service->path), interfaceName);
}

void PowerProfilesPowerState::setActiveProfile(const QString& profile) {
    const bool lowPower = profile == QLatin1String("power-saver");
    // Going from "balanced" to "performance" leaves the flag false and calls nobody; "power-saver"
    // flips it. The flag is set before the handler runs, so the handler reads the new value.
    if (lowPower == lowPower_) return;
    lowPower_ = lowPower;
    if (handler_) handler_();
}

}  // namespace orvane
