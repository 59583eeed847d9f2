#include "platform/desktop/X11TextInsertion.h"

#include <QClipboard>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

#include "common/AtomicFile.h"
#include "platform/desktop/ClipboardSnapshot.h"
#include "platform/desktop/X11Display.h"

namespace orvane {

namespace {

constexpr std::chrono::milliseconds kRestoreNoSoonerThan{350};
constexpr std::chrono::milliseconds kRestoreAtTheLatest{2000};
constexpr std::chrono::milliseconds kActivationWait{300};
constexpr std::chrono::milliseconds kActivationPoll{10};
constexpr std::chrono::milliseconds kModifierReleaseWait{1000};
// Far above a desktop file with every translation of its name.
constexpr size_t kMaximumDesktopFileBytes = 4u * 1024 * 1024;

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// One property of a window as bytes, or none.
std::optional<std::string> windowProperty(X11Display& x11, Window window, const char* name, Atom type) {
    Atom actualType = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> result;
    const int error = x11.trapErrors([&] {
        if (XGetWindowProperty(x11.handle(), window, x11.atom(name), 0, 4096, False, type, &actualType, &format, &items,
                               &remaining, &data) != Success)
            actualType = 0;
    });
    if (error == 0 && actualType != 0 && data) {
        // Xlib hands 32-bit items as longs.
        const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
        result = std::string(reinterpret_cast<const char*>(data), items * unit);
    }
    if (data) XFree(data);
    return result;
}

std::optional<unsigned long> cardinalProperty(X11Display& x11, Window window, const char* name, Atom type) {
    auto bytes = windowProperty(x11, window, name, type);
    if (!bytes || bytes->size() < sizeof(long)) return std::nullopt;
    long value = 0;
    std::copy_n(bytes->data(), sizeof(long), reinterpret_cast<char*>(&value));
    return static_cast<unsigned long>(value);
}

std::optional<Window> activeWindow(X11Display& x11) {
    auto window = cardinalProperty(x11, x11.rootWindow(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!window || *window == 0) return std::nullopt;
    return *window;
}

// WM_CLASS: instance and class, each null-terminated.
std::pair<std::string, std::string> windowClassOf(X11Display& x11, Window window) {
    auto bytes = windowProperty(x11, window, "WM_CLASS", XA_STRING);
    if (!bytes) return {};
    const auto split = bytes->find('\0');
    if (split == std::string::npos) return {*bytes, {}};
    std::string instance = bytes->substr(0, split);
    std::string rest = bytes->substr(split + 1);
    rest = rest.substr(0, rest.find('\0'));
    return {instance, rest};
}

std::vector<std::string> defaultApplicationDirectories() {
    std::vector<std::string> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome == '/') {
        folders.push_back(std::string(dataHome) + "/applications");
    } else if (const char* home = std::getenv("HOME")) {
        folders.push_back(std::string(home) + "/.local/share/applications");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = (dataDirs && *dataDirs) ? dataDirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string folder = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && folder.front() == '/') folders.push_back(folder + "/applications");
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return folders;
}

// Name= of the [Desktop Entry] group of a desktop file.
std::optional<std::string> desktopFileName(const std::vector<std::string>& folders, const std::string& id) {
    if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos) return std::nullopt;
    const std::string file = id.size() > 8 && id.ends_with(".desktop") ? id : id + ".desktop";
    for (const auto& folder : folders) {
        // Opened as the data folder's files are: a FIFO or a device there must not hold the
        // paste up waiting for a writer, nor a huge file fill the memory.
        std::optional<std::string> contents;
        try {
            contents = readFileIfExists(folder + "/" + file, kMaximumDesktopFileBytes);
        } catch (const std::filesystem::filesystem_error&) {
            continue;
        }
        if (!contents) continue;
        std::istringstream in(*contents);
        bool inEntry = false;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line.front() == '[') {
                inEntry = line == "[Desktop Entry]";
                continue;
            }
            if (inEntry && line.rfind("Name=", 0) == 0) return line.substr(5);
        }
    }
    return std::nullopt;
}

std::optional<std::string> executableOf(int pid) {
    std::array<char, 4096> buffer{};
    const std::string link = pid == 0 ? "/proc/self/exe" : "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    if (length <= 0) return std::nullopt;
    return std::string(buffer.data(), static_cast<size_t>(length));
}

