#include "app/StartFailureNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace orvane::app {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 3000;
// The notification stays until it is dismissed: the program is not there to repeat it.
constexpr uchar kCriticalUrgency = 2;

}  // namespace

void notifyStartFailure(const QString& message) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    const QDBusMessage capabilities = bus.call(
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities")), QDBus::Block,
        kCallTimeoutMs);
    if (capabilities.type() != QDBusMessage::ReplyMessage || capabilities.arguments().isEmpty()) return;
    // A server that reads markup in the body would take a path's "<" or "&" for markup.
    const bool markup = capabilities.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));

    QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    notify << QStringLiteral("orvane") << uint(0) << QStringLiteral("dialog-error")
           << QStringLiteral("orvane could not start") << (markup ? message.toHtmlEscaped() : message) << QStringList()
           << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(kCriticalUrgency)}} << int(-1);
    bus.call(notify, QDBus::Block, kCallTimeoutMs);
}

}  // namespace orvane::app
