#include "app/StatusNotifierActivation.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>

#include <utility>

namespace orvane::app {

namespace {

std::optional<QPoint>& lastActivation() {
    static std::optional<QPoint> point;
    return point;
}

void noteCall(const QDBusMessage& message) {
    if (message.type() != QDBusMessage::MethodCallMessage || message.path() != QLatin1String("/StatusNotifierItem") ||
        message.interface() != QLatin1String("org.kde.StatusNotifierItem") ||
        (message.member() != QLatin1String("Activate") && message.member() != QLatin1String("ContextMenu")))
        return;
    const QVariantList args = message.arguments();
    if (args.size() == 2) lastActivation() = QPoint(args[0].toInt(), args[1].toInt());
}

}  // namespace

}  // namespace orvane::app

// QtDBus runs these for every method call it receives, on the main thread, before the call is
// delivered. Exported by QtDBus for this purpose, though it has no public header.
Q_DBUS_EXPORT void qDBusAddSpyHook(void (*)(const QDBusMessage&));

namespace orvane::app {

bool statusNotifierHostRegistered() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                           QStringLiteral("org.kde.StatusNotifierWatcher"), bus);
    return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

void watchStatusNotifierActivations() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    qDBusAddSpyHook(&noteCall);
}

std::optional<QPoint> takeStatusNotifierActivation() { return std::exchange(lastActivation(), std::nullopt); }

}  // namespace orvane::app
