/*
 * Turns the portal's two-step exchange into coroutines a caller can co_await. `request` puts a
 * fresh token into the options, subscribes a ResponseListener to the path derived from it, makes
 * the call, then waits until the signal or the portal's departure from the bus has filled in the
 * listener. The property helpers need only one reply and fold D-Bus errors into an empty optional.
 */
#include "platform/portal/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QCoroDBusPendingCall>
#include <QCoroSignal>

#include <atomic>
#include <memory>

namespace orvane::portal {

namespace {

std::atomic<unsigned> gTokenCounter{0};

// The path the portal gives a request: …/request/<our unique name without ':' and with '.'
// replaced by '_'>/<token>.
QString expectedRequestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QString::fromLatin1("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

bool listen(QDBusConnection& bus, const QString& path, ResponseListener* listener) {
    return bus.connect(QString::fromLatin1(kService), path, QString::fromLatin1(kRequestInterface),
                       QString::fromLatin1("Response"), listener, SLOT(onResponse(uint, QVariantMap)));
}

void stopListening(QDBusConnection& bus, const QString& path, ResponseListener* listener) {
    bus.disconnect(QString::fromLatin1(kService), path, QString::fromLatin1(kRequestInterface),
                   QString::fromLatin1("Response"), listener, SLOT(onResponse(uint, QVariantMap)));
}

}  // namespace

void ResponseListener::onResponse(uint code, const QVariantMap& results) {
    // The first answer wins: a signal that follows the portal's departure, or the reverse, must
    // not overwrite a response `request` may already be reading.
    if (answered) return;
    answered = true;
    response = PortalResponse{code, results};
    emit done();
}

void ResponseListener::onPortalGone() {
    if (answered) return;
    answered = true;
    response = PortalResponse{PortalResponse::other, {}};
    emit done();
}

// The counter is incremented atomically before use, so concurrent callers get different tokens;
// the first is orvane1.
QString newHandleToken() { return QString::fromLatin1("orvane%1").arg(++gTokenCounter); }

// The parameters are taken by value because the coroutine's frame must own them across each
// suspension, when the caller's originals may be gone.
QCoro::Task<PortalResponse> request(QDBusConnection bus, QString interface, QString method, QVariantList arguments,
                                    QVariantMap options) {
    const QString token = newHandleToken();
    options.insert(QString::fromLatin1("handle_token"), token);
    arguments.append(options);

    auto listener = std::make_unique<ResponseListener>();
    QString path = expectedRequestPath(bus, token);
    listen(bus, path, listener.get());
    QDBusServiceWatcher watcher(QString::fromLatin1(kService), bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, listener.get(),
                     &ResponseListener::onPortalGone);

    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                                                  interface, method);
    message.setArguments(arguments);
    QDBusPendingReply<QDBusObjectPath> reply = co_await bus.asyncCall(message);
    if (reply.isError()) {
        // A refused call brings no Response, so the subscription is dropped before the exception
        // leaves and the listener is destroyed.
        stopListening(bus, path, listener.get());
        throw PortalCallError((method + QString::fromLatin1(": ") + reply.error().message()).toStdString());
    }
    // Older portals choose the path themselves.
    const QString actual = reply.value().path();
    // The listener moves to the path the reply names; `path` is updated too, so the final
    // stopListening undoes the subscription that is really in place.
    if (actual != path) {
        stopListening(bus, path, listener.get());
        path = actual;
        listen(bus, path, listener.get());
    }
    // The Response can arrive while the method reply is still awaited. `done` has then already
    // been emitted with nobody waiting for it, and awaiting it now would hang; `answered` records
    // that case.
    if (!listener->answered) co_await qCoro(listener.get(), &ResponseListener::done);
    stopListening(bus, path, listener.get());
    co_return listener->response;
}

QCoro::Task<std::optional<QVariant>> portalProperty(QDBusConnection bus, QString interface, QString name) {
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                                                  QString::fromLatin1("org.freedesktop.DBus.Properties"),
                                                  QString::fromLatin1("Get"));
    message.setArguments({interface, name});
    QDBusPendingReply<QDBusVariant> reply = co_await bus.asyncCall(message);
    if (reply.isError()) co_return std::nullopt;
    co_return reply.value().variant();
}

QCoro::Task<std::optional<uint32_t>> interfaceVersion(QDBusConnection bus, QString interface) {
    const auto value = co_await portalProperty(bus, interface, QString::fromLatin1("version"));
    if (!value) co_return std::nullopt;
    bool ok = false;
    const uint version = value->toUInt(&ok);
    // A property that does not convert to a number counts as no version, not as version 0.
    if (!ok) co_return std::nullopt;
    co_return version;
}

void closeSession(QDBusConnection bus, const QString& sessionHandle) {
    // An empty handle means no session was created, so cleanup paths may call this without
    // checking first. The reply to Close is not waited for.
    if (sessionHandle.isEmpty()) return;
    bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(kService), sessionHandle,
                                                 QString::fromLatin1(kSessionInterface), QString::fromLatin1("Close")));
}

}  // namespace orvane::portal
