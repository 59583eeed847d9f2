/*
 * Takes the notification service's name on a bus and answers its methods by hand through one
 * virtual object. The constructor connects, registers the object and then claims the name; from
 * there each call arrives in one handler, which records it, matches it by name and signature, and
 * sends the reply itself. The destructor undoes these steps.
 */
#include "support/portal/StandInNotifications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>

#include <stdexcept>

namespace orvane::testing {

namespace {

const QString kName = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// QtDBus keeps connections by this name for the whole process, so only one instance should be
// alive at a time.
const QString kConnection = QStringLiteral("orvane-stand-in-notifications");

}  // namespace

StandInNotifications::StandInNotifications(const std::string& busAddress) {
    bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromStdString(busAddress), kConnection));
    if (!bus_->isConnected()) throw std::runtime_error("stand-in notifications: no bus");
    if (!bus_->registerVirtualObject(kPath, this)) throw std::runtime_error("stand-in notifications: no object");
    // The name comes last, so a client that waits for it finds the object already in place.
    if (!bus_->registerService(kName)) throw std::runtime_error("stand-in notifications: cannot take the name");
}

StandInNotifications::~StandInNotifications() {
    bus_->unregisterService(kName);
    bus_->unregisterObject(kPath);
    // The handle has to go before the disconnect, because the connection closes only when no copy
    // of it is left.
    bus_.reset();
    QDBusConnection::disconnectFromBus(kConnection);
}

bool StandInNotifications::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != kName) return false;
    const QString method = message.member();
    const QList<QVariant> in = message.arguments();
    calls_ << method;
    if (method == QStringLiteral("GetCapabilities") && message.signature().isEmpty()) {
        bus_->send(message.createReply(QVariant(QStringList{"actions", "body", "body-markup", "icon-static",
                                                            "persistence", "sound"})));
        return true;
    }
    if (method == QStringLiteral("GetServerInformation") && message.signature().isEmpty()) {
        bus_->send(message.createReply(
            QList<QVariant>{QStringLiteral("gnome-shell"), QStringLiteral("GNOME"), QStringLiteral("43.9"),
                            QStringLiteral("1.2")}));
        return true;
    }
    // The full signature guarantees the eight arguments and their types that the indexing below
    // relies on.
    if (method == QStringLiteral("Notify") && message.signature() == QStringLiteral("susssasa{sv}i")) {
        Notification n;
        n.appName = in[0].toString();
        n.replacesId = in[1].toUInt();
        n.appIcon = in[2].toString();
        n.summary = in[3].toString();
        n.body = in[4].toString();
        n.actions = qdbus_cast<QStringList>(in[5]);
        n.hints = qdbus_cast<QVariantMap>(in[6]);
        n.expireTimeout = in[7].toInt();
        // A first Notify with `replacesId` 0 gets id 1, one replacing 1 gets 1 again, and the next
        // new one gets 2. A replacement is still appended as a record of its own.
        n.id = n.replacesId != 0 ? n.replacesId : nextId_++;
        notifications_.push_back(n);
        bus_->send(message.createReply(QVariant(n.id)));
        return true;
    }
    if (method == QStringLiteral("CloseNotification") && message.signature() == QStringLiteral("u")) {
        auto closed = QDBusMessage::createSignal(kPath, kName, QStringLiteral("NotificationClosed"));
        closed << in[0].toUInt() << uint(3);  // closed by a call
        bus_->send(closed);
        bus_->send(message.createReply());
        return true;
    }
    // Also reached by a known method with another signature; its name is in `calls_` all the same.
    bus_->send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method ") + method));
    return true;
}

}  // namespace orvane::testing
