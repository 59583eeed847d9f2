#pragma once
// The request/response pattern of desktop portals: a call answers with a Request object at once,
// and the outcome arrives later as that object's Response signal (often after the user chose
// in a dialog of the desktop). We listen at the path the portal will use before calling, so an
// early answer is never missed.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace orvane::portal {

inline constexpr const char* kService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
inline constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

struct PortalResponse {
    enum Code : uint32_t { success = 0, cancelled = 1, other = 2 };
    uint32_t code = other;
    QVariantMap results;
};

// A call the portal refused outright (no portal, no such interface or method, bad arguments).
class PortalCallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A token for handle_token / session_handle_token, unique within this process.
QString newHandleToken();

// Calls `method` of `interface` with `arguments` followed by `options` (a handle_token is added)
// and waits for the Response. A portal that leaves the bus meanwhile answers `other`.
// Throws PortalCallError when the call itself fails.
QCoro::Task<PortalResponse> request(QDBusConnection bus, QString interface, QString method, QVariantList arguments,
                                    QVariantMap options);

// The interface's "version" property; none when the portal or the interface is missing.
QCoro::Task<std::optional<uint32_t>> interfaceVersion(QDBusConnection bus, QString interface);
// Any other property of the portal object; none when it cannot be read.
QCoro::Task<std::optional<QVariant>> portalProperty(QDBusConnection bus, QString interface, QString name);

// Closes a session object (best effort).
void closeSession(QDBusConnection bus, const QString& sessionHandle);

// Receives the Response signal of one request object (an implementation detail of `request`).
class ResponseListener : public QObject {
    Q_OBJECT
public:
    bool answered = false;
    PortalResponse response;
public slots:
    void onResponse(uint code, const QVariantMap& results);
    void onPortalGone();
signals:
    void done();
};

}  // namespace orvane::portal
