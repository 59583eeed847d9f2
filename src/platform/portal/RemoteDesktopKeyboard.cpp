/*
 * Keeps one RemoteDesktop portal session and sends the paste keystroke through it. `start` guards
 * against overlapping attempts and leaves the work to `startSession`, which checks version and
 * device types, then runs CreateSession, SelectDevices and Start in that order, each waiting for
 * its response. `session_` holds the handle only once all of them succeeded, and a non-empty
 * handle is what counts as started. When the desktop closes the session the handle is cleared, so
 * a later `start` builds a new one.
 */
#include "platform/portal/RemoteDesktopKeyboard.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QCoroDBusPendingCall>

#include "platform/portal/PortalRequest.h"

namespace orvane {

namespace {
constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr int kControlLeft = 0xffe3;
constexpr int kLetterV = 0x76;
}  // namespace

RemoteDesktopKeyboard::RemoteDesktopKeyboard(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

RemoteDesktopKeyboard::~RemoteDesktopKeyboard() { portal::closeSession(bus_, session_); }

void RemoteDesktopKeyboard::forgetSession() {
    if (session_.isEmpty()) return;
    // The signal match is tied to the session's path, so it has to be removed while `session_`
    // still holds that path.
    bus_.disconnect(QString::fromLatin1(portal::kService), session_, QString::fromLatin1(portal::kSessionInterface),
                    QString::fromLatin1("Closed"), this, SLOT(onSessionClosed(QVariantMap)));
    session_.clear();
}

void RemoteDesktopKeyboard::onSessionClosed(const QVariantMap&) { forgetSession(); }

QCoro::Task<RemoteDesktopKeyboard::Outcome> RemoteDesktopKeyboard::start() {
    if (isStarted()) co_return Outcome::started;
    // The flag covers the time `startSession` is suspended, when `session_` is still empty;
    // without it a second call would open a second session and perhaps a second dialog.
    if (starting_) co_return Outcome::failed;
    starting_ = true;
    const auto outcome = co_await startSession();
    starting_ = false;
    co_return outcome;
}

QCoro::Task<RemoteDesktopKeyboard::Outcome> RemoteDesktopKeyboard::startSession() {
    const QString interface = QString::fromLatin1(kInterface);
    const auto version = co_await portal::interfaceVersion(bus_, interface);
    if (!version) co_return Outcome::missing;
    if (*version < kMinimumVersion) co_return Outcome::tooOld;
    const auto types = co_await portal::portalProperty(bus_, interface, QString::fromLatin1("AvailableDeviceTypes"));
    // The value is a bit mask: 3 & 1 is 1, so a keyboard is on offer, while 2 & 1 is 0 and ends as
    // `noKeyboard`.
    if (!types || !(types->toUInt() & kKeyboardDevice)) co_return Outcome::noKeyboard;

    QString session;
    // Closes whatever exists so far; before CreateSession has answered, `session` is empty and the
    // close does nothing. Only the portal's `cancelled` code is told apart, so a success without a
    // session handle ends as `failed`.
    const auto fail = [&](const portal::PortalResponse& answer) {
        portal::closeSession(bus_, session);
        return answer.code == portal::PortalResponse::cancelled ? Outcome::cancelled : Outcome::failed;
    };
    try {
        // Arguments are named first: a braced list inside co_await trips g++ 12.
        QVariantMap createOptions;
        createOptions.insert(QString::fromLatin1("session_handle_token"), portal::newHandleToken());
        const auto created = co_await portal::request(bus_, interface, QString::fromLatin1("CreateSession"),
                                                      QVariantList(), std::move(createOptions));
        session = created.results.value(QString::fromLatin1("session_handle")).toString();
        if (created.code != portal::PortalResponse::success || session.isEmpty()) co_return fail(created);
        const QVariant sessionPath = QVariant::fromValue(QDBusObjectPath(session));

        QVariantList selectArguments{sessionPath};
        QVariantMap selectOptions;
        selectOptions.insert(QString::fromLatin1("types"), kKeyboardDevice);
        const auto selected = co_await portal::request(bus_, interface, QString::fromLatin1("SelectDevices"),
                                                       std::move(selectArguments), std::move(selectOptions));
        if (selected.code != portal::PortalResponse::success) co_return fail(selected);

        QVariantList startArguments{sessionPath, QString()};
        const auto started = co_await portal::request(bus_, interface, QString::fromLatin1("Start"),
                                                      std::move(startArguments), QVariantMap());
        if (started.code != portal::PortalResponse::success) co_return fail(started);
        // Start can succeed without granting the keyboard. An absent "devices" entry reads as 0
        // and is treated the same way, and the session is closed because it could not send keys.
        if (!(started.results.value(QString::fromLatin1("devices")).toUInt() & kKeyboardDevice)) {
            portal::closeSession(bus_, session);
            co_return Outcome::noKeyboard;
        }
    } catch (const portal::PortalCallError&) {
        portal::closeSession(bus_, session);
        co_return Outcome::failed;
    }
    // Stored last, so `isStarted` stays false during the dialogs and after each failed step.
    session_ = session;
    bus_.connect(QString::fromLatin1(portal::kService), session_, QString::fromLatin1(portal::kSessionInterface),
                 QString::fromLatin1("Closed"), this, SLOT(onSessionClosed(QVariantMap)));
    co_return Outcome::started;
}

QCoro::Task<bool> RemoteDesktopKeyboard::sendKeysym(int keysym, bool pressed) {
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(portal::kService),
                                                  QString::fromLatin1(portal::kObjectPath),
                                                  QString::fromLatin1(kInterface), QString::fromLatin1("NotifyKeyboardKeysym"));
    QVariantList arguments;
    // The argument types form the D-Bus signature: the keysym goes as a signed int, the state as
    // an unsigned one, 1 for down and 0 for up. Without the cast the state would be sent as a
    // signed int.
    arguments << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap() << keysym << uint(pressed ? 1 : 0);
    message.setArguments(arguments);
    const QDBusMessage reply = co_await bus_.asyncCall(message);
    co_return reply.type() != QDBusMessage::ErrorMessage;
}

QCoro::Task<bool> RemoteDesktopKeyboard::pressPaste() {
    if (!isStarted()) co_return false;
    // Releases are sent even after a refused press, so no key stays down.
    bool sent = co_await sendKeysym(kControlLeft, true);
    // The co_await stands left of `&&` on purpose: with `sent` first, a refused press would
    // short-circuit and skip the calls after it, releases included. The result is true only when
    // all four were accepted.
    sent = (co_await sendKeysym(kLetterV, true)) && sent;
    sent = (co_await sendKeysym(kLetterV, false)) && sent;
    sent = (co_await sendKeysym(kControlLeft, false)) && sent;
    co_return sent;
}

}  // namespace orvane
