/*
 * Plays the desktop side of the XDG portals on a bus, so that code which binds global shortcuts,
 * sends keys, saves files or reads settings meets scripted answers. One virtual object lives on a
 * thread of its own, where a single dispatcher records each method call and passes it to the
 * handler of its interface. Handlers that stand for a user's decision reply with a request path
 * and then signal the outcome on it. The test's thread copies recorded state under the object's
 * mutex, or runs work on the object's thread and blocks until it is done.
 */
#include "support/portal/StandInPortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <QUrl>

#include <set>
#include <utility>
#include <vector>
#include <stdexcept>

namespace orvane::testing {

namespace {

// One element of the shortcut list in BindShortcuts, used both to read the request and to echo it
// in the response.
struct StandInShortcut {
    QString id;
    QVariantMap options;
};

}  // namespace
}  // namespace orvane::testing

// The macro has to stand at global scope and ahead of the first use of the type in a QVariant, so
// the namespace is closed and reopened around it.
Q_DECLARE_METATYPE(orvane::testing::StandInShortcut)

namespace orvane::testing {
namespace {

// The order of the fields is the wire format, (sa{sv}), and has to match the reading operator
// below.
QDBusArgument& operator<<(QDBusArgument& argument, const StandInShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.options;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StandInShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.options;
    argument.endStructure();
    return argument;
}

const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
constexpr int kControlL = 0xffe3;
// The lower-case letter: a client that sent 0x56, the capital, would have its key recorded but no
// chord.
constexpr int kLetterV = 0x76;

// Turns a unique bus name into the form portal paths use: ":1.42" becomes "1_42". A client can
// work out the same path and subscribe to it before it makes the call.
QString senderPart(const QDBusMessage& message) {
    QString sender = message.service();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// Xlib is kept to the end of the file: its macros collide with Qt's names.
void* openDisplay();
void closeDisplay(void* display);
void typeKeysym(void* display, int keysym, bool pressed);

// The X keysyms of the trigger parts the user may hold.
int keysymOfTriggerPart(const QString& part) {
    if (part == QStringLiteral("CTRL")) return 0xffe3;
    if (part == QStringLiteral("ALT")) return 0xffe9;
    if (part == QStringLiteral("SHIFT")) return 0xffe1;
    if (part == QStringLiteral("LOGO")) return 0xffeb;
    // Zero tells the caller that the part is no modifier and should be skipped.
    return 0;
}

}  // namespace

// start(), stop() and the message handler run on the portal's thread, while the test's thread
// reads the recorded members directly, holding `mutex_`.
class StandInPortal::Object final : public QDBusVirtualObject {
public:
    Object(QString address, StandInPortalOptions options)
        : address_(std::move(address)), options_(options) {}

    void start() {
        // QtDBus can marshal these types only once they are registered, so this comes before the
        // connection can deliver a call.
        qDBusRegisterMetaType<StandInShortcut>();
        qDBusRegisterMetaType<QList<StandInShortcut>>();
        qDBusRegisterMetaType<QMap<QString, QVariantMap>>();
        bus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address_, QStringLiteral("orvane-stand-in-portal")));
        if (!bus_->isConnected()) throw std::runtime_error("stand-in portal: no bus");
        // With SubPath this one object also receives calls to the session paths below it, such as
        // Close on ".../session/1_42/token".
        if (!bus_->registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                         QDBusConnection::SubPath))
            throw std::runtime_error("stand-in portal: cannot register the object");
        if (!bus_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")))
            throw std::runtime_error("stand-in portal: cannot take the name");
        // The display is opened only when keys are to be typed for real; otherwise `display_`
        // stays null and the key events are just recorded.
        if (options_.typeIntoDisplay && !(display_ = openDisplay()))
            throw std::runtime_error("stand-in portal: no X display");
    }

