#include "app/PanelWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "app/PanelPlacement.h"
#include "app/QmlEngineSetup.h"
#include "panel/views/PanelRootModel.h"
#include "platform/desktop/X11Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XI2.h>
#include <xcb/xcb.h>

namespace orvane::app {

namespace {

constexpr int kMaximumHeight = 520;
// How long after a dialog of ours closed a focus that is nowhere still counts as on its way back
// to the panel: the toolkit reports it gone 0.4 s after the dialog left, later on a busy machine.
constexpr std::chrono::seconds kOwnWindowHandOver{10};
constexpr size_t kPressesKept = 8;
// XWayland on sway was seen stamping the press it gave the panel 1 ms later than the raw press
// of the same click. A second press of the one pointer, its release between, cannot come that
// soon after the first.
constexpr uint32_t kLaterStampOfTheSamePress = 50;

// The head of an XInput 2 device event as the toolkit's connection hands it on: as on the wire
// but for the full sequence number it puts after the first 32 bytes.
struct DeviceEventHead {
    uint8_t type;
    uint8_t extension;
    uint16_t sequence;
    uint32_t length;
    uint16_t eventType;
    uint16_t device;
    uint32_t time;
    uint32_t detail;
    uint32_t root;
    uint32_t event;
    uint32_t child;
    uint32_t fullSequence;
    int32_t rootX, rootY, eventX, eventY;  // 16.16 fixed point
};
static_assert(sizeof(DeviceEventHead) == 52);
// A device event's length counts the 4-byte units on the wire after its first 32 bytes.
constexpr uint32_t kDeviceEventHeadLength = (sizeof(DeviceEventHead) - 32 - 4) / 4;

std::vector<ScreenArea> screenAreas(std::optional<size_t>& primary) {
    std::vector<ScreenArea> areas;
    const auto screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QRect f = screens[i]->geometry(), a = screens[i]->availableGeometry();
        areas.push_back({{f.x(), f.y(), f.width(), f.height()}, {a.x(), a.y(), a.width(), a.height()}});
        if (screens[i] == QGuiApplication::primaryScreen()) primary = size_t(i);
    }
    return areas;
}

bool carriesProperty(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format,
                                          &count, &after, &data) == Success &&
                       type != None;
    if (data) XFree(data);
    return found;
}

// `window` and the windows above it, up to the root's child that holds it (a window manager's
// frame or the window itself); empty when the server no longer has them.
std::vector<Window> upToTopLevel(Display* display, Window window) {
    std::vector<Window> path{window};
    for (;;) {
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, path.back(), &root, &parent, &children, &count)) return {};
        if (children) XFree(children);
        if (parent == root || parent == None) return path;
        path.push_back(parent);
    }
}

}  // namespace

PanelWindow::PanelWindow(QQmlEngine& engine, panel::PanelRootModel& model, QObject* controller, QObject* shell,
                         std::shared_ptr<X11Display> display, Scheduler& scheduler, QObject* parent)
    : QObject(parent),
      engine_(engine),
      model_(model),
      controller_(controller),
      shell_(shell),
      display_(std::move(display)),
      scheduler_(scheduler) {
    connect(&model_, &panel::PanelRootModel::surfaceSizeReported, this, &PanelWindow::resize);
}

PanelWindow::~PanelWindow() {
    if (window_) qGuiApp->removeNativeEventFilter(this);
}

void PanelWindow::create() {
    window_ = std::make_unique<QQuickWindow>();
    window_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window_->setTitle(QStringLiteral("orvane"));
    window_->resize(size_);

    QQmlComponent component(&engine_, viewUrl("ContentView"));
    QObject* root = component.isReady()
                        ? component.createWithInitialProperties({{"model", QVariant::fromValue(&model_)},
                                                                 {"controller", QVariant::fromValue(controller_)},
                                                                 {"shell", QVariant::fromValue(shell_)}})
                        : nullptr;
    root_ = qobject_cast<QQuickItem*>(root);
    if (!root_) throw std::runtime_error("the panel did not load: " + component.errorString().toStdString());
    root_->setParentItem(window_->contentItem());
    root_->setParent(window_.get());
    connect(window_.get(), &QWindow::activeChanged, this, &PanelWindow::activeChanged);
    connect(window_.get(), &QWindow::visibleChanged, this, &PanelWindow::visibleChanged);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &PanelWindow::focusWindowChanged);
    qGuiApp->installNativeEventFilter(this);
}

