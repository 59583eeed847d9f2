// A D-Bus tray as the common desktops run one, with no XEmbed tray: it owns
// org.kde.StatusNotifierWatcher on the session bus, registers a host of its own with it (so
// IsStatusNotifierHostRegistered is true and StatusNotifierHostRegistered is announced), keeps
// the items programs register and forgets them when their name leaves the bus. Its panel is a
// strip across the top of the screen: a dock window that takes no focus, as a desktop's top bar.
// A left click on the strip calls Activate(x, y) on each item, a right click ContextMenu(x, y),
// after the button comes up, with the click's screen coordinates (as one desktop does) or with
// the point set by the line "report-at X Y" on standard input (as a desktop that reports where
// its popups go does); "report-click" goes back to the click's coordinates. Like those hosts it
// tells the item nothing about where its icon is.
//
// Like a host it shows each item's icon (its largest IconPixmap, scaled to 22 pixels, fetched
// again on NewIcon) in the panel, the first one in the slot at 160 pixels from the right end.
//
// Prints "ready" once its host is registered, "item SERVICE" for each item registered, "icon"
// each time it drew an icon and "activate X Y" / "context X Y" for each call made.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QImage>
#include <QPainter>
#include <QSocketNotifier>

#include <cstdio>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <tuple>
#include <optional>
#include <string>
#include <utility>

// Xlib last: its macros collide with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int kPanelHeight = 28;
constexpr unsigned kPanelColour = 0x202124;
constexpr int kIconSize = 22;
constexpr int kIconSlotFromRight = 160;

const char* const kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>)";

void say(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

// An item as registered: its bus name and object path.
struct Item {
    QString service;
    QString path;
    QString id() const { return service + path; }
};

class Watcher final : public QDBusVirtualObject {
public:
    explicit Watcher(QDBusConnection bus) : bus_(std::move(bus)), names_(QString(), bus_) {
        names_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        QObject::connect(&names_, &QDBusServiceWatcher::serviceUnregistered, &names_,
                         [this](const QString& name) { forget(name); });
    }

    const QList<Item>& items() const { return items_; }
    std::function<void(const Item&)> onItem;

    QString introspect(const QString&) const override { return QString::fromLatin1(kIntrospection); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QVariantList args = message.arguments();
        if (message.interface() == kProperties && member == QLatin1String("Get") && args.size() == 2) {
            const QVariantMap all = properties();
            if (!all.contains(args[1].toString())) return false;
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(args[1].toString())))));
            return true;
        }
        if (message.interface() == kProperties && member == QLatin1String("GetAll")) {
            connection.send(message.createReply(properties()));
            return true;
        }
        if (member == QLatin1String("Introspect")) {
            connection.send(message.createReply(QString::fromLatin1(kIntrospection)));
            return true;
        }
        if (member == QLatin1String("RegisterStatusNotifierHost") && args.size() == 1) {
            hostRegistered_ = true;
            names_.addWatchedService(args[0].toString());
            connection.send(message.createReply());
            emitSignal(QStringLiteral("StatusNotifierHostRegistered"), {});
            return true;
        }
        if (member == QLatin1String("RegisterStatusNotifierItem") && args.size() == 1) {
            // A name, or an object path on the caller's connection.
            const QString given = args[0].toString();
            Item item = given.startsWith(QLatin1Char('/')) ? Item{message.service(), given}
                                                           : Item{given, QStringLiteral("/StatusNotifierItem")};
            // Forgotten when that name leaves the bus (the program quits or drops its icon).
            names_.addWatchedService(item.service);
            bool known = false;
            for (const Item& i : items_) known = known || i.id() == item.id();
            if (!known) items_.append(item);
            connection.send(message.createReply());
            emitSignal(QStringLiteral("StatusNotifierItemRegistered"), {item.id()});
            say(QStringLiteral("item ") + item.service);
            if (onItem) onItem(item);
            return true;
        }
        return false;
    }