    // Needs a start() that succeeded, since `bus_` is used unchecked. UnregisterTree matches the
    // SubPath registration, and the handle is dropped before the disconnect so that the connection
    // can really close.
    void stop() {
        if (display_) closeDisplay(display_);
        display_ = nullptr;
        bus_->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        bus_->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"), QDBusConnection::UnregisterTree);
        bus_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("orvane-stand-in-portal"));
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.type() != QDBusMessage::MethodCallMessage || !bus_) return false;
        const QString interface = message.interface();
        const QString method = message.member();
        {
            std::lock_guard lock(mutex_);
            // Portal calls are kept in short form, such as "GlobalShortcuts.BindShortcuts", while
            // a property read keeps its full interface name because the prefix does not occur in
            // it. Recording comes before any check, so refused calls are listed too.
            calls_ << QString(interface).remove(QStringLiteral("org.freedesktop.portal.")) + QLatin1Char('.') + method;
        }
        if (interface == kProperties && method == QStringLiteral("Get")) return property(message);
        if (interface == kSession && method == QStringLiteral("Close")) {
            std::lock_guard lock(mutex_);
            // The session is named by the path the call was sent to, not by an argument. Closing
            // an unknown one changes nothing and is still answered.
            sessions_.erase(message.path());
            bus_->send(message.createReply());
            return true;
        }
        // A portal switched off in the options falls through to the unknown-interface error below,
        // as if the desktop did not offer it.
        if (interface == kGlobalShortcuts && options_.globalShortcuts) return globalShortcuts(message);
        if (interface == kRemoteDesktop && options_.remoteDesktop) return remoteDesktop(message);
        if (interface == kSettings) return settings(message);
        if (interface == kFileChooser && options_.fileChooser && method == QStringLiteral("SaveFile")) {
            {
                std::lock_guard lock(mutex_);
                proposedFileName_ = qdbus_cast<QVariantMap>(message.arguments().constLast())
                                        .value(QStringLiteral("current_name"))
                                        .toString();
            }
            if (options_.chosenFile)
                respond(message, 0,
                        {{QStringLiteral("uris"),
                          QStringList{QUrl::fromLocalFile(QString::fromStdString(*options_.chosenFile)).toString()}}});
            else
                respond(message, 1, {});
            return true;
        }
        bus_->send(message.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("no such interface")));
        return true;
    }

    // An empty `session` means the one created last. The caller must not hold `mutex_`, because
    // looking that session up locks it.
    void shortcutSignal(const char* name, const QString& id, QString session) {
        if (session.isEmpty()) session = lastShortcutsSession();
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"), kGlobalShortcuts,
                                                 QLatin1String(name));
        // The timestamp is a plain counter, 1 for the first signal and one more for each that
        // follows, so the order of signals can be told from it.
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(++timestamp_) << QVariantMap{};
        bus_->send(signal);
    }

    // The modifiers of the trigger the desktop bound for `id`, as the user holds them.
    void holdModifiersOf(const QString& id, bool down) {
        std::lock_guard lock(mutex_);
        for (const QString& binding : triggers_) {
            // The "=" is part of the match, so the id "talk" does not pick up a binding of
            // "talk2".
            if (!binding.startsWith(id + QLatin1Char('='))) continue;
            // For the id "talk" and the binding "talk=CTRL+ALT+space", the text after the "="
            // splits into CTRL, ALT and space, and the first two become held.
            for (const QString& part : binding.mid(id.size() + 1).split(QLatin1Char('+'))) {
                // Another plain key, such as a letter, would enter the set but have no effect,
                // since both the chord and the typing look only for the four modifiers.
                if (part == QStringLiteral("space")) continue;
                if (down)
                    userHeld_.insert(part);
                else
                    userHeld_.erase(part);
            }
        }
    }

    void changeSetting(const QString& nameSpace, const QString& key, const QVariant& value) {
        {
            std::lock_guard lock(mutex_);
            // Stored before the signal goes out, so a client that answers the signal with a read
            // gets the new value.
            options_.settings[nameSpace][key] = value;
        }
        auto signal = QDBusMessage::createSignal(kPortalPath, kSettings, QStringLiteral("SettingChanged"));
        // The signal's last argument has the D-Bus type variant; without the wrapper the value
        // would be sent as its own bare type.
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        bus_->send(signal);
    }

    // Needs an earlier RemoteDesktop session, whose path is the signal's object path. The session
    // is forgotten first, so a key sent after the signal is refused.
    void closeRemoteDesktopSession() {
        QString session;
        {
            std::lock_guard lock(mutex_);
            session = lastRemoteSession_;
            sessions_.erase(session);
        }
        auto signal = QDBusMessage::createSignal(session, kSession, QStringLiteral("Closed"));
        signal << QVariantMap{};
        bus_->send(signal);
    }

    QString lastShortcutsSession() const {
        std::lock_guard lock(mutex_);
        return lastShortcutsSession_;
    }

    // Guards the recorded lists, the sessions and the settings. It is not recursive, so a method
    // that locks it must not be called while it is held.
    mutable std::mutex mutex_;
    QStringList calls_;
    QString proposedFileName_;
    // Each event is a sign and a hexadecimal keysym, "+0x76" for a press and "-0x76" for the
    // release.
    QStringList keys_;
    QStringList received_;
    // Entries read "id=trigger" and are replaced by each BindShortcuts; holdModifiersOf() parses
    // them again.
    QStringList triggers_;
    // What the user holds is kept apart from what the client presses through the portal, so that
    // releasing one leaves the other down.
    std::set<QString> userHeld_;
    std::set<QString> keyboardHeld_;
    std::set<QString> sessions_;

