/*
 * Starts a private accessibility bus and reads other programs' element trees from it over D-Bus.
 * The constructor launches the bus, asks the session bus for its address and connects; the other
 * methods then use that one connection with blocking calls or, for tree walks, with batches of
 * asynchronous ones. elements() gives a flat snapshot in tree order, which the free functions
 * search or print. Each element carries its service and path, and with these extents(), text() and
 * doAction() address the live object again. Failed calls in those queries end as empty results
 * rather than exceptions.
 */
#include "support/e2e/AccessibilityBus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <stdlib.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Applies to each call separately, not to a whole walk.
constexpr int kCallTimeoutMs = 10'000;
// AT-SPI's state bits.
constexpr uint32_t kStateShowing = 25;
// Both bits are below 32, so the first 32-bit word of the state answer is enough to test them.
constexpr uint32_t kStateVisible = 30;
// Elements at this depth are still reported but their children are not followed, so a tree that
// loops back on itself cannot keep a walk going for ever.
constexpr int kMaximumDepth = 64;
// Limits the children added in one walk. Each matching application in elements() gets a walk, and
// so a limit, of its own.
constexpr size_t kMaximumElements = 5000;
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

// QtDBus delivers replies on a thread of its own, which wants an application object.
void ensureApplication() {
    // An application made by the test is used as it is; a second one must not be created beside
    // it.
    if (QCoreApplication::instance()) return;
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does,
    // hence the statics.
    static int argc = 1;
    static char name[] = "orvane-e2e";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

}  // namespace

// Owns the named connection to the accessibility bus and turns D-Bus replies into plain values.
// The decoding helpers accept error replies and return an empty value for them, so callers need no
// check of their own. QtDBus keeps connections by name and hands back the existing one when a name
// is in use, so only one of these may exist at a time.
struct AccessibilityBus::Connection {
    QString name;
    // QDBusConnection has no default constructor; this is an unconnected placeholder until the
    // constructor body assigns the real one.
    QDBusConnection bus{QString()};