bool processExists(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Our text on the clipboard, with the hint that keeps clipboard managers from storing it. It
// tells when a client fetched the text, which is when the previous contents may come back.
class TransientText final : public QMimeData {
public:
    // `fetched` is shared by the selections of one paste: a read of either counts.
    TransientText(const QString& text, std::shared_ptr<bool> fetched) : fetched_(std::move(fetched)) {
        setText(text);
        setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    }
    // Our own read-back while writing is not a fetch by the target.
    void startWatching() { watching_ = true; }
    bool fetched() const { return *fetched_; }
    std::function<void()> onFetched;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (watching_ && !*fetched_ && mimeType.startsWith(QLatin1String("text/plain"))) {
            *fetched_ = true;
            if (onFetched) QMetaObject::invokeMethod(qApp, onFetched, Qt::QueuedConnection);
        }
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    bool watching_ = false;
    std::shared_ptr<bool> fetched_;
};

int gPendingRestores = 0;
class PendingRestore;
std::vector<PendingRestore*> gRestores;

// Puts the previous contents of one selection back once the target has fetched our text and
// 0.35 s have passed, or after 2 s at the latest; never when the selection changed meanwhile.
class PendingRestore final : public QObject {
public:
    // Owned by the clipboard, so one still waiting when the application ends goes with it.
    PendingRestore(QClipboard::Mode mode, TransientText* written, std::unique_ptr<QMimeData> previous)
        : QObject(QGuiApplication::clipboard()), mode_(mode), written_(written), previous_(std::move(previous)) {
        ++gPendingRestores;
        gRestores.push_back(this);
        written->onFetched = [guard = QPointer<PendingRestore>(this)] {
            if (guard) guard->maybeRestore();
        };
        QTimer::singleShot(kRestoreNoSoonerThan, this, [this] {
            minimumPassed_ = true;
            maybeRestore();
        });
        QTimer::singleShot(kRestoreAtTheLatest, this, [this] { finish(); });
        connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode changed) {
            if (changed == mode_ && !stillOurs()) settle();  // another copy meanwhile: it stays
        });
    }

    // A paste that starts while this restore waits takes over what it would put back: the
    // clipboard holds our own text now, and the user's contents must not be lost to it.
    // True while an earlier paste's text sits on the clipboard unread: its target may still
    // be about to fetch it.
    static bool awaitingFetch() {
        for (auto* restore : gRestores)
            if (!restore->done_ && restore->written_ && !restore->written_->fetched() && restore->stillOurs()) return true;
        return false;
    }

    static std::unique_ptr<QMimeData> takeOver(QClipboard::Mode mode) {
        for (auto* restore : gRestores) {
            if (restore->mode_ != mode || restore->done_ || !restore->stillOurs()) continue;
            auto previous = std::move(restore->previous_);
            restore->settle();
            return previous;
        }
        return nullptr;
    }

private:
    bool stillOurs() const {
        auto* clipboard = QGuiApplication::clipboard();
        const bool owned = mode_ == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection();
        return written_ && owned && clipboard->mimeData(mode_) == written_.data();
    }
    void maybeRestore() {
        if (minimumPassed_ && written_ && written_->fetched()) finish();
    }
    void finish() {
        if (done_) return;
        if (stillOurs()) restoreClipboard(std::move(previous_), mode_);
        settle();
    }
    void settle() {
        if (done_) return;
        done_ = true;
        --gPendingRestores;
        std::erase(gRestores, this);
        deleteLater();
    }

    QClipboard::Mode mode_;
    QPointer<TransientText> written_;
    std::unique_ptr<QMimeData> previous_;
    bool minimumPassed_ = false;
    bool done_ = false;
};

}  // namespace

int pendingClipboardRestores() { return gPendingRestores; }

