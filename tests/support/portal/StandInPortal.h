#pragma once
// A stand-in for xdg-desktop-portal on a private session bus: the GlobalShortcuts and
// RemoteDesktop interfaces with the request/response pattern, answering as the test sets it up
// (the user accepting, cancelling, an old portal, no keyboard), the shortcuts' presses and
// releases (Activated, Deactivated) with the keys the user holds meanwhile, and the Settings interface with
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
    // The RemoteDesktop keyboard's keys reach the window that has the focus on this process's
    // X display (through XTest), with the keys the user holds, as the desktop's reach its own.
    bool typeIntoDisplay = false;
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

    // The user presses the shortcut's keys and lets go at once, as the desktop reports it:
    // Activated, then Deactivated, for `shortcutId` on the last GlobalShortcuts session (or
    // `session`).
    void activate(const QString& shortcutId, const QString& session = {});
    // The user presses the shortcut's keys and keeps them down (Activated), then lets go
    // (Deactivated). Keys held meanwhile join every keystroke the RemoteDesktop keyboard sends,
    // as they do on the desktop.
    void pressAndHold(const QString& shortcutId);
    void letGo(const QString& shortcutId);
    // Each V the focused window received, with the modifiers down then, as "Ctrl+V" or
    // "Ctrl+Alt+V": the keys of both keyboards count.
    QStringList keystrokesReceived() const;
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