    explicit Connection(const QString& address) : name(QStringLiteral("orvane-e2e-a11y")) {
        bus = QDBusConnection::connectToBus(address, name);
        if (!bus.isConnected()) throw std::runtime_error("cannot connect to the accessibility bus " + address.toStdString());
    }
    ~Connection() {
        // Our handle is let go first, because QtDBus closes a connection only when no
        // QDBusConnection refers to it any more.
        bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name);
    }

    // Does not throw: a missing service, an unknown method or a timeout comes back as an error
    // message, which ok() rejects.
    QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                      const QList<QVariant>& arguments = {}) const {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, kCallTimeoutMs);
    }

    // Asking for at least one argument is what allows the callers to read arguments().at(0)
    // without a further check. A successful reply without arguments therefore counts as failed.
    static bool ok(const QDBusMessage& reply) {
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
    }

    // Sends the question and returns at once, so that walk() can have many under way together.
    QDBusPendingCall ask(const QString& service, const QString& path, const QString& interface,
                         const QString& method, const QList<QVariant>& arguments = {}) const {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return bus.asyncCall(message, kCallTimeoutMs);
    }

    // Decodes an array of (bus name, object path) pairs. A child carries its own bus name because
    // it may live in another process than its parent.
    static std::vector<std::pair<QString, QString>> children(const QDBusMessage& reply) {
        std::vector<std::pair<QString, QString>> result;
        if (!ok(reply)) return result;
        const QDBusArgument argument = reply.arguments().at(0).value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString childService;
            QDBusObjectPath childPath;
            argument.beginStructure();
            argument >> childService >> childPath;
            argument.endStructure();
            result.emplace_back(childService, childPath.path());
        }
        argument.endArray();
        return result;
    }

    std::vector<std::pair<QString, QString>> children(const QString& service, const QString& path) const {
        return children(call(service, path, kAccessible, QStringLiteral("GetChildren")));
    }

    static std::string property(const QDBusMessage& reply) {
        if (!ok(reply)) return {};
        // Properties.Get wraps its value in a D-Bus variant, so it is unwrapped twice: the
        // argument to QDBusVariant, then that to the value.
        return reply.arguments().at(0).value<QDBusVariant>().variant().toString().toStdString();
    }

    static uint32_t states(const QDBusMessage& reply) {
        // Without an answer no bit is set, so the element, and with it all below it, counts as
        // neither visible nor showing.
        if (!ok(reply)) return 0;
        const auto words = qdbus_cast<QList<uint>>(reply.arguments().at(0));
        return words.isEmpty() ? 0 : words.at(0);
    }

    // The elements below `roots` (each at depth 0), in tree order. An element counts as visible
    // or showing only when its ancestors do too. The questions about every element of one level
    // go out together and their answers are read after: on a loaded machine the program is
    // scheduled once for a level, not once for each question, and a walk takes seconds, not a
    // minute.
    void walk(const std::vector<std::pair<QString, QString>>& roots, std::vector<AccessibleElement>& out) const {
        // Nodes refer to their children by index, since pointers would dangle when the vector
        // grows.
        struct Node {
            QString service, path;
            AccessibleElement element;
            uint32_t state = 0;
            std::vector<size_t> children;
        };
        std::vector<Node> nodes;
        std::vector<size_t> level;
        // The roots take the indices from 0 to roots.size() - 1; the final loop relies on this.
        for (const auto& [service, path] : roots) {
            level.push_back(nodes.size());
            nodes.push_back({service, path, {}, 0, {}});
        }
        const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
        for (int depth = 0; !level.empty() && depth <= kMaximumDepth; ++depth) {
            struct Questions {
                QDBusPendingCall name, description, role, state, children;
            };
            // asked[i] belongs to level[i]; the reading loop depends on both having the same
            // order.
            std::vector<Questions> asked;
            asked.reserve(level.size());
            for (const size_t index : level) {
                const Node& node = nodes[index];
                asked.push_back({ask(node.service, node.path, properties, QStringLiteral("Get"),
                                     {kAccessible, QStringLiteral("Name")}),
                                 ask(node.service, node.path, properties, QStringLiteral("Get"),
                                     {kAccessible, QStringLiteral("Description")}),
                                 ask(node.service, node.path, kAccessible, QStringLiteral("GetRoleName")),
                                 ask(node.service, node.path, kAccessible, QStringLiteral("GetState")),
                                 ask(node.service, node.path, kAccessible, QStringLiteral("GetChildren"))});
            }
            std::vector<size_t> next;
            for (size_t i = 0; i < level.size(); ++i) {
                Questions& q = asked[i];
                // reply() does not wait, and gives an invalid message while a call is unfinished,
                // so all five must finish first.
                for (QDBusPendingCall* pending : {&q.name, &q.description, &q.role, &q.state, &q.children})
                    pending->waitForFinished();
                Node& node = nodes[level[i]];
                node.element.service = node.service.toStdString();
                node.element.path = node.path.toStdString();
                node.element.name = property(q.name.reply());
                node.element.description = property(q.description.reply());
                const QDBusMessage role = q.role.reply();
                node.element.role = ok(role) ? role.arguments().at(0).toString().toStdString() : std::string();
                node.state = states(q.state.reply());
                node.element.depth = depth;
                // The depth limit is checked after the element has been filled in, so only its
                // children are left out.
                if (depth == kMaximumDepth) continue;
                for (const auto& [childService, childPath] : children(q.children.reply())) {
                    if (nodes.size() >= kMaximumElements) break;
                    // The index is noted just before the node is appended: with two roots, the
                    // first child found gets index 2. The node is looked up afresh because the
                    // push_back below may move the vector and invalidate the reference taken
                    // above.
                    nodes[level[i]].children.push_back(nodes.size());
                    next.push_back(nodes.size());
                    nodes.push_back({childService, childPath, {}, 0, {}});
                }
            }
            level = std::move(next);
        }
        // The nodes were gathered level by level; this puts them in tree order, each parent
        // directly before its subtree. With roots A and B and a child C of A, they are stored as
        // A, B, C and come out as A, C, B. It is a std::function so that the lambda can call
        // itself.
        const std::function<void(size_t, bool, bool)> inOrder = [&](size_t index, bool parentVisible,
                                                                    bool parentShowing) {
            Node& node = nodes[index];
            // For example, a state word of 0x40000000 has only bit 30 and means visible but not
            // showing, while 0x42000000 also has bit 25 and means both. Under a hidden parent both
            // results are false whatever the word says.
            node.element.visible = parentVisible && (node.state & (1u << kStateVisible)) != 0;
            node.element.showing = parentShowing && node.element.visible && (node.state & (1u << kStateShowing)) != 0;
            const bool visible = node.element.visible, shown = node.element.showing;
            out.push_back(node.element);
            for (const size_t child : node.children) inOrder(child, visible, shown);
        };
        for (size_t i = 0; i < roots.size(); ++i) inOrder(i, true, true);
    }
};