void PanelWindow::show(std::optional<QRect> anchor) {
    if (!window_) create();
    if (window_->isVisible()) {
        window_->requestActivate();
        return;
    }
    anchor_ = anchor;
    pointer_ = QCursor::pos();
    hadFocus_ = false;
    pressIntoNoFocus_.reset();
    handOver_.reset();
    model_.reportSurfaceSize();
    place();
    raiseKeptFrame();
    showRequest_ = markToolkitRequests();
    window_->show();
    place();
    window_->raise();
    window_->requestActivate();
    // The keys the focused control leaves (Escape) reach the root's handlers; a control that
    // held the focus when the panel last closed may be gone with its page.
    root_->forceActiveFocus(Qt::PopupFocusReason);
}

std::optional<uint16_t> PanelWindow::markToolkitRequests() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return std::nullopt;
    // An event carries the number of the request the X server handled last on its connection.
    return uint16_t(xcb_no_operation(x11->connection()).sequence);
}

void PanelWindow::raiseKeptFrame() {
    // weston keeps a hidden window in the frame it made for it and maps that frame again where it
    // lies, below every window raised meanwhile, and it ignores a request to restack it. The
    // compositor draws the panel on top all the same, but the X server hands a press to the top
    // window at its spot: the one the person sees behind the panel. Other window managers let a
    // hidden window go from its frame and stack it anew when it is shown.
    if (!display_ || !window_->handle() || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    Display* const display = display_->handle();
    display_->trapErrors([&] {
        const std::vector<Window> path = upToTopLevel(display, Window(window_->winId()));
        if (path.empty()) return;
        const Window held = path.back();
        // A frame still shown is one the window manager has yet to let go of.
        XWindowAttributes frame{};
        if (held == Window(window_->winId()) || !XGetWindowAttributes(display, held, &frame) ||
            frame.map_state != IsUnmapped)
            return;
        // While it is override-redirect the server restacks the frame itself instead of asking
        // the window manager.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(display, held, CWOverrideRedirect, &attributes);
        XRaiseWindow(display, held);
        attributes.override_redirect = False;
        XChangeWindowAttributes(display, held, CWOverrideRedirect, &attributes);
    });
}

void PanelWindow::hide() {
    if (window_) window_->hide();
}

bool PanelWindow::isVisible() const { return window_ && window_->isVisible(); }

void PanelWindow::takeFocusBack() {
    if (isVisible()) window_->requestActivate();
}

void PanelWindow::afterPressArrived(std::function<void()> then) {
    if (!display_ || !window_ || !window_->handle() || QGuiApplication::platformName() != QLatin1String("xcb")) {
        then();
        return;
    }
    // What the press gave our windows comes on the toolkit's connection, apart from the raw
    // press on ours: a marker the server sends there now comes back behind it. With no event
    // mask the server gives it to the window's creator, the toolkit.
    if (!pressMarkerAtom_) pressMarkerAtom_ = display_->atom("_ORVANE_PRESS_MARKER");
    const uint32_t marker = nextPressMarker_++;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window_->winId());
    event.xclient.message_type = pressMarkerAtom_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(marker);
    if (!XSendEvent(display_->handle(), event.xclient.window, False, NoEventMask, &event)) {
        then();
        return;
    }
    XFlush(display_->handle());
    pressesInFlight_.emplace(marker, std::move(then));
}

bool PanelWindow::closeUnlessAt(const PressPlace& place, unsigned long pressTime) {
    if (!isVisible() || root_->property("holdsOpen").toBool()) return false;
    // A press that reached one of our windows at a place inside it was there: XWayland on sway,
    // after a click into another X11 window, keeps putting the pointer, for its pointer query,
    // where it last had it over that window (or over no window at the screen's top edge) while it
    // gives the panel presses on it. Another press that reached one of ours is judged by where the
    // pointer was as it arrived there, before the toolkit acted on its release (which may close a
    // dialog of ours or make sway centre the panel, shrunk, elsewhere); one that reached none, by
    // where it was at the raw press.
    const PressOnOurWindow* reached = pressThatReachedUs(pressTime);
    if (reached && reached->onIt) return false;
    const PressPlace& at = reached ? reached->place : place;
    // Such a window is there for the person's work in the panel.
    if (at.over == PointerOver::aWindowTakingNoFocus) return false;
    const bool elsewhere = at.over == PointerOver::anotherApplication;
    if (reached && !elsewhere) return false;
    // A press that reached none of our windows went to the window the X server has the pointer
    // over. Another application's, it closes the panel even inside the X server's frame of one
    // of ours: weston draws the panel where it chooses, not where the X server has it.
    if (reached || !elsewhere) {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (!window->isVisible() || window->flags().testFlag(Qt::WindowTransparentForInput)) continue;
            if (frameOnScreen(window).value_or(window->frameGeometry()).contains(at.position)) return false;
        }
    }
    window_->hide();
    return true;
}

