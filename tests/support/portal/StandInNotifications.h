#pragma once
// A stand-in for the desktop's notification server (org.freedesktop.Notifications) on a
// private session bus, answering as GNOME Shell's does: its capabilities (markup in the body
// included), an id from 1 up for each notification, the server's information, and
// NotificationClosed when one is closed. It records what each Notify carried, as a real
// server receives it. Its connection is served by the creating thread's event loop.

#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <string>
#include <vector>

class QDBusConnection;

namespace orvane::testing {

class StandInNotifications final : public QDBusVirtualObject {
public:
    struct Notification {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    // Takes the server's name on the bus at `busAddress`.
    explicit StandInNotifications(const std::string& busAddress);
    ~StandInNotifications() override;

    std::vector<Notification> notifications() const { return notifications_; }
    // Every method called, by name.
    QStringList calls() const { return calls_; }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    std::unique_ptr<QDBusConnection> bus_;
    std::vector<Notification> notifications_;
    QStringList calls_;
    uint nextId_ = 1;
};

}  // namespace orvane::testing
