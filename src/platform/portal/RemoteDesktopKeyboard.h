#pragma once
// A keyboard of the desktop's RemoteDesktop portal: how a Wayland session lets us send the
// paste keystroke to the application the user was typing in. Starting it may show the user a
// dialog of the desktop; the session is kept for later pastes until the desktop closes it.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QCoroTask>

#include <cstdint>

namespace orvane {

class RemoteDesktopKeyboard : public QObject {
    Q_OBJECT
public:
    static constexpr uint32_t kMinimumVersion = 1;
    static constexpr uint32_t kKeyboardDevice = 1;

    enum class Outcome { started, cancelled, missing, tooOld, noKeyboard, failed };

    explicit RemoteDesktopKeyboard(QDBusConnection bus, QObject* parent = nullptr);
    ~RemoteDesktopKeyboard() override;

    // Starts a session with a keyboard, unless one runs; `started` when one runs afterwards. A
    // call while another one waits for the user answers `failed` at once.
    QCoro::Task<Outcome> start();
    bool isStarted() const { return !session_.isEmpty(); }

    // Sends Ctrl+V. False when no session runs or the portal refuses.
    QCoro::Task<bool> pressPaste();

private slots:
    void onSessionClosed(const QVariantMap& details);

private:
    QCoro::Task<Outcome> startSession();
    QCoro::Task<bool> sendKeysym(int keysym, bool pressed);
    void forgetSession();

    QDBusConnection bus_;
    QString session_;
    bool starting_ = false;
};

}  // namespace orvane