// Returns only once the bus has answered with its address and the connection stands; otherwise it
// throws. The destructor does not run after a throw, so the failure paths below remove the runtime
// folder themselves.
AccessibilityBus::AccessibilityBus(const fs::path& log) {
    ensureApplication();
    const char* sessionAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!sessionAddress || !*sessionAddress) throw std::runtime_error("no session bus for the accessibility bus");
    std::string runtime = (fs::temp_directory_path() / "orvane-a11y-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so only after this call does it hold
    // the real folder name.
    if (!::mkdtemp(runtime.data())) throw std::runtime_error("cannot make a runtime folder for the accessibility bus");
    runtime_ = runtime;
    try {
        // The launcher gets the new folder as its runtime directory, so what it places there is
        // kept out of the user's own and goes away with the folder.
        launcher_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
            ChildProcess::Options{{"XDG_RUNTIME_DIR=" + runtime}, log, false});
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(runtime_, ignored);
        throw;
    }

    const QString sessionName = QStringLiteral("orvane-e2e-session");
    QString address;
    {
        QDBusConnection session = QDBusConnection::connectToBus(QString::fromUtf8(sessionAddress), sessionName);
        // The launcher takes its name once it has started the bus; no signal reaches us before
        // we are connected, so look again until it is there.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // Gives up early when the launcher has exited or the session connection is lost. The
        // deadline is only checked between calls, so a call begun just before 30 seconds can
        // stretch the wait by its own 10.
        while (session.isConnected() && address.isEmpty() && std::chrono::steady_clock::now() < deadline &&
               launcher_->running()) {
            const QDBusMessage reply = session.call(
                QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                               QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                QDBus::Block, kCallTimeoutMs);
            if (Connection::ok(reply)) address = reply.arguments().at(0).toString();
            else std::this_thread::sleep_for(50ms);
        }
    }
    // Comes after the inner block so that the session handle is already destroyed and the
    // connection can really close.
    QDBusConnection::disconnectFromBus(sessionName);
    if (address.isEmpty()) {
        launcher_->stop();
        std::error_code ignored;
        fs::remove_all(runtime_, ignored);
        throw std::runtime_error("the accessibility bus did not come up");
    }
    connection_ = std::make_unique<Connection>(address);
}

AccessibilityBus::~AccessibilityBus() {
    // Our connection is closed before the bus it depends on is stopped.
    connection_.reset();
    // The launcher ends the bus and the registry it started.
    if (launcher_) launcher_->stop(10s);
    std::error_code ignored;
    if (!runtime_.empty()) fs::remove_all(runtime_, ignored);
}

// The registry's root lists the applications on the bus. Those of the given process are walked
// from their children, so its windows are at depth 0 and the application object itself is not in
// the result. An unknown process gives an empty list.
std::vector<AccessibleElement> AccessibilityBus::elements(pid_t pid) const {
    std::vector<AccessibleElement> result;
    const auto& c = *connection_;
    for (const auto& [service, path] : c.children(kRegistry, kRootPath)) {
        // The bus daemon is asked who owns the name, rather than the application itself. An
        // application that has left since the listing yields an error and is skipped.
        const QDBusMessage owner =
            c.call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"), {service});
        if (!Connection::ok(owner) || owner.arguments().at(0).toUInt() != static_cast<uint>(pid)) continue;
        c.walk(c.children(service, path), result);
    }
    return result;
}

