/*
 * Binds global shortcuts in a portal session and relays their presses as a Qt signal. The
 * constructor registers the D-Bus types and then subscribes to Activated and Deactivated; bind()
 * later checks the version, closes the old session, creates a new one and binds the shortcuts in
 * it. session_ ties these together: the slots ignore signals for another session, and
 * dropSession() clears it along with the bindings and held keys that belong to it. A press that
 * came by another route is kept apart, as a time only.
 */
#include "platform/portal/GlobalShortcutsPortal.h"

#include <QDBusArgument>
#include <QDBusMetaType>

#include "platform/portal/PortalRequest.h"

namespace orvane {

namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

struct PortalShortcut {
    QString id;
    QVariantMap options;
};

}  // namespace
}  // namespace orvane

Q_DECLARE_METATYPE(orvane::PortalShortcut)

namespace orvane {
namespace {

// Writes one D-Bus structure, signature (sa{sv}). The field order is the wire format and must stay
// the same as in operator>> below.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.options;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.options;
    argument.endStructure();
    return argument;
}

// The static initializer runs its lambda on the first call only, so each further
// GlobalShortcutsPortal passes through without registering again.
void registerTypes() {
    static const bool once = [] {
        // The Activated slot's types must be known before connecting, or the connection fails.
        qRegisterMetaType<QDBusObjectPath>();
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    (void)once;
}

QList<PortalShortcut> portalShortcuts(const std::vector<GlobalShortcutsPortal::Binding>& bindings) {
    QList<PortalShortcut> shortcuts;
    for (const auto& binding : bindings) {
        QVariantMap options;
        options.insert(QStringLiteral("description"), binding.description);
        options.insert(QStringLiteral("preferred_trigger"), binding.preferredTrigger);
        shortcuts.append({binding.id, options});
    }
    return shortcuts;
}

}  // namespace

// The parts follow the fixed order of the tests below, whatever the source of each modifier:
// command in the shortcut plus an additional shift gives "SHIFT+LOGO+space". With no modifier set
// the result is plain "space".
std::optional<QString> portalTrigger(Shortcut shortcut, uint32_t additionalModifiers) {
    if (isDoubleTap(shortcut)) return std::nullopt;
    const uint32_t mask = carbonModifiers(shortcut) | additionalModifiers;
    QStringList parts;
    if (mask & shortcut_modifiers::control) parts << QString::fromLatin1("CTRL");
    if (mask & shortcut_modifiers::option) parts << QString::fromLatin1("ALT");
    if (mask & shortcut_modifiers::shift) parts << QString::fromLatin1("SHIFT");
    if (mask & shortcut_modifiers::command) parts << QString::fromLatin1("LOGO");
    parts << QString::fromLatin1("space");
    return parts.join(QLatin1Char('+'));
}

GlobalShortcutsPortal::GlobalShortcutsPortal(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    registerTypes();
    bus_.connect(QString::fromLatin1(portal::kService), QString::fromLatin1(portal::kObjectPath),
                 QString::fromLatin1(kInterface), QString::fromLatin1("Activated"), this,
                 SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    bus_.connect(QString::fromLatin1(portal::kService), QString::fromLatin1(portal::kObjectPath),
                 QString::fromLatin1(kInterface), QString::fromLatin1("Deactivated"), this,
                 SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

GlobalShortcutsPortal::~GlobalShortcutsPortal() { dropSession(); }

// Resets everything that is valid only within one session. lastResult_ may stay, since bind()
// returns it only while session_ is set.
void GlobalShortcutsPortal::dropSession() {
    portal::closeSession(bus_, session_);
    session_.clear();
    bound_.clear();
    held_.clear();  // a closed session reports no releases
}

void GlobalShortcutsPortal::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                        const QVariantMap&) {
    // Only presses of our own session (another session of ours is closed when replaced).
    if (session_.isEmpty() || session.path() != session_) return;
    // Recorded before the signal goes out, so a handler that asks isShortcutHeld() already gets
    // true.
    held_.insert(id);
    emit activated(id);
}

void GlobalShortcutsPortal::onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                          const QVariantMap&) {
    if (session_.isEmpty() || session.path() != session_) return;
    held_.remove(id);
}

// Each call overwrites the previous time. The steady clock keeps the age right when the system's
// wall clock is changed.
void GlobalShortcutsPortal::noteUnfollowedPress() { unfollowedPress_ = std::chrono::steady_clock::now(); }

std::optional<std::chrono::steady_clock::duration> GlobalShortcutsPortal::sinceUnfollowedPress() const {
    if (!unfollowedPress_) return std::nullopt;
    return std::chrono::steady_clock::now() - *unfollowedPress_;
}

// Runs across several suspensions while using members, so the object must stay alive until it
// finishes, and calls must not overlap, because each one replaces session_ and bound_.
// PortalHotKeys meets both rules with its shared pointer and its binding_ flag.
QCoro::Task<GlobalShortcutsPortal::Result> GlobalShortcutsPortal::bind(std::vector<Binding> bindings) {
    // The session test is needed because bound_ is empty after dropSession(), and an empty list
    // would otherwise match it. The comparison depends on order: the same bindings in another
    // sequence are bound anew.
    if (!session_.isEmpty() && bindings == bound_) co_return lastResult_;

    // Checked before the old session is dropped, so the missing and tooOld answers leave an
    // existing session and its shortcuts in place.
    const auto version = co_await portal::interfaceVersion(bus_, QString::fromLatin1(kInterface));
    if (!version) co_return Result{Outcome::missing, QStringList()};
    if (*version < kMinimumVersion) co_return Result{Outcome::tooOld, QStringList()};

    dropSession();
    try {
        // Named first: a braced list inside co_await trips g++ 12.
        QVariantMap createOptions;
        createOptions.insert(QString::fromLatin1("session_handle_token"), portal::newHandleToken());
        const auto created = co_await portal::request(bus_, QString::fromLatin1(kInterface),
                                                      QString::fromLatin1("CreateSession"), QVariantList(),
                                                      std::move(createOptions));
        // A refusal by the user is told apart from a failure; a success without a session handle
        // counts as failed, as there would be nothing to bind to.
        if (created.code == portal::PortalResponse::cancelled) co_return Result{Outcome::cancelled, QStringList()};
        const QString session = created.results.value(QString::fromLatin1("session_handle")).toString();
        if (created.code != portal::PortalResponse::success || session.isEmpty()) co_return Result{Outcome::failed, QStringList()};
        // Stored before the second request, so that dropSession() can close the new session if
        // binding is refused or throws.
        session_ = session;

        QVariantList bindArguments;
        bindArguments << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(portalShortcuts(bindings))
                      << QString();
        const auto answer = co_await portal::request(bus_, QString::fromLatin1(kInterface),
                                                     QString::fromLatin1("BindShortcuts"), std::move(bindArguments),
                                                     QVariantMap());
        if (answer.code != portal::PortalResponse::success) {
            dropSession();
            co_return Result{answer.code == portal::PortalResponse::cancelled ? Outcome::cancelled : Outcome::failed, QStringList()};
        }
        // The outcome is bound as soon as the portal reports success. Without a readable
        // "shortcuts" list boundIds stays empty, so a caller has to compare the ids to learn
        // whether it got them all.
        Result result{Outcome::bound, QStringList()};
        const auto boundArgument = answer.results.value(QString::fromLatin1("shortcuts"));
        if (boundArgument.canConvert<QDBusArgument>()) {
            QList<PortalShortcut> bound;
            qvariant_cast<QDBusArgument>(boundArgument) >> bound;
            for (const auto& shortcut : bound) result.boundIds << shortcut.id;
        }
        // Remembered only on success: after a failure the same bindings are sent to the desktop
        // again instead of being answered from lastResult_.
        bound_ = std::move(bindings);
        lastResult_ = result;
        co_return result;
    } catch (const portal::PortalCallError&) {
        // Either request can throw; if it was the second, the session just created is closed here.
        dropSession();
        co_return Result{Outcome::failed, QStringList()};
    }
}

}  // namespace orvane