const PanelWindow::PressOnOurWindow* PanelWindow::pressThatReachedUs(unsigned long pressTime) const {
    // The server's times are 32-bit milliseconds and wrap.
    const auto found =
        std::find_if(pressesOnOurWindows_.begin(), pressesOnOurWindows_.end(), [&](const PressOnOurWindow& press) {
            const auto later = uint32_t(press.time - pressTime);
            return later == 0 || (press.onIt && later <= kLaterStampOfTheSamePress);
        });
    return found == pressesOnOurWindows_.end() ? nullptr : &*found;
}

PanelWindow::PressPlace PanelWindow::pressPlaceNow() const {
    if (!display_) return {QCursor::pos(), PointerOver::noWindow};
    Window root = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_->handle(), display_->rootWindow(), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return {QCursor::pos(), PointerOver::noWindow};
    // The X server's pixels; the toolkit places windows in its own.
    const qreal ratio = window_ ? window_->devicePixelRatio() : 1.0;
    const QPoint position = (QPointF(rootX, rootY) / ratio).toPoint();
    return {position, child == None ? PointerOver::noWindow : windowKind(child), child};
}

PanelWindow::PointerOver PanelWindow::windowKind(unsigned long child) const {
    Display* const display = display_->handle();
    // The root's child under the pointer is a window manager's frame or a window itself: ours
    // when one of our windows is in it.
    bool ours = false;
    display_->trapErrors([&] {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (ours || !window->handle() || !window->isVisible()) continue;
            const std::vector<Window> path = upToTopLevel(display, Window(window->winId()));
            ours = !path.empty() && path.back() == child;
        }
    });
    if (ours) return PointerOver::oneOfOurs;
    // The client under the pointer: the window itself, or the one a window manager's frame holds
    // a level or two down (clients carry WM_STATE).
    const Atom state = Atom(display_->atom("WM_STATE"));
    const auto isClient = [&](Window window) { return carriesProperty(display, window, state); };
    const auto clientIn = [&](Window top) -> std::optional<Window> {
        std::vector<Window> level{top};
        for (int depth = 0; depth <= 2 && !level.empty(); ++depth) {
            std::vector<Window> below;
            for (Window window : level) {
                if (isClient(window)) return window;
                Window root = None, parent = None;
                Window* children = nullptr;
                unsigned count = 0;
                if (depth < 2 && XQueryTree(display, window, &root, &parent, &children, &count))
                    below.insert(below.end(), children, children + count);
                if (children) XFree(children);
            }
            level = std::move(below);
        }
        return std::nullopt;
    };
    // ICCCM: a client whose hints say it takes no input is never given the focus; an on-screen
    // keyboard types through the server into the window that keeps it. One that also asks for
    // WM_TAKE_FOCUS may take it itself after the press, which then closes the panel as focus.
    const auto takesNoInput = [&](Window window) {
        XWMHints* hints = XGetWMHints(display, window);
        const bool none = hints && (hints->flags & InputHint) && !hints->input;
        if (hints) XFree(hints);
        return none;
    };
    bool takesNoFocus = false;
    display_->trapErrors([&] {
        if (const auto client = clientIn(Window(child))) {
            takesNoFocus = takesNoInput(*client);
            return;
        }
        // Holding no client: a window the window manager passes by (override-redirect, as an
        // input method's candidate list) is never focused; any other is judged by its own hints
        // (no window manager manages it).
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, Window(child), &attributes)) return;
        takesNoFocus = attributes.override_redirect || takesNoInput(Window(child));
    });
    return takesNoFocus ? PointerOver::aWindowTakingNoFocus : PointerOver::anotherApplication;
}