std::optional<ScreenRect> AccessibilityBus::extents(const AccessibleElement& element) const {
    // Coordinate type 0 means screen coordinates in AT-SPI. It is passed as uint because D-Bus
    // calls are typed, and a plain 0 would go out as a signed integer.
    const QDBusMessage reply = connection_->call(QString::fromStdString(element.service),
                                                 QString::fromStdString(element.path),
                                                 QStringLiteral("org.a11y.atspi.Component"),
                                                 QStringLiteral("GetExtents"), {QVariant::fromValue(uint(0))});
    if (!Connection::ok(reply)) return std::nullopt;
    const QDBusArgument argument = reply.arguments().at(0).value<QDBusArgument>();
    ScreenRect rect;
    argument.beginStructure();
    argument >> rect.x >> rect.y >> rect.width >> rect.height;
    argument.endStructure();
    // An element without an area has no place to click, so a returned rectangle is at least 1 by
    // 1.
    if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
    return rect;
}

std::optional<std::string> AccessibilityBus::text(const AccessibleElement& element) const {
    // In AT-SPI an end offset of -1 means up to the end of the text. An empty field gives an empty
    // string, whereas nullopt means that the call failed, for instance because the element has no
    // text interface.
    const QDBusMessage reply = connection_->call(QString::fromStdString(element.service),
                                                 QString::fromStdString(element.path), QStringLiteral("org.a11y.atspi.Text"),
                                                 QStringLiteral("GetText"), {0, -1});
    if (!Connection::ok(reply)) return std::nullopt;
    return reply.arguments().at(0).toString().toStdString();
}

// Actions are invoked by index, so the names are tried in turn, ignoring case. Looking for "press"
// among "SetFocus" and "Press" skips index 0 and invokes index 1. An error or an empty name is
// taken as the end of the list, and the bound of 32 stops the search if an element names every
// index.
bool AccessibilityBus::doAction(const AccessibleElement& element, const std::string& action) const {
    const QString service = QString::fromStdString(element.service), path = QString::fromStdString(element.path);
    const QString actions = QStringLiteral("org.a11y.atspi.Action");
    for (int i = 0; i < 32; ++i) {
        const QDBusMessage name = connection_->call(service, path, actions, QStringLiteral("GetName"), {i});
        if (!Connection::ok(name) || name.arguments().at(0).toString().isEmpty()) return false;
        if (name.arguments().at(0).toString().compare(QString::fromStdString(action), Qt::CaseInsensitive) != 0) continue;
        const QDBusMessage done = connection_->call(service, path, actions, QStringLiteral("DoAction"), {i});
        return Connection::ok(done) && done.arguments().at(0).toBool();
    }
    return false;
}

// Returns the first match in tree order, so of several elements with the same name the earliest
// wins. An empty role accepts any role.
std::optional<AccessibleElement> findShowing(const std::vector<AccessibleElement>& elements, const std::string& name,
                                             const std::string& role) {
    for (const auto& element : elements)
        if (element.showing && element.name == name && (role.empty() || element.role == role)) return element;
    return std::nullopt;
}

// As with findShowing, case matters; an empty prefix matches each showing element of the role.
std::optional<AccessibleElement> findShowingStartingWith(const std::vector<AccessibleElement>& elements,
                                                         const std::string& prefix, const std::string& role) {
    for (const auto& element : elements)
        if (element.showing && element.name.starts_with(prefix) && (role.empty() || element.role == role))
            return element;
    return std::nullopt;
}

// Prints one line per showing element, indented by two spaces a level, so depth 2 gets four. In a
// list from elements(), a showing element's ancestors are showing too, so the indentation never
// skips a level.
std::string describe(const std::vector<AccessibleElement>& elements) {
    std::ostringstream text;
    for (const auto& element : elements)
        if (element.showing)
            text << std::string(static_cast<size_t>(element.depth) * 2, ' ') << element.role << " \"" << element.name
                 << "\"" << (element.description.empty() ? "" : " (" + element.description + ")") << "\n";
    return text.str();
}

}  // namespace orvane::testing