private:
    bool property(const QDBusMessage& message) {
        const auto arguments = message.arguments();
        const QString interface = arguments.value(0).toString();
        const QString name = arguments.value(1).toString();
        QVariant value;
        if (interface == kGlobalShortcuts && options_.globalShortcuts && name == QStringLiteral("version"))
            value = options_.globalShortcutsVersion;
        if (interface == kRemoteDesktop && options_.remoteDesktop) {
            if (name == QStringLiteral("version")) value = options_.remoteDesktopVersion;
            if (name == QStringLiteral("AvailableDeviceTypes")) value = options_.availableDeviceTypes;
        }
        // A value that is still invalid covers an unknown name, missing arguments and a portal
        // that is switched off.
        if (!value.isValid()) {
            bus_->send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such property")));
            return true;
        }
        bus_->send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
        return true;
    }

    // Answers the call with a request path, then the request's Response.
    void respond(const QDBusMessage& message, uint code, const QVariantMap& results) {
        // The options come last in each call answered this way. With the token "t1" from ":1.42"
        // the request path ends in "request/1_42/t1".
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().constLast());
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(senderPart(message), token);
        // The reply goes first, so the client knows the request path by the time the Response
        // arrives on it.
        bus_->send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        auto signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                 QStringLiteral("Response"));
        signal << code << results;
        bus_->send(signal);
    }

    // Serves both portals, so openSessions() counts their sessions together. A token repeated by
    // the same sender gives the same path, which the set holds once.
    QString newSession(const QDBusMessage& message) {
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().constLast());
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                                 .arg(senderPart(message), options.value(QStringLiteral("session_handle_token")).toString());
        std::lock_guard lock(mutex_);
        sessions_.insert(path);
        return path;
    }

    // An argument that is not an object path converts to an empty path, which is not among the
    // sessions, so the call is refused.
    bool knownSession(const QVariant& argument) const {
        std::lock_guard lock(mutex_);
        return sessions_.count(qvariant_cast<QDBusObjectPath>(argument).path()) > 0;
    }

    bool globalShortcuts(const QDBusMessage& message) {
        const QString method = message.member();
        const auto arguments = message.arguments();
        if (method == QStringLiteral("CreateSession")) {
            const QString session = newSession(message);
            {
                std::lock_guard lock(mutex_);
                // Remembered before the response is sent, so a test can name no session as soon as
                // the client has its answer.
                lastShortcutsSession_ = session;
            }
            // The handle goes out as a plain string here, although later calls pass it back as an
            // object path.
            respond(message, 0, {{QStringLiteral("session_handle"), session}});
            return true;
        }
        if (method == QStringLiteral("BindShortcuts") && arguments.size() == 4 && knownSession(arguments[0])) {
            QList<StandInShortcut> asked;
            // The list is still marshalled at this point; the reading operator above unpacks each
            // element.
            qvariant_cast<QDBusArgument>(arguments[1]) >> asked;
            {
                std::lock_guard lock(mutex_);
                // Recorded whatever the user's answer, so a test can see what was asked for even
                // when it is declined. The id "talk" with the preferred trigger "CTRL+space" gives
                // "talk=CTRL+space".
                triggers_.clear();
                for (const auto& shortcut : asked)
                    triggers_ << shortcut.id + QLatin1Char('=') +
                                     shortcut.options.value(QStringLiteral("preferred_trigger")).toString();
            }
            QVariantMap results;
            // Only an accepted request carries the shortcuts, which are echoed just as they were
            // asked for.
            if (options_.userAnswer == 0) results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(asked));
            respond(message, options_.userAnswer, results);
            return true;
        }
        bus_->send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("bad call")));
        return true;
    }

    // ReadAll answers a{sa{sv}} for the namespaces asked; Read answers one value in a variant.
    bool settings(const QDBusMessage& message) {
        const auto arguments = message.arguments();
        std::lock_guard lock(mutex_);
        if (message.member() == QStringLiteral("ReadAll") && arguments.size() == 1) {
            QMap<QString, QVariantMap> answer;
            // Names have to match exactly. A namespace without settings is left out of the answer
            // and causes no error.
            for (const QString& nameSpace : arguments[0].toStringList())
                if (options_.settings.contains(nameSpace)) answer[nameSpace] = options_.settings[nameSpace];
            bus_->send(message.createReply(QVariant::fromValue(answer)));
            return true;
        }
        if (message.member() == QStringLiteral("Read") && arguments.size() == 2) {
            // constFind leaves the map alone, where the index operator would add an empty group
            // for an unknown name.
            const auto group = options_.settings.constFind(arguments[0].toString());
            if (group != options_.settings.constEnd() && group->contains(arguments[1].toString())) {
                bus_->send(message.createReply(QVariant::fromValue(QDBusVariant(group->value(arguments[1].toString())))));
                return true;
            }
            bus_->send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                QStringLiteral("no such setting")));
            return true;
        }
        bus_->send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("bad call")));
        return true;
    }

    bool remoteDesktop(const QDBusMessage& message) {
        const QString method = message.member();
        const auto arguments = message.arguments();
        if (method == QStringLiteral("CreateSession")) {
            const QString session = newSession(message);
            {
                std::lock_guard lock(mutex_);
                lastRemoteSession_ = session;
            }
            respond(message, 0, {{QStringLiteral("session_handle"), session}});
            return true;
        }
        if (method == QStringLiteral("SelectDevices") && arguments.size() == 2 && knownSession(arguments[0])) {
            respond(message, 0, {});
            return true;
        }
        if (method == QStringLiteral("Start") && arguments.size() == 3 && knownSession(arguments[0])) {
            QVariantMap results;
            // The granted devices are reported only when the scripted user agrees; any other
            // answer goes out with empty results.
            if (options_.userAnswer == 0) results.insert(QStringLiteral("devices"), options_.startedDevices);
            respond(message, options_.userAnswer, results);
            return true;
        }
        if (method == QStringLiteral("NotifyKeyboardKeysym") && arguments.size() == 4 && knownSession(arguments[0])) {
            {
                std::lock_guard lock(mutex_);
                const int keysym = arguments[2].toInt();
                const bool pressed = arguments[3].toUInt() != 0;
                keys_ << QStringLiteral("%1%2")
                             .arg(pressed ? QLatin1Char('+') : QLatin1Char('-'))
                             .arg(QStringLiteral("0x") + QString::number(keysym, 16));
                // Control is the one modifier followed on the portal's keyboard. Others the client
                // sends appear in `keys_` but not in a chord.
                if (keysym == kControlL) {
                    if (pressed)
                        keyboardHeld_.insert(QStringLiteral("CTRL"));
                    else
                        keyboardHeld_.erase(QStringLiteral("CTRL"));
                }
                // A chord is taken at the press of V, so what counts is what is held at that
                // moment.
                if (keysym == kLetterV && pressed) {
                    // The desktop merges both keyboards into one state, as the window sees it.
                    std::set<QString> down = userHeld_;
                    down.insert(keyboardHeld_.begin(), keyboardHeld_.end());
                    // If the user still holds ALT while the client sends Control and V, this gives
                    // "Ctrl+Alt+V" and not the plain paste "Ctrl+V". The names follow a fixed
                    // order, whatever order the keys went down in.
                    QStringList chord;
                    for (const auto& [part, name] : {std::pair{"CTRL", "Ctrl"}, std::pair{"ALT", "Alt"},
                                                     std::pair{"SHIFT", "Shift"}, std::pair{"LOGO", "Super"}})
                        if (down.count(QLatin1String(part))) chord << QLatin1String(name);
                    chord << QStringLiteral("V");
                    received_ << chord.join(QLatin1Char('+'));
                }
            }
            // Called after the lock is released, because type() takes the same mutex and would
            // otherwise block forever. The reply follows the typing, so an answered client knows
            // the event has been handed to X.
            if (display_) type(arguments[2].toInt(), arguments[3].toUInt() != 0);
            bus_->send(message.createReply());
            return true;
        }
        bus_->send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("bad call")));
        return true;
    }

    // Keys the user holds go down on the display with the V and come up after it.
    void type(int keysym, bool pressed) {
        if (keysym == kLetterV && pressed) {
            // The modifiers are copied here, so the ones released after the V are exactly those
            // pressed before it, even if the user lets go in between.
            std::lock_guard lock(mutex_);
            for (const QString& part : userHeld_)
                if (const int modifier = keysymOfTriggerPart(part)) typedHeld_.push_back(modifier);
            for (const int modifier : typedHeld_) typeKeysym(display_, modifier, true);
        }
        // With ALT held by the user the display sees ALT down, V down, V up, ALT up. Any other key
        // passes through alone.
        typeKeysym(display_, keysym, pressed);
        if (keysym == kLetterV && !pressed) {
            for (const int modifier : typedHeld_) typeKeysym(display_, modifier, false);
            typedHeld_.clear();
        }
    }

    QString address_;
    StandInPortalOptions options_;
    void* display_ = nullptr;
    std::vector<int> typedHeld_;
    std::unique_ptr<QDBusConnection> bus_;
    QString lastShortcutsSession_;
    QString lastRemoteSession_;
    qulonglong timestamp_ = 0;
};

