#pragma once
// The desktop's preferences read from the XDG desktop portal's Settings interface: everything
// at start (ReadAll, asynchronous, so a portal that is slow to start never holds up the
// program), then each SettingChanged as the user changes a preference. Without a portal every
// preference keeps its default. Main thread only.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include "platform/desktop/DesktopPreferences.h"

namespace orvane {

class PortalDesktopPreferences final : public DesktopPreferences {
    Q_OBJECT
public:
    explicit PortalDesktopPreferences(QDBusConnection bus, QObject* parent = nullptr);

    // The values as the portal last stated them.
    const DesktopSettings& settings() const { return settings_; }

private slots:
    // SettingChanged(namespace s, key s, value v), taken as the whole message: Qt 6.4 never
    // called a slot typed (QString, QString, QDBusVariant) for it.
    void settingChanged(const QDBusMessage& message);

private:
    void readAll();

    QDBusConnection bus_;
    DesktopSettings settings_;
    // Keys that changed before the first ReadAll answered: newer than what it reads.
    DesktopSettings changedEarly_;
    bool read_ = false;
};

}  // namespace orvane