private:
    QVariantMap properties() const {
        QStringList ids;
        for (const Item& item : items_) ids << item.id();
        return {{QStringLiteral("RegisteredStatusNotifierItems"), ids},
                {QStringLiteral("IsStatusNotifierHostRegistered"), hostRegistered_},
                {QStringLiteral("ProtocolVersion"), 0}};
    }

    void emitSignal(const QString& name, const QVariantList& args) {
        QDBusMessage signal = QDBusMessage::createSignal(kWatcherPath, kWatcherService, name);
        signal.setArguments(args);
        bus_.send(signal);
    }

    void forget(const QString& name) {
        for (qsizetype i = items_.size() - 1; i >= 0; --i) {
            if (items_[i].service != name) continue;
            const QString id = items_[i].id();
            items_.removeAt(i);
            emitSignal(QStringLiteral("StatusNotifierItemUnregistered"), {id});
        }
    }

    QDBusConnection bus_;
    QDBusServiceWatcher names_;
    QList<Item> items_;
    bool hostRegistered_ = false;
};

// The host's panel: a dock window across the top of the screen that never takes the focus.
class Panel {
public:
    Panel() : display_(XOpenDisplay(nullptr)) {
        if (!display_) throw std::runtime_error("no X display");
        const int screen = DefaultScreen(display_);
        const int width = DisplayWidth(display_, screen);
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, unsigned(width), kPanelHeight, 0, 0,
                                      kPanelColour);
        slot_ = width - kIconSlotFromRight;
        const Atom type = atom("_NET_WM_WINDOW_TYPE");
        const Atom dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        XChangeProperty(display_, window_, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
        const long strut[12] = {0, 0, kPanelHeight, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
        XChangeProperty(display_, window_, atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(strut), 12);
        // Where it is asked to be: the window manager places others as it likes.
        XSizeHints place{};
        place.flags = USPosition | PPosition;
        XSetWMNormalHints(display_, window_, &place);
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = False;
        XSetWMHints(display_, window_, &hints);
        XSelectInput(display_, window_, ButtonPressMask | ButtonReleaseMask | ExposureMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~Panel() { XCloseDisplay(display_); }

    int fd() const { return ConnectionNumber(display_); }
    // Events already read from the connection and waiting in Xlib's queue.
    bool eventsQueued() const { return XEventsQueued(display_, QueuedAlready) > 0; }

    // Button releases on the panel: button and screen coordinates.
    template <typename OnRelease>
    void read(OnRelease onRelease) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ButtonRelease) onRelease(event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root);
            if (event.type == Expose && event.xexpose.count == 0) draw();
        }
    }

    // Shows `icon` in the slot, scaled smoothly onto the panel's colour as a tray does.
    void show(const QImage& icon) {
        icon_ = QImage(kIconSize, kIconSize, QImage::Format_RGB32);
        icon_.fill(QColor::fromRgb(kPanelColour));
        QPainter painter(&icon_);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, kIconSize, kIconSize), icon);
        painter.end();
        draw();
    }

    void draw() {
        if (icon_.isNull()) return;
        const int screen = DefaultScreen(display_);
        // The X image borrows the pixels: 32-bit words of 0x00RRGGBB, as a 24-bit TrueColor screen takes them.
        XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), unsigned(DefaultDepth(display_, screen)),
                                     ZPixmap, 0, reinterpret_cast<char*>(icon_.bits()), kIconSize, kIconSize, 32,
                                     int(icon_.bytesPerLine()));
        if (!image) return;
        XPutImage(display_, window_, DefaultGC(display_, screen), image, 0, 0, slot_, (kPanelHeight - kIconSize) / 2,
                  kIconSize, kIconSize);
        image->data = nullptr;
        XDestroyImage(image);
        XFlush(display_);
    }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }
    Display* display_;
    Window window_ = 0;
    int slot_ = 0;
    QImage icon_;
};

// The largest picture of an IconPixmap value: (width, height, ARGB32 bytes in network order).
QImage largestPixmap(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const QDBusArgument argument =
        qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().value<QDBusArgument>();
    QImage best;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        if (width <= best.width() || height <= 0 || bytes.size() != qsizetype(width) * height * 4) continue;
        best = QImage(width, height, QImage::Format_ARGB32);
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x, p += 4) best.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
    }
    argument.endArray();
    return best;
}