std::optional<QRect> PanelWindow::frameOnScreen(QWindow* window) const {
    // A window manager may put a window elsewhere than it asked and not say so (sway centres a
    // floating one): the toolkit then keeps the asked place, the X server knows the real one.
    if (!display_ || !window->handle() || QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = None;
    bool known = false;
    display_->trapErrors([&] {
        known = XGetWindowAttributes(display_->handle(), Window(window->winId()), &attributes) != 0 &&
                XTranslateCoordinates(display_->handle(), Window(window->winId()), display_->rootWindow(), 0, 0, &x,
                                      &y, &child) != 0;
    });
    if (!known) return std::nullopt;
    return QRect(x, y, attributes.width, attributes.height).marginsAdded(window->frameMargins());
}

void PanelWindow::resize(double width, double height) {
    const QSize size(int(width), std::min(kMaximumHeight, int(height)));
    // Asking a shown panel for the place it has moves nothing, and a window manager that put it
    // elsewhere (sway centres it) then sends no word back: the toolkit would take the asked place
    // for the real one.
    if (size == size_ && window_ && window_->isVisible()) return;
    size_ = size;
    if (!window_) return;
    window_->resize(size_);
    if (window_->isVisible()) place();
}

void PanelWindow::place() {
    std::optional<size_t> primary;
    const auto areas = screenAreas(primary);
    std::optional<Rect> anchor;
    if (anchor_) anchor = Rect{anchor_->x(), anchor_->y(), anchor_->width(), anchor_->height()};
    if (const auto frame = panelFrame(size_.width(), size_.height(), anchor, pointer_.x(), pointer_.y(), areas, primary))
        window_->setGeometry(frame->x, frame->y, frame->width, frame->height);
}

void PanelWindow::activeChanged() {
    if (window_->isActive()) {
        hadFocus_ = true;
        return;
    }
    // Another window of this program (the passkey consent dialog, a quit question) keeps the
    // panel open: what it asks about shows its outcome here. Focus leaving the program closes it.
    if (QGuiApplication::focusWindow() == nullptr) closeAfterFocusLeft();
}

void PanelWindow::focusWindowChanged(QWindow* focused) {
    // A focused window of ours other than the panel (a dialog) has closed: its focus is on its
    // way back to the panel.
    if (focusedBefore_ && focusedBefore_ != window_.get() && !focusedBefore_->isVisible())
        handOver_ = scheduler_.startTimer(kOwnWindowHandOver, [this] { handOverLapsed(); });
    focusedBefore_ = focused;
    if (!focused && window_ && window_->isVisible()) closeAfterFocusLeft();
}

bool PanelWindow::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!window_ || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
    case XCB_FOCUS_IN: {
        // The toolkit hands the panel the focus as soon as a dialog of ours closes; only the X
        // server's word says the focus really came back.
        const auto* in = static_cast<const xcb_focus_in_event_t*>(message);
        if (in->event != xcb_window_t(window_->winId())) break;
        handOver_.reset();
        // The toolkit says nothing of a focus the panel gets back while it still counts the
        // panel focused: closed and opened again at once, before it heard the focus leave.
        if (window_->isVisible() && in->detail != XCB_NOTIFY_DETAIL_POINTER &&
            (in->mode == XCB_NOTIFY_MODE_NORMAL || in->mode == XCB_NOTIFY_MODE_WHILE_GRABBED) && showRequest_ &&
            uint16_t(in->sequence - *showRequest_) - 1u < 0x8000u)
            hadFocus_ = true;
        break;
    }
    case XCB_FOCUS_OUT: {
        const auto* out = static_cast<const xcb_focus_out_event_t*>(message);
        if (out->event == xcb_window_t(window_->winId()) && out->mode == XCB_NOTIFY_MODE_NORMAL &&
            out->detail != XCB_NOTIFY_DETAIL_INFERIOR && out->detail != XCB_NOTIFY_DETAIL_POINTER)
            takeFocusFromFrameOfPressedWindow();
        break;
    }
    case XCB_BUTTON_PRESS: {
        const auto* press = static_cast<const xcb_button_press_event_t*>(message);
        notePressOn(press->event, press->time, QPoint(press->event_x, press->event_y));
        break;
    }
    case XCB_GE_GENERIC:
        if (display_ && static_cast<const xcb_ge_generic_event_t*>(message)->event_type == XI_ButtonPress) {
            DeviceEventHead head{};
            const auto length = static_cast<const xcb_ge_generic_event_t*>(message)->length;
            std::memcpy(&head, message, length >= kDeviceEventHeadLength ? sizeof head : 32);
            if (head.extension != inputExtension()) break;
            notePressOn(head.event, head.time,
                        length >= kDeviceEventHeadLength ? std::optional(QPoint(head.eventX >> 16, head.eventY >> 16))
                                                         : std::nullopt);
        }
        break;
    case XCB_CLIENT_MESSAGE: {
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (!pressMarkerAtom_ || client->type != pressMarkerAtom_) break;
        const auto waiting = pressesInFlight_.find(client->data.data32[0]);
        if (waiting == pressesInFlight_.end()) return true;
        const auto then = std::move(waiting->second);
        pressesInFlight_.erase(waiting);
        then();
        return true;
    }
    default:
        break;
    }
    return false;
}

