#pragma once
// The user's accessibility and appearance preferences as the desktop publishes them: reduce
// motion, high contrast (which stands for reduce transparency here) and the light or dark
// colour scheme. `appearanceFromSettings` turns the published settings into the three values;
// a reader of the desktop (the portal's, PortalDesktopPreferences) keeps them current.
// Main thread only. Views read the values and follow `changed`.

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace orvane {

struct DesktopAppearance {
    bool reduceMotion = false;
    bool reduceTransparency = false;
    bool dark = false;
    // The desktop states a scheme; without one the toolkit's own palette decides.
    bool schemeKnown = false;
    friend bool operator==(const DesktopAppearance&, const DesktopAppearance&) = default;
};

// Published settings by namespace and key, as the XDG desktop portal's Settings.ReadAll
// answers them (values already unwrapped from their D-Bus variants).
using DesktopSettings = QMap<QString, QVariantMap>;

// The namespaces read: the portal's own (org.freedesktop.appearance) and the desktop keys the
// portal relays (GNOME's interface and accessibility keys, KDE's globals).
QStringList desktopSettingsNamespaces();

// What the settings say. A portal value of "no preference" (or an absent key) leaves the
// desktop's own key to decide; any source that asks for less motion or more contrast wins.
DesktopAppearance appearanceFromSettings(const DesktopSettings& settings);

class DesktopPreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency NOTIFY changed)
    // "dark", "light", or "" when the desktop states no preference.
    Q_PROPERTY(QString colorScheme READ colorScheme NOTIFY changed)
public:
    using QObject::QObject;

    const DesktopAppearance& appearance() const { return appearance_; }
    bool reduceMotion() const { return appearance_.reduceMotion; }
    bool reduceTransparency() const { return appearance_.reduceTransparency; }
    QString colorScheme() const;

signals:
    void changed();

protected:
    // Emits `changed` when the appearance differs from the current one.
    void setAppearance(const DesktopAppearance& appearance);

private:
    DesktopAppearance appearance_;
};

}  // namespace orvane