StandInPortal::StandInPortal(const std::string& busAddress, StandInPortalOptions options) {
    // Created without a parent, since Qt refuses to move an object that has one to another thread.
    object_ = new Object(QString::fromStdString(busAddress), options);
    object_->moveToThread(&thread_);
    thread_.start();
    std::exception_ptr failure;
    // Blocking makes the portal ready for clients when the constructor returns, and keeps
    // `failure`, captured by reference, alive while the other thread writes it.
    QMetaObject::invokeMethod(
        object_,
        [&] {
            // An exception must not escape into the thread's event loop, so it is carried back and
            // thrown again on the caller's thread.
            try {
                object_->start();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    // The destructor does not run when a constructor throws, so the thread is ended here;
    // destroying a QThread that still runs would abort the process.
    if (failure) {
        thread_.quit();
        thread_.wait();
        delete object_;
        std::rethrow_exception(failure);
    }
}

StandInPortal::~StandInPortal() {
    // This has to come before quit(): without an event loop nothing would run the queued call, and
    // the wait would never end. The object is deleted only after the thread has finished, when no
    // handler can be using it.
    QMetaObject::invokeMethod(object_, [this] { object_->stop(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete object_;
}

// Returns a copy taken under the lock, as the other readers do, because the portal's thread may
// add to the list at any time.
QStringList StandInPortal::calls() const {
    std::lock_guard lock(object_->mutex_);
    return object_->calls_;
}

QStringList StandInPortal::keys() const {
    std::lock_guard lock(object_->mutex_);
    return object_->keys_;
}

QStringList StandInPortal::requestedTriggers() const {
    std::lock_guard lock(object_->mutex_);
    return object_->triggers_;
}

int StandInPortal::openSessions() const {
    std::lock_guard lock(object_->mutex_);
    return static_cast<int>(object_->sessions_.size());
}

// No lock here, since the object's method takes it itself.
QString StandInPortal::lastGlobalShortcutsSession() const { return object_->lastShortcutsSession(); }

QString StandInPortal::proposedFileName() const {
    std::lock_guard lock(object_->mutex_);
    return object_->proposedFileName_;
}

// Sends a press and its release back to back without marking any modifier as held, unlike
// pressAndHold().
void StandInPortal::activate(const QString& shortcutId, const QString& session) {
    QMetaObject::invokeMethod(
        object_,
        [this, shortcutId, session] {
            object_->shortcutSignal("Activated", shortcutId, session);
            object_->shortcutSignal("Deactivated", shortcutId, session);
        },
        Qt::BlockingQueuedConnection);
}

// The modifiers go down before the signal, so a paste the client makes in answer to it already
// meets them. The shortcut must have been bound, or nothing is held.
void StandInPortal::pressAndHold(const QString& shortcutId) {
    QMetaObject::invokeMethod(
        object_,
        [this, shortcutId] {
            object_->holdModifiersOf(shortcutId, true);
            object_->shortcutSignal("Activated", shortcutId, {});
        },
        Qt::BlockingQueuedConnection);
}

// The modifiers come up before the signal, so a paste made on release is no longer mixed with
// them.
void StandInPortal::letGo(const QString& shortcutId) {
    QMetaObject::invokeMethod(
        object_,
        [this, shortcutId] {
            object_->holdModifiersOf(shortcutId, false);
            object_->shortcutSignal("Deactivated", shortcutId, {});
        },
        Qt::BlockingQueuedConnection);
}

QStringList StandInPortal::keystrokesReceived() const {
    std::lock_guard lock(object_->mutex_);
    return object_->received_;
}

void StandInPortal::changeSetting(const QString& nameSpace, const QString& key, const QVariant& value) {
    QMetaObject::invokeMethod(object_, [this, nameSpace, key, value] { object_->changeSetting(nameSpace, key, value); },
                              Qt::BlockingQueuedConnection);
}

void StandInPortal::closeRemoteDesktopSessionFromDesktop() {
    QMetaObject::invokeMethod(object_, [this] { object_->closeRemoteDesktopSession(); }, Qt::BlockingQueuedConnection);
}

}  // namespace orvane::testing

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvane::testing {
namespace {

// A null name makes Xlib use the DISPLAY environment variable.
void* openDisplay() { return XOpenDisplay(nullptr); }

void closeDisplay(void* display) { XCloseDisplay(static_cast<Display*>(display)); }

void typeKeysym(void* display, int keysym, bool pressed) {
    auto* x11 = static_cast<Display*>(display);
    const KeyCode code = XKeysymToKeycode(x11, static_cast<KeySym>(keysym));
    // XTest works with key codes, so a keysym that the current keyboard mapping lacks types
    // nothing.
    if (code == 0) return;
    XTestFakeKeyEvent(x11, code, pressed ? True : False, CurrentTime);
    // Xlib buffers its requests; without the flush the event could stay in this process.
    XFlush(x11);
}

}  // namespace
}  // namespace orvane::testing