void PanelWindow::notePressOn(unsigned long window, unsigned long time, std::optional<QPoint> place) {
    for (QWindow* ours : QGuiApplication::topLevelWindows())
        if (ours->handle() && Window(ours->winId()) == window && ours->isVisible() &&
            !ours->flags().testFlag(Qt::WindowTransparentForInput)) {
            const QRect inside(QPoint(), ours->size() * ours->devicePixelRatio());
            // Where the pointer is now, before the toolkit acts on the press or on its release.
            const PressPlace now = isVisible() ? pressPlaceNow() : PressPlace{};
            pressesOnOurWindows_.push_back({time, place && inside.contains(*place), now});
            if (pressesOnOurWindows_.size() > kPressesKept) pressesOnOurWindows_.pop_front();
            return;
        }
}

int PanelWindow::inputExtension() {
    if (inputExtension_ < 0) {
        int opcode = 0, event = 0, error = 0;
        inputExtension_ = XQueryExtension(display_->handle(), "XInputExtension", &opcode, &event, &error) ? opcode : 0;
    }
    return inputExtension_;
}

void PanelWindow::notePress(unsigned long time, const PressPlace& place) {
    pressIntoNoFocus_.reset();
    if (!isVisible() || place.over != PointerOver::aWindowTakingNoFocus) return;
    pressIntoNoFocus_ = PressIntoNoFocus{time, place.window};
    // The window manager may have moved the focus before the press reached us.
    takeFocusFromFrameOfPressedWindow();
}

void PanelWindow::takeFocusFromFrameOfPressedWindow() {
    if (!display_ || !pressIntoNoFocus_ || !isVisible() || !window_->handle()) return;
    Display* const display = display_->handle();
    const Atom state = Atom(display_->atom("WM_STATE"));
    bool frameHasIt = false;
    display_->trapErrors([&] {
        Window focused = None;
        int revertTo = 0;
        XGetInputFocus(display, &focused, &revertTo);
        if (focused == None || focused == PointerRoot) return;
        // Through no client: a client that holds the focus took it.
        const std::vector<Window> path = upToTopLevel(display, focused);
        frameHasIt = !path.empty() && path.back() == Window(pressIntoNoFocus_->window) &&
                     std::none_of(path.begin(), path.end(),
                                  [&](Window window) { return carriesProperty(display, window, state); });
    });
    if (!frameHasIt) return;
    // The press's time: the window manager moved the focus at that press, and a later move (the
    // person's) stays.
    XSetInputFocus(display, Window(window_->winId()), RevertToParent, Time(pressIntoNoFocus_->time));
    XFlush(display);
}

void PanelWindow::closeAfterFocusLeft() {
    // Like a transient popover. A panel that never had the focus yet (the window manager has not
    // answered) stays, and so does one whose page waits for the answer of a dialog of its own.
    if (!hadFocus_ || !window_->isVisible() || root_->property("holdsOpen").toBool()) return;
    if (focusStaysWithThisProgram()) return;
    window_->hide();
}

bool PanelWindow::focusStaysWithThisProgram() const {
    if (!display_) return false;
    Window focused = None;
    int revertTo = 0;
    XGetInputFocus(display_->handle(), &focused, &revertTo);
    // A focus that is nowhere is another program's on a Wayland desktop (a native window has it),
    // unless a dialog of ours just closed and the window manager has not yet handed the focus
    // back to the panel (a busy machine): a press elsewhere still closes the panel then.
    if (focused == None || focused == PointerRoot || focused == display_->rootWindow())
        return handingFocusBackFromOwnWindow();
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->handle() && Window(window->winId()) == focused) return true;
    return false;
}

void PanelWindow::handOverLapsed() {
    handOver_.reset();
    // The focus on its way back never reached the panel (sway gives it back to the native
    // window that had it before the dialog): judged again as when it left.
    if (isVisible()) closeAfterFocusLeft();
}

}  // namespace orvane::app
