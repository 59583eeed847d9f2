/*
 * Turns the settings a desktop publishes into reduced motion, reduced transparency and a dark or
 * light scheme. The lookup helpers answer nullopt for an absent key, and the typed ones also for
 * an unexpected type, so such a setting counts as not stated. One source is enough to switch on
 * either reduction, while for the scheme GNOME's key is read only when the portal gives neither 1
 * nor 2. DesktopPreferences holds the latest result and signals when it changes.
 */
#include "platform/desktop/DesktopPreferences.h"

#include <optional>

namespace orvane {

namespace {

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeAccessibility = QStringLiteral("org.gnome.desktop.a11y.interface");
const QString kKdeGlobals = QStringLiteral("org.kde.kdeglobals.KDE");

std::optional<QVariant> setting(const DesktopSettings& settings, const QString& nameSpace, const char* key) {
    const auto group = settings.constFind(nameSpace);
    if (group == settings.constEnd()) return std::nullopt;
    const auto value = group->constFind(QLatin1String(key));
    if (value == group->constEnd()) return std::nullopt;
    return *value;
}

// The portal's enumerations are unsigned 32-bit numbers.
std::optional<uint> portalNumber(const DesktopSettings& settings, const char* key) {
    const auto value = setting(settings, kAppearance, key);
    // Signed numbers are accepted as well; other types, such as text, count as absent instead of
    // being converted to 0.
    if (!value || (value->metaType() != QMetaType::fromType<uint>() && value->metaType() != QMetaType::fromType<int>()))
        return std::nullopt;
    return value->toUInt();
}

// Has three outcomes: true, false and not stated. A comparison with false therefore matches only a
// stated false, so a missing enable-animations key does not reduce motion.
std::optional<bool> flag(const DesktopSettings& settings, const QString& nameSpace, const char* key) {
    const auto value = setting(settings, nameSpace, key);
    if (!value || value->metaType() != QMetaType::fromType<bool>()) return std::nullopt;
    return value->toBool();
}

}  // namespace

QStringList desktopSettingsNamespaces() { return {kAppearance, kGnomeInterface, kGnomeAccessibility, kKdeGlobals}; }

DesktopAppearance appearanceFromSettings(const DesktopSettings& settings) {
    DesktopAppearance appearance;

    // reduced-motion: 0 no preference, 1 reduced. GNOME turns animations off; KDE sets its
    // animation speed factor to 0 ("instant"), which it relays as text or a number.
    appearance.reduceMotion = portalNumber(settings, "reduced-motion") == 1u ||
                              flag(settings, kGnomeInterface, "enable-animations") == false;
    // A factor of 0, as a number or as text, reduces motion and 0.5 does not; text that is no
    // number leaves ok false and is ignored.
    if (const auto factor = setting(settings, kKdeGlobals, "AnimationDurationFactor")) {
        bool ok = false;
        const double value = factor->toDouble(&ok);
        if (ok && value <= 0) appearance.reduceMotion = true;
    }

    // contrast: 0 no preference, 1 higher contrast.
    appearance.reduceTransparency = portalNumber(settings, "contrast") == 1u ||
                                    flag(settings, kGnomeAccessibility, "high-contrast") == true;

    // color-scheme: 0 no preference, 1 prefer dark, 2 prefer light; GNOME's own key as text.
    const auto scheme = portalNumber(settings, "color-scheme");
    if (scheme == 1u || scheme == 2u) {
        appearance.schemeKnown = true;
        appearance.dark = scheme == 1u;
    } else if (const auto gnome = setting(settings, kGnomeInterface, "color-scheme")) {
        const QString value = gnome->toString();
        if (value == QLatin1String("prefer-dark") || value == QLatin1String("prefer-light")) {
            appearance.schemeKnown = true;
            appearance.dark = value == QLatin1String("prefer-dark");
        }
    }
    return appearance;
}

QString DesktopPreferences::colorScheme() const {
    if (!appearance_.schemeKnown) return {};
    return appearance_.dark ? QStringLiteral("dark") : QStringLiteral("light");
}

void DesktopPreferences::setAppearance(const DesktopAppearance& appearance) {
    // Without this test, views would be notified each time identical settings are read again.
    if (appearance == appearance_) return;
    appearance_ = appearance;
    emit changed();
}

}  // namespace orvane
