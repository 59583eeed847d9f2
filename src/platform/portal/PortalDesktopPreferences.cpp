/*
 * Keeps a local copy of the desktop's settings and derives the appearance from it whenever the
 * copy changes. The constructor subscribes to changes and starts one asynchronous read of all
 * values; its answer replaces the copy, after which the changes that overtook it are laid on top.
 * Both paths unwrap the values first, so settings_ holds them in one form, and both end in
 * setAppearance().
 */
#include "platform/portal/PortalDesktopPreferences.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include "platform/portal/PortalRequest.h"

namespace orvane {

namespace {

const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Older portals wrap a value in a second variant.
QVariant unwrapped(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    return value;
}

}  // namespace

PortalDesktopPreferences::PortalDesktopPreferences(QDBusConnection bus, QObject* parent)
    : DesktopPreferences(parent), bus_(std::move(bus)) {
    // Without a bus connection nothing is subscribed or read, and settings_ stays empty.
    if (!bus_.isConnected()) return;
    // Subscribed before reading, so no change falls between the read and the subscription.
    bus_.connect(QString::fromLatin1(portal::kService), QString::fromLatin1(portal::kObjectPath), kSettingsInterface,
                 QStringLiteral("SettingChanged"), this, SLOT(settingChanged(QDBusMessage)));
    readAll();
}

void PortalDesktopPreferences::readAll() {
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(portal::kService),
                                               QString::fromLatin1(portal::kObjectPath), kSettingsInterface,
                                               QStringLiteral("ReadAll"));
    call << desktopSettingsNamespaces();
    // Owned by this object and connected with it as context, so the callback cannot run after its
    // destruction.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        // Set for an error reply too: the read is over, and later changes need no second copy.
        read_ = true;
        const QDBusMessage reply = finished->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            DesktopSettings all;
            reply.arguments().constFirst().value<QDBusArgument>() >> all;
            for (auto group = all.begin(); group != all.end(); ++group)
                for (auto value = group->begin(); value != group->end(); ++value) *value = unwrapped(*value);
            // Replaces the whole map, including changes already applied while the read was under
            // way. The loop below restores them: if a key changed to 1 meanwhile and the reply
            // still says 0, it ends as 1.
            settings_ = all;
        }
        for (auto group = changedEarly_.cbegin(); group != changedEarly_.cend(); ++group)
            for (auto value = group->cbegin(); value != group->cend(); ++value)
                settings_[group.key()][value.key()] = *value;
        changedEarly_.clear();
        setAppearance(appearanceFromSettings(settings_));
    });
}

void PortalDesktopPreferences::settingChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // The signature is tested first because the three arguments are then taken by position without
    // further checks.
    if (message.signature() != QLatin1String("ssv") || arguments.size() != 3) return;
    const QString nameSpace = arguments[0].toString(), key = arguments[1].toString();
    if (!desktopSettingsNamespaces().contains(nameSpace)) return;
    const QVariant plain = unwrapped(arguments[2]);
    settings_[nameSpace][key] = plain;
    if (!read_) changedEarly_[nameSpace][key] = plain;
    setAppearance(appearanceFromSettings(settings_));
}

}  // namespace orvane