// Fetches an item's icon whenever it says it changed.
class IconReader : public QObject {
    Q_OBJECT
public:
    IconReader(QDBusConnection bus, Panel& panel) : bus_(std::move(bus)), panel_(panel) {}

    void follow(const QString& service, const QString& path) {
        bus_.connect(service, path, kItemInterface, QStringLiteral("NewIcon"), this, SLOT(changed()));
        service_ = service;
        path_ = path;
        changed();
    }

public slots:
    void changed() {
        QDBusMessage get = QDBusMessage::createMethodCall(service_, path_, kProperties, QStringLiteral("Get"));
        get.setArguments({kItemInterface, QStringLiteral("IconPixmap")});
        auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QImage icon = largestPixmap(finished->reply());
            if (icon.isNull()) return;
            panel_.show(icon);
            say(QStringLiteral("icon"));
        });
    }

private:
    QDBusConnection bus_;
    Panel& panel_;
    QString service_, path_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::cerr << "no session bus\n";
        return 1;
    }
    Watcher watcher(bus);
    if (!bus.registerVirtualObject(kWatcherPath, &watcher) || !bus.registerService(kWatcherService)) {
        std::cerr << "cannot take " << kWatcherService.toStdString() << "\n";
        return 1;
    }
    Panel panel;
    IconReader icons(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("icons")), panel);
    watcher.onItem = [&](const Item& item) { icons.follow(item.service, item.path); };

    // The host is a client of the watcher over the bus, on a connection of its own.
    QDBusConnection host = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("host"));
    const QString hostName = QStringLiteral("org.kde.StatusNotifierHost-%1").arg(getpid());
    host.registerService(hostName);
    QDBusMessage registerHost = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                               QStringLiteral("RegisterStatusNotifierHost"));
    registerHost.setArguments({hostName});
    auto* registered = new QDBusPendingCallWatcher(host.asyncCall(registerHost), &application);
    QObject::connect(registered, &QDBusPendingCallWatcher::finished, &application, [](QDBusPendingCallWatcher* call) {
        if (call->isError()) {
            std::cerr << "host registration failed\n";
            QCoreApplication::exit(1);
            return;
        }
        say(QStringLiteral("ready"));
    });

    std::optional<std::pair<int, int>> reportAt;
    QSocketNotifier xEvents(panel.fd(), QSocketNotifier::Read);
    const auto readPanel = [&] {
        panel.read([&](unsigned button, int x, int y) {
            if (button != 1 && button != 3) return;
            if (reportAt) std::tie(x, y) = *reportAt;
            const QString method = button == 1 ? QStringLiteral("Activate") : QStringLiteral("ContextMenu");
            for (const Item& item : watcher.items()) {
                QDBusMessage call = QDBusMessage::createMethodCall(item.service, item.path, kItemInterface, method);
                call.setArguments({x, y});
                host.asyncCall(call);
            }
            say(QStringLiteral("%1 %2 %3").arg(button == 1 ? "activate" : "context").arg(x).arg(y));
        });
    };
    QObject::connect(&xEvents, &QSocketNotifier::activated, &application, readPanel);
    // Any request of ours (drawing an icon flushes) can read the next events, a click among
    // them, into Xlib's queue, and the socket then shows nothing to read: hand them out before
    // the loop sleeps, or the click waits for the next one.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &application,
                     [&] {
                         if (panel.eventsQueued()) readPanel();
                     });
    readPanel();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(chunk, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const std::string line = pending.left(end).toStdString();
            pending.remove(0, end + 1);
            int x = 0, y = 0;
            if (std::sscanf(line.c_str(), "report-at %d %d", &x, &y) == 2) {
                reportAt = std::pair{x, y};
                say(QStringLiteral("reporting %1 %2").arg(x).arg(y));
            } else if (line == "report-click") {
                reportAt.reset();
                say(QStringLiteral("reporting clicks"));
            }
        }
    });
    return application.exec();
}

#include "StatusNotifierHostStandIn.moc"