void finishPendingClipboardRestores() {
    if (!qGuiApp) return;
    const auto deadline = std::chrono::steady_clock::now() + kRestoreAtTheLatest + kRestoreNoSoonerThan;
    while (gPendingRestores > 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

bool isTerminalWindowClass(const std::string& windowClass) {
    static const std::array<const char*, 24> kTerminals{
        "xterm",          "uxterm",        "urxvt",          "rxvt",          "alacritty",
        "kitty",          "konsole",       "gnome-terminal", "gnome-terminal-server", "xfce4-terminal",
        "mate-terminal",  "lxterminal",    "qterminal",      "terminator",    "tilix",
        "terminology",    "st-256color",   "st",             "foot",          "org.wezfurlong.wezterm",
        "wezterm",        "sakura",        "guake",          "kgx",
    };
    const std::string lower = lowercase(windowClass);
    return std::any_of(kTerminals.begin(), kTerminals.end(), [&](const char* name) { return lower == name; });
}

X11TextInsertionTargetProvider::X11TextInsertionTargetProvider(std::shared_ptr<X11Display> display,
                                                               std::vector<std::string> applicationDirectories)
    : display_(std::move(display)), applicationDirectories_(std::move(applicationDirectories)) {}

std::optional<FoundTextInsertionTarget> X11TextInsertionTargetProvider::currentTarget() {
    if (!display_) return std::nullopt;
    auto& x11 = *display_;
    const auto window = activeWindow(x11);
    if (!window) return std::nullopt;
    const auto pid = cardinalProperty(x11, *window, "_NET_WM_PID", XA_CARDINAL);
    if (!pid || *pid == 0) return std::nullopt;
    if (static_cast<pid_t>(*pid) == ::getpid()) return std::nullopt;  // never into ourselves

    const auto [instance, windowClass] = windowClassOf(x11, *window);
    const auto folders = applicationDirectories_.empty() ? defaultApplicationDirectories() : applicationDirectories_;
    std::optional<std::string> name;
    const Atom utf8 = x11.atom("UTF8_STRING");
    for (const char* property : {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"}) {
        if (name) break;
        if (auto id = windowProperty(x11, *window, property, utf8)) name = desktopFileName(folders, *id);
    }
    if (!name && !instance.empty()) name = desktopFileName(folders, instance);
    if (!name && !windowClass.empty()) name = desktopFileName(folders, lowercase(windowClass));
    if (!name && !windowClass.empty()) name = windowClass;

    auto target = std::make_shared<X11TextInsertionTarget>(display_, *window, static_cast<int>(*pid),
                                                           windowClass.empty() ? instance : windowClass);
    return FoundTextInsertionTarget{std::move(target), std::move(name)};
}

X11TextInsertionTarget::X11TextInsertionTarget(std::shared_ptr<X11Display> display, unsigned long window,
                                               int processIdentifier, std::string windowClass)
    : display_(std::move(display)),
      window_(window),
      processIdentifier_(processIdentifier),
      windowClass_(std::move(windowClass)) {}

bool X11TextInsertionTarget::isSameTarget(const TextInsertionTarget& other) const {
    const auto* x11 = dynamic_cast<const X11TextInsertionTarget*>(&other);
    return x11 && x11->display_ == display_ && x11->window_ == window_ &&
           x11->processIdentifier_ == processIdentifier_;
}

QCoro::Task<bool> X11TextInsertionTarget::insert(std::string text) {
    if (text.empty() || !display_ || !qGuiApp) co_return false;
    if (!processExists(processIdentifier_)) co_return false;
    // The same program as ours (another instance included) is never a target.
    if (executableOf(processIdentifier_) == executableOf(0)) co_return false;

    const bool terminal = isTerminal();
    auto display = display_;
    const Window target = window_;
    // Bring the target back to the front and send the keystroke only once it is there: a paste
    // into whatever window happens to be active would put the text in the wrong place.
    auto sendKeystroke = [display, target, terminal]() -> QCoro::Task<bool> {
        auto& x11 = *display;
        bool active = activeWindow(x11) == target;
        if (!active) {
            XEvent request{};
            request.xclient.type = ClientMessage;
            request.xclient.window = target;
            request.xclient.message_type = x11.atom("_NET_ACTIVE_WINDOW");
            request.xclient.format = 32;
            request.xclient.data.l[0] = 2;  // from a pager-like tool: honoured without focus-stealing rules
            request.xclient.data.l[1] = CurrentTime;
            XSendEvent(x11.handle(), x11.rootWindow(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &request);
            XFlush(x11.handle());
            for (auto waited = std::chrono::milliseconds{0}; !active && waited < kActivationWait;
                 waited += kActivationPoll) {
                co_await QCoro::sleepFor(kActivationPoll);
                active = activeWindow(x11) == target;
            }
        }
        Display* handle = x11.handle();
        const KeyCode modifier = XKeysymToKeycode(handle, terminal ? XK_Shift_L : XK_Control_L);
        const KeyCode key = XKeysymToKeycode(handle, terminal ? XK_Insert : XK_v);
        if (!active || modifier == 0 || key == 0) co_return false;

        // Keys the user still holds (the Alt of an Alt+Space shortcut) would turn the paste
        // into another shortcut that pastes nothing: lift them for the keystroke and press them
        // again after it, so the keyboard is left as the user holds it.
        auto waiting = awaitModifiersReleased(display);
        const std::vector<unsigned> held = co_await std::move(waiting);
        auto setHeld = [&](bool down) {
            for (const unsigned code : held) {
                x11.noteInjectedModifierKey(code, down);
                XTestFakeKeyEvent(handle, code, down ? True : False, CurrentTime);
            }
        };
        setHeld(false);
        if (!x11.heldModifierKeys().empty()) {  // the server still sees one down: no clean Ctrl+V
            setHeld(true);
            XFlush(handle);
            co_return false;
        }
        x11.noteInjectedModifierKey(modifier, true);
        x11.noteInjectedModifierKey(modifier, false);
        XTestFakeKeyEvent(handle, modifier, True, CurrentTime);
        XTestFakeKeyEvent(handle, key, True, CurrentTime);
        XTestFakeKeyEvent(handle, key, False, CurrentTime);
        XTestFakeKeyEvent(handle, modifier, False, CurrentTime);
        setHeld(true);
        XFlush(handle);
        co_return true;
    };
    // Named before the co_await: g++ 12 destroys temporaries of a co_await expression twice.
    std::function<QCoro::Task<bool>()> send = std::move(sendKeystroke);
    auto pasting = pasteThroughClipboard(std::move(text), terminal, std::move(send));
    co_return co_await std::move(pasting);
}

QCoro::Task<std::vector<unsigned>> awaitModifiersReleased(std::shared_ptr<X11Display> display) {
    if (!display) co_return std::vector<unsigned>{};
    auto held = display->heldModifierKeys();
    for (auto waited = std::chrono::milliseconds{0}; !held.empty() && waited < kModifierReleaseWait;
         waited += kActivationPoll) {
        co_await QCoro::sleepFor(kActivationPoll);
        held = display->heldModifierKeys();
    }
    co_return held;
}

QCoro::Task<bool> pasteThroughClipboard(std::string text, bool alsoSelection,
                                        std::function<QCoro::Task<bool>()> sendKeystroke) {
    if (text.empty() || !qGuiApp) co_return false;
    // Replacing the clipboard under an earlier paste that was not read yet would hand that
    // target this text: wait (asynchronously) until it was read or its restore gave up.
    for (auto waited = std::chrono::milliseconds{0}; PendingRestore::awaitingFetch() && waited < kRestoreAtTheLatest;
         waited += kActivationPoll)
        co_await QCoro::sleepFor(kActivationPoll);

    const QString value = QString::fromStdString(text);
    auto* clipboard = QGuiApplication::clipboard();

    std::vector<QClipboard::Mode> modes{QClipboard::Clipboard};
    if (alsoSelection && clipboard->supportsSelection()) modes.push_back(QClipboard::Selection);
    std::vector<std::unique_ptr<QMimeData>> previous;
    std::vector<QPointer<TransientText>> written;
    for (auto mode : modes) {
        auto taken = PendingRestore::takeOver(mode);
        previous.push_back(taken ? std::move(taken) : snapshotClipboard(mode));
    }
    bool wrote = true;
    auto fetched = std::make_shared<bool>(false);
    for (auto mode : modes) {
        auto* ours = new TransientText(value, fetched);
        clipboard->setMimeData(ours, mode);
        written.emplace_back(ours);
        wrote = wrote && clipboardHoldsText(value, mode);
    }
    auto putBack = [&] {
        for (size_t i = 0; i < modes.size(); ++i) restoreClipboard(std::move(previous[i]), modes[i]);
    };
    if (!wrote) {
        putBack();
        co_return false;
    }

    const bool sent = co_await sendKeystroke();
    if (!sent || !written.front()) {
        putBack();
        co_return false;
    }
    for (size_t i = 0; i < modes.size(); ++i) {
        if (!written[i]) continue;
        written[i]->startWatching();
        new PendingRestore(modes[i], written[i].data(), std::move(previous[i]));
    }
    co_return true;
}

}  // namespace orvane
