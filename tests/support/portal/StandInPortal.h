#pragma once
// A stand-in for xdg-desktop-portal on a private session bus: the GlobalShortcuts and
// RemoteDesktop interfaces with the request/response pattern, answering as the test sets it up
// (the user accepting, cancelling, an old portal, no keyboard), and the Settings interface with
// the values the test sets and changes. It runs on a thread of its own, so the code under test
// may block on it.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

struct StandInPortalOptions {
    bool globalShortcuts = true;
    uint32_t globalShortcutsVersion = 1;
    bool remoteDesktop = true;
    uint32_t remoteDesktopVersion = 2;
    uint32_t availableDeviceTypes = 7;  // keyboard | pointer | touchscreen
    uint32_t startedDevices = 1;
    // The answer of the steps that ask the user (BindShortcuts, Start): 0 accepted, 1 cancelled.
    uint32_t userAnswer = 0;
    bool fileChooser = false;
    // The FileChooser's answer to SaveFile: the file the user chose, or none for a cancel.
    std::optional<std::string> chosenFile = std::nullopt;
    // The Settings interface's values by namespace and key (ReadAll, Read, SettingChanged).
    QMap<QString, QVariantMap> settings = {};
};

class StandInPortal {
public:
    // Takes the portal's name on the bus at `busAddress`.
    StandInPortal(const std::string& busAddress, StandInPortalOptions options);
    ~StandInPortal();

    // Every call received, as "Interface.Method" (the interface without its common prefix).
    QStringList calls() const;
    // The keysyms sent, as "+0xffe3" for a press and "-0x76" for a release.
    QStringList keys() const;
    // The triggers asked for in the last BindShortcuts, as "id=trigger".
    QStringList requestedTriggers() const;
    int openSessions() const;
    // The current_name the last SaveFile proposed.
    QString proposedFileName() const;

    // Emits Activated for `shortcutId` on the last GlobalShortcuts session (or `session`).
    void activate(const QString& shortcutId, const QString& session = {});
    // The desktop closes the last RemoteDesktop session.
    void closeRemoteDesktopSessionFromDesktop();
    QString lastGlobalShortcutsSession() const;
    // The desktop changes a setting: stored, then announced with SettingChanged.
    void changeSetting(const QString& nameSpace, const QString& key, const QVariant& value);

    class Object;

private:
    QThread thread_;
    Object* object_ = nullptr;
};

}  // namespace orvane::testing
