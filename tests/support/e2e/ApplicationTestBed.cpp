/*
 * Runs the application as a child process on a private desktop, with its own keyring bus, display,
 * sound server and loopback service, and lets a test act on it with keys, clicks and played
 * speech. protectAndStart builds these parts in order of dependence and tells the guardian process
 * of each new folder; tearDown ends them with the application first and the guardian last. Most
 * waiting goes through waitUntil, which asks a condition again until a deadline and is woken early
 * by changes in the data folder. What the application did is read from outside: its windows,
 * accessible elements, sound streams, logs and outbox files.
 */
#include "support/e2e/ApplicationTestBed.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/AtomicFile.h"
#include "common/Clock.h"
#include "outbox/OutboxStore.h"
#include "support/desktop/PrivateDisplay.h"
#include "support/e2e/LoopbackRelay.h"
#include "support/keychain/PrivateSecretService.h"
#include "support/pulse/PrivatePulseAudio.h"
#include "support/service/IdentityEndpoints.h"
#include "support/service/ProcessingTestService.h"
#include "support/service/TestService.h"

// Xlib last: its macros collide with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace orvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How the panel's coach hint reads to a screen reader, up to the shortcut it names.
constexpr const char* kCoachHint = "orvane lives in the tray.";

// A file that cannot be opened reads as an empty string, because the stream then has nothing to
// copy.
std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only the end is trimmed: "123\n" becomes "123", so the output of a program can be compared with
// a stored window id.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Watches a folder tree for changes; wait() returns at the next change or after `limit`.
class FolderWatch {
public:
    // Non-blocking, because wait() reads until nothing is left; a blocking descriptor would hang
    // there after the last event.
    explicit FolderWatch(fs::path root) : root_(std::move(root)), fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}
    ~FolderWatch() {
        if (fd_ >= 0) close(fd_);
    }

    // The watches are set again at each call, since inotify does not look into subfolders and new
    // ones may have appeared; watching a folder twice only renews its watch. A change made before
    // the first call goes unnoticed, so the caller must look for itself between waits. If inotify
    // could not be opened, poll ignores the negative descriptor and this is a plain sleep of
    // `limit`.
    void wait(std::chrono::milliseconds limit) {
        addWatches();
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(limit.count())) > 0) {
            char buffer[8192];
            // The events themselves do not matter, only that there were some. They are drained so
            // that the next wait does not return at once for old changes.
            while (read(fd_, buffer, sizeof buffer) > 0) {
            }
        }
    }

private:
    void addWatches() {
        // IN_MOVED_TO is what reports a file written under another name and then renamed into
        // place.
        constexpr uint32_t kEvents = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MODIFY;
        std::error_code error;
        inotify_add_watch(fd_, root_.c_str(), kEvents);
        // With the error code, a folder that vanishes during the walk ends the walk instead of
        // throwing. Folders missed this way get their watch at the next call.
        for (auto it = fs::recursive_directory_iterator(root_, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error))
            if (it->is_directory(error)) inotify_add_watch(fd_, it->path().c_str(), kEvents);
    }

    fs::path root_;
    int fd_;
};

// Xlib reports a refused grab through the error handler.
bool grabRefused = false;
// Stands in for Xlib's default handler, which would end the whole test process. Errors other than
// BadAccess are dropped without being recorded.
int recordGrabError(Display*, XErrorEvent* event) {
    if (event->error_code == BadAccess) grabRefused = true;
    return 0;
}

fs::path screenshotFolder() { return fs::path(ORVANE_TEST_SCREENSHOT_DIR); }

}  // namespace

// ---------------------------------------------------------------- ProcessGuardian

ProcessGuardian::ProcessGuardian() {
    // The write end stays with this process, and its closing tells the guardian to finish. The
    // kernel closes it too if the test is killed. Close-on-exec keeps it out of programs started
    // later, which would otherwise hold the pipe open after finish() closed it.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The guardian reads the other end as its standard input.
    const std::string input = "/proc/self/fd/" + std::to_string(fds[0]);
    // The read end has to survive the exec of the shell, which opens it by its number under
    // /proc/self/fd.
    fcntl(fds[0], F_SETFD, 0);
    try {
        // The guardian's path and the pipe arrive as $0 and $1 rather than inside the script, so
        // blanks in them need no quoting. With exec the shell becomes the guardian, and process_
        // is the guardian itself rather than a shell around it.
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" < \"$1\"", ORVANE_E2E_GUARDIAN, input},
            ChildProcess::Options{{}, {}, true});
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so both ends are
        // closed here.
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    // The child holds its own copy of the read end; this process only writes.
    close(fds[0]);
    input_ = fds[1];
}

ProcessGuardian::~ProcessGuardian() { finish(); }

// One line for each folder, such as "root /tmp/example". A short write counts as a failure, and so
// does a call after finish(), which leaves input_ at -1.
void ProcessGuardian::protect(const fs::path& folder) {
    const std::string line = "root " + folder.string() + "\n";
    if (input_ < 0 || write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("the guardian is gone");
}

// Closing the pipe is the signal to finish, so it has to come before the wait for the exit. What
// the guardian printed is complete only after finishReading(). A second call finds input_ at -1
// and returns an empty list, which lets the destructor run after finishAndReport().
std::vector<std::string> ProcessGuardian::finish() {
    if (input_ < 0) return {};
    close(input_);
    input_ = -1;
    process_->waitForExit(30s);
    process_->finishReading();
    return process_->lines();
}

// Prints nothing when the list is empty; the two lines "a" and "b" would be shown as " [a] [b]".
void ProcessGuardian::finishAndReport() {
    std::string names;
    for (const auto& name : finish()) names += " [" + name + "]";
    // A teardown that leaves processes behind is a fault of the test bed; say so.
    if (!names.empty()) std::fprintf(stderr, "the guardian had to kill:%s\n", names.c_str());
}

// ---------------------------------------------------------------- TextWindow

TextWindow::TextWindow(const fs::path& log) {
    // The program reports on its standard output: first a line "window <id>", later lines starting
    // with "text" for the contents of its field.
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{ORVANE_E2E_TEXT_WINDOW},
                                              ChildProcess::Options{{}, log, true});
    // "window 41943047" leaves "41943047". The id stays text because it is only handed to xdotool
    // and compared with what xdotool prints.
    const auto line = process_->waitForLine([](const std::string& l) { return l.rfind("window ", 0) == 0; }, 30s);
    if (!line) throw std::runtime_error("the text window did not show");
    windowId_ = line->substr(7);
}

void TextWindow::focus() {
    const auto result = runProgram({"xdotool", "windowactivate", "--sync", windowId_});
    if (result.exitCode != 0) throw std::runtime_error("xdotool windowactivate failed");
    // The field has the focus once the window manager says the window is active.
    for (int i = 0; i < 300; ++i) {
        // Up to 300 looks with 10 ms between them, so it gives up after three seconds at the
        // earliest.
        if (trimmed(runProgram({"xdotool", "getactivewindow"}).output) == windowId_) return;
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("the text window did not get the focus");
}

// Goes through all lines and keeps the last state: "text ab" followed by a bare "text" gives an
// empty string, as the bare line stands for an emptied field. Before the first such line the
// result is empty too.
std::string TextWindow::text() const {
    std::string text;
    for (const auto& line : process_->lines())
        if (line.rfind("text ", 0) == 0) text = line.substr(5);
        else if (line == "text") text.clear();
    return text;
}

// The whole line has to match, so a text that merely starts with `expected` does not count.
bool TextWindow::waitForText(const std::string& expected, std::chrono::milliseconds limit) const {
    return process_->waitForLine([&](const std::string& line) { return line == "text " + expected; }, limit)
        .has_value();
}

// ---------------------------------------------------------------- OnScreenKeyboard

namespace {

struct KeyWindow {
    Window window;
    int x, y, width, height;  // on the screen
};

// The mapped children of `parent` with their places on the screen.
std::vector<KeyWindow> mappedChildren(Display* display, Window parent) {
    std::vector<KeyWindow> found;
    Window root = None, up = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
        // The position in the attributes is relative to the parent, so the place on the screen is
        // asked for separately. A child that goes away between the listing and these calls is left
        // out, provided the caller has an error handler in place that returns.
        XWindowAttributes attributes{};
        int x = 0, y = 0;
        Window child = None;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child))
            found.push_back({children[i], x, y, attributes.width, attributes.height});
    }
    if (children) XFree(children);
    return found;
}

// Where each letter sits on xvkbd's main block: its row from the top (the function keys are
// row 0) and its key from the left (Tab, Control and Shift lead their rows).
std::pair<size_t, size_t> xvkbdKey(char letter) {
    // The tab at the start of a row stands for its leading key, so the position found is the key's
    // index: 'q' gives {2, 1} and 'm' gives {4, 7}. The two empty rows keep the row numbers equal
    // to those on the screen. Capitals and digits are in no row and end in the exception, as does
    // the tab itself, which is only found at position 0.
    const std::string rows[] = {"", "", "\tqwertyuiop", "\tasdfghjkl", "\tzxcvbnm"};
    for (size_t row = 0; row < std::size(rows); ++row)
        if (const auto at = rows[row].find(letter); !rows[row].empty() && at != std::string::npos && at > 0)
            return {row, at};
    throw std::runtime_error(std::string("no key for ") + letter);
}

// The viewable client window of class `className` (itself a child of the root, or held by a
// window manager's frame), once it is there.
Window viewableClientOfClass(Display* display, const std::string& className) {
    Window root = None, up = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &up, &children, &count)) return None;
    // Copied so that Xlib's list can be freed before the loop, which returns from its middle.
    const std::vector<Window> tops(children, children + count);
    if (children) XFree(children);
    for (const Window top : tops) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, top, &attributes) || attributes.map_state != IsViewable) continue;
        // The top window is tried first, then its mapped children one level down, which is where
        // the client sits inside a frame.
        std::vector<Window> candidates{top};
        for (const auto& inner : mappedChildren(display, top)) candidates.push_back(inner.window);
        for (const Window candidate : candidates) {
            XClassHint hint{};
            if (!XGetClassHint(display, candidate, &hint)) continue;
            // The answer is taken before the strings are freed, since it reads one of them.
            // XGetClassHint allocates both anew for each window.
            const bool found = hint.res_class && className == hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            if (found) return candidate;
        }
    }
    return None;
}

}  // namespace

// Opens a connection of its own and starts xvkbd itself; ownsDisplay_ makes the destructor close
// that connection.
OnScreenKeyboard::OnScreenKeyboard(const std::string& display, const fs::path& log, int x, int y) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_) throw std::runtime_error("no display for the on-screen keyboard");
    ownsDisplay_ = true;
    process_ = std::make_unique<ChildProcess>(command(x, y), ChildProcess::Options{{}, log, false});
    waitUntilShown();
}

// Borrows the caller's connection, which must outlive this object, and leaves the launch to
// `start`, for a caller that runs the command in its own way.
OnScreenKeyboard::OnScreenKeyboard(_XDisplay* display, const Start& start, int x, int y) : display_(display) {
    process_ = start(command(x, y));
    waitUntilShown();
}

std::vector<std::string> OnScreenKeyboard::command(int x, int y) {
    // An X geometry, size first and then place: x 20 and y 400 give "900x300+20+400".
    return {"xvkbd", "-geometry", "900x300+" + std::to_string(x) + "+" + std::to_string(y)};
}

void OnScreenKeyboard::waitUntilShown() {
    // Its window, once mapped with every key laid out. Windows of others may go while it looks.
    for (int i = 0; i < 3000 && !window_; ++i) {
        // A window can vanish between being listed and being asked about, and Xlib's default
        // handler would end the process for that. The handler holds for the whole process, so the
        // earlier one is put back after each look.
        const XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (const Window candidate = viewableClientOfClass(display_, "XVkbd")) {
            const auto inner = mappedChildren(display_, candidate);
            // The window alone is not enough: keyCentre() needs the rows, so it counts as shown
            // only with a single inner window that has at least six mapped children.
            if (inner.size() == 1 && mappedChildren(display_, inner[0].window).size() >= 6) window_ = candidate;
        }
        // Errors arrive late; this brings in those of the present look while the silent handler is
        // still set.
        XSync(display_, False);
        XSetErrorHandler(before);
        if (!window_) std::this_thread::sleep_for(10ms);
    }
    if (!window_) throw std::runtime_error("xvkbd did not show");
}

OnScreenKeyboard::~OnScreenKeyboard() {
    // xvkbd goes first, then the connection, and that only if it was opened here.
    process_.reset();
    if (display_ && ownsDisplay_) XCloseDisplay(display_);
}

// Gives x, y, width and height. Only the size comes from the attributes: inside a window manager's
// frame their position is relative to the frame, so the window's own corner is translated to the
// root instead.
std::array<int, 4> OnScreenKeyboard::place() const {
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = None;
    XGetWindowAttributes(display_, window_, &attributes);
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

// Reads the layout from the live windows at each call, so a place stays right after the keyboard
// has moved or changed its rows. For 'q', xvkbdKey gives row 2 and index 1: the third row from the
// top, second key from the left. If that key starts at x 160 and is 60 wide, its centre is at x
// 190.
std::pair<int, int> OnScreenKeyboard::keyCentre(char letter) const {
    const auto [row, index] = xvkbdKey(letter);
    // The main block's rows start at its left edge, and hold the keys; the keypad beside it does
    // not start there, and the word list shown over the top row once typing began holds none.
    const auto inner = mappedChildren(display_, window_);
    if (inner.size() != 1) throw std::runtime_error("xvkbd's window changed");
    std::vector<std::pair<KeyWindow, std::vector<KeyWindow>>> rows;
    for (const KeyWindow& each : mappedChildren(display_, inner[0].window))
        if (auto keys = mappedChildren(display_, each.window); each.x == inner[0].x && !keys.empty())
            rows.emplace_back(each, std::move(keys));
    // XQueryTree lists windows in stacking order, which says nothing about their places, so rows
    // are sorted by y and the keys of a row by x before they are counted.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first.y < b.first.y; });
    if (rows.size() <= row) throw std::runtime_error("xvkbd has fewer rows than expected");
    auto keys = rows[row].second;
    std::sort(keys.begin(), keys.end(), [](const KeyWindow& a, const KeyWindow& b) { return a.x < b.x; });
    if (keys.size() <= index) throw std::runtime_error("xvkbd's row has fewer keys than expected");
    const KeyWindow& key = keys[index];
    return {key.x + key.width / 2, key.y + key.height / 2};
}

void OnScreenKeyboard::click(char letter) {
    const auto [x, y] = keyCentre(letter);
    // With --sync xdotool clicks only after the pointer has arrived, so the press does not land
    // where it was before.
    if (runProgram({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}).exitCode !=
        0)
        throw std::runtime_error(std::string("xdotool could not click the key ") + letter);
}

// Takes each job through the store's own steps up to delivery instead of writing job files by
// hand, so the folder holds what the store itself writes. The same text serves as raw transcript
// and as delivered text. The ids come back in the order of `cleanTexts`.
std::vector<Uuid> seedDeliveredResults(const fs::path& outboxFolder, const std::vector<std::string>& cleanTexts) {
    OutboxStore store(outboxFolder);
    std::vector<Uuid> ids;
    for (const auto& text : cleanTexts) {
        const auto prepared = store.prepareRecording(OutboxJob::Retention::notSaved, OutboxJob::RequestedOutput::clean,
                                                     ProcessingPrivacy::automatic, "en_US",
                                                     PipelineRoutingPolicy::builtIn());
        const Uuid id = prepared.job.id;
        store.markWaitingForNetwork(id, 3.0, std::nullopt, OutboxJob::ProcessingReason::queued);
        store.markUploading(id);
        store.markTranscribing(id);
        store.saveRawTranscript(text, OutboxStageMetadata{}, id);
        store.markDelivered(text, std::nullopt, std::nullopt, std::nullopt, OutboxTextVersion::SyncState::notApplicable,
                            std::nullopt, std::nullopt, id);
        ids.push_back(id);
    }
    return ids;
}

// ---------------------------------------------------------------- ApplicationTestBed

ApplicationTestBed::ApplicationTestBed(ApplicationTestBedOptions options) {
    // A constructor that throws gets no destructor call, so a start that failed halfway is taken
    // down here.
    try {
        protectAndStart(options);
    } catch (const std::exception& error) {
        // The logs have to be read before tearDown(), which deletes the folder they are in; they
        // travel in the message of the new exception.
        const std::string text = std::string(error.what()) + "\n" + logs();
        tearDown();
        throw std::runtime_error(text);
    }
}

ApplicationTestBed::~ApplicationTestBed() { tearDown(); }

void ApplicationTestBed::protectAndStart(ApplicationTestBedOptions& options) {
    program_ = options.program.empty() ? std::string(ORVANE_E2E_APPLICATION) : options.program.string();
    fileModesHold_ = options.fileModesHold;
    // The guardian comes before everything it may have to clean up after. Each folder below is
    // reported as soon as its owner has made it, so little can be left behind if the test dies in
    // between.
    guardian_ = std::make_unique<ProcessGuardian>();
    std::string pattern = "/tmp/orvane-e2e-XXXXXX";
    // mkdtemp replaces the X's in the string itself, so `pattern` then holds the real path. root_
    // is set only after success, and tearDown() leaves an empty root_ alone.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    guardian_->protect(root_);

    keyring_ = std::make_unique<PrivateSecretService>(PrivateSecretService::ProcessBus::AddressOnly);
    guardian_->protect(keyring_->folder());
    PrivateDisplayOptions desktop;
    desktop.trayHost = true;
    desktop.sessionBus = false;  // the keyring's bus serves the whole desktop
    desktop.compositor = options.compositor;
    display_ = std::make_unique<PrivateDisplay>(desktop);
    guardian_->protect(display_->folder());
    pulse_ = std::make_unique<PrivatePulseAudio>();
    guardian_->protect(pulse_->folder());

    service_ = std::make_unique<TestService>();
    identity_ = std::make_unique<TestIdentityService>(*service_, SystemClock::shared());
    // True only for a token whose session exists and has no account. The function reads identity_
    // through `this`, so the identity service has to outlive the processing service; tearDown()
    // keeps to that order.
    processing_ = std::make_unique<ProcessingTestService>(*service_, [this](const std::string& token) {
        auto session = identity_->sessionForToken(token);
        return session && !session->accountId;
    });
    // Whatever was said, a one-chunk recording is heard as kRawTranscript; longer ones as
    // numbered parts, which cleanup ends with a full stop.
    processing_->setTranscripts([](int64_t count, int64_t index) {
        return count == 1 ? std::string(kRawTranscript)
                          : "part " + std::to_string(index + 1) + " of " + std::to_string(count);
    });
    processing_->setCleaner([](const std::string& raw) {
        return ProcessingTestService::CleanAnswer{raw == kRawTranscript ? std::string(kCleanText) : raw + ".", "none"};
    });
    // Only the known clean text is reduced; anything else comes back unchanged. A one-chunk
    // recording thus goes from kRawTranscript to kCleanText to kReducedText.
    processing_->setReducer(
        [](const std::string& text) { return text == kCleanText ? std::string(kReducedText) : text; });
    // The application is given the relay's port, not the service's. Taking the relay down cuts it
    // off while the service keeps running with all its state, and tests can still query it.
    relay_ = std::make_unique<LoopbackRelay>(service_->port());

    speech_ = root_ / "speech.wav";
    PrivatePulseAudio::writeSpeech(kSpeech, speech_);

    // Put together once and used for each launch, so a restarted application meets the same
    // service and settings of the environment.
    applicationEnvironment_ = {
        "ORVANE_TEST_SERVICE_URL=https://127.0.0.1:" + std::to_string(relay_->port()) + "/",
        "ORVANE_TEST_SERVICE_CA_FILE=" + service_->authorityCertificateFile().string(),
        // Qt, fontconfig and Mesa keep caches until exit; the program's own leaks are the
        // unit tests' business.
        "ASAN_OPTIONS=detect_leaks=0",
        "QT_QPA_PLATFORM=xcb",
        // Many tests share the machine's cores; Qt Quick's software renderer draws the same.
        "QT_QUICK_BACKEND=software",
    };
    if (options.wayland) applicationEnvironment_.push_back("XDG_SESSION_TYPE=wayland");
    if (options.accessibility) {
        accessibility_ = std::make_unique<AccessibilityBus>(root_ / "accessibility-bus.log");
        applicationEnvironment_.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    }
    // Written before the start, so that the first launch already finds them.
    if (!options.settings.empty()) writeSettings(options.settings);
    if (options.startApplication) startApplication();
}

// Also runs after a failed start, so each step copes with a part that was never made. The
// application goes first, while everything it talks to is still there, and the helpers that are
// clients of the display go before the display.
void ApplicationTestBed::tearDown() {
    if (application_) application_->stop(10s);
    application_.reset();
    accessibility_.reset();
    windows_.clear();
    keyboards_.clear();
    helpers_.clear();
    relay_.reset();
    // Stopped before the two objects that answer its requests are destroyed, so that no request
    // reaches one that is gone.
    if (service_) service_->stop();
    processing_.reset();
    identity_.reset();
    service_.reset();
    pulse_.reset();
    display_.reset();
    keyring_.reset();
    if (!root_.empty()) {
        // A file that cannot be removed must not throw here, as this also runs from the
        // destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        root_.clear();
    }
    // Last, so that it names only processes that outlived the whole teardown above.
    if (guardian_) {
        guardian_->finishAndReport();
        guardian_.reset();
    }
}

TestService& ApplicationTestBed::service() { return *service_; }
ProcessingTestService& ApplicationTestBed::processing() { return *processing_; }
TestIdentityService& ApplicationTestBed::identity() { return *identity_; }
void ApplicationTestBed::takeServiceOffTheNetwork() { relay_->goDown(); }
void ApplicationTestBed::bringServiceBack() { relay_->comeUp(); }

const std::string& ApplicationTestBed::sessionBusAddress() const { return keyring_->busAddress(); }

// Both paths lie in the display's folder, not in root_, and stay there between launches: a
// restarted application finds the settings and jobs of the one before.
fs::path ApplicationTestBed::settingsFile() const { return display_->folder() / "config" / "orvane" / "settings.json"; }
fs::path ApplicationTestBed::outboxFolder() const { return display_->folder() / "data" / "orvane" / "outbox"; }

// Replaces the whole file; nothing is merged with earlier settings. The modes are set afterwards
// because the umask has a say in those given at creation. The unnamed stream is closed at the end
// of its statement, so the text is written out before the second chmod.
void ApplicationTestBed::writeSettings(const nlohmann::json& settings) {
    const fs::path file = settingsFile();
    fs::create_directories(file.parent_path());
    chmod(file.parent_path().c_str(), 0700);
    std::ofstream(file) << settings.dump(2);
    chmod(file.c_str(), 0600);
}

void ApplicationTestBed::startApplication() {
    if (application_ && application_->running()) throw std::runtime_error("the application is already running");
    // The number names the log file, so a restart does not overwrite the log of an earlier launch.
    ++launches_;
    coachHintGone_ = false;  // settings written between launches may bring it back
    application_ = std::make_unique<ChildProcess>(
        applicationCommand({}),
        ChildProcess::Options{applicationEnvironment_, root_ / ("application-" + std::to_string(launches_) + ".log"), false});
    // Keys pressed before the grab would go to the focused window: wait for the tray icon,
    // which comes after the registration. No event tells that here; look again and again.
    // (Probing the grab itself would race the program's own XGrabKey.)
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!trayIconShown()) {
        // Looked at in each round, so a crash at start-up is reported at once with its log and not
        // after the full minute.
        if (!application_->running()) throw std::runtime_error("the application ended at start-up:\n" + applicationLog());
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the application did not take its shortcut:\n" + applicationLog());
        std::this_thread::sleep_for(50ms);
    }
}

// Starts a further process beside the one in application_ and hands it to the caller, who owns it.
// Unlike startApplication() it does not wait for a tray icon. Its log is numbered with the others
// and so turns up in applicationLog().
std::unique_ptr<ChildProcess> ApplicationTestBed::launchAgain(const std::vector<std::string>& arguments) {
    ++launches_;
    coachHintGone_ = false;
    return std::make_unique<ChildProcess>(
        applicationCommand(arguments),
        ChildProcess::Options{applicationEnvironment_, root_ / ("application-" + std::to_string(launches_) + ".log"), false});
}

// Root may ignore file modes through these capabilities. Without them a file of mode 0000 is
// unreadable for the application even when the tests run as root.
std::vector<std::string> ApplicationTestBed::applicationCommand(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command;
    // The bounding set caps what root's next program may hold: the program runs without them.
    if (fileModesHold_) command = {"setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"};
    command.push_back(program_);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

ChildProcess& ApplicationTestBed::application() { return *application_; }
bool ApplicationTestBed::applicationRunning() { return application_ && application_->running(); }

// SIGKILL cannot be caught, so the application gets no chance to save or tidy up, as in a crash.
// The wait matters for a restart: startApplication() throws while the old process is still
// running.
void ApplicationTestBed::killApplication() {
    application_->signal(SIGKILL);
    application_->waitForExit(30s);
}

// Joins the logs in launch order, counted from 1, and passes over a launch that has no log file.
std::string ApplicationTestBed::applicationLog() const {
    std::string text;
    for (int i = 1; i <= launches_; ++i) {
        const auto path = root_ / ("application-" + std::to_string(i) + ".log");
        if (fs::exists(path)) text += "--- application launch " + std::to_string(i) + "\n" + readAll(path);
    }
    return text;
}

TextWindow& ApplicationTestBed::openTextWindow() {
    // The first window logs to text-window-0.log. The vector holds pointers, so references given
    // out earlier stay valid when it grows.
    windows_.push_back(std::make_unique<TextWindow>(root_ / ("text-window-" + std::to_string(windows_.size()) + ".log")));
    return *windows_.back();
}

OnScreenKeyboard& ApplicationTestBed::openOnScreenKeyboard(int x, int y) {
    keyboards_.push_back(std::make_unique<OnScreenKeyboard>(
        display_->name(), root_ / ("keyboard-" + std::to_string(keyboards_.size()) + ".log"), x, y));
    return *keyboards_.back();
}

void ApplicationTestBed::pressKeys(const std::string& keys) {
    // No window is named, so xdotool sends the keys as input of the X server: they go to the
    // focused window or to whoever has grabbed them, like a person's keys.
    if (runProgram({"xdotool", "key", keys}).exitCode != 0) throw std::runtime_error("xdotool key " + keys + " failed");
}

void ApplicationTestBed::typeText(const std::string& text) {
    // The "--" ends the options, so a text such as "-5" is typed and not read as one.
    if (runProgram({"xdotool", "type", "--", text}).exitCode != 0) throw std::runtime_error("xdotool type failed");
}

// Finds out by trying: X refuses a key and modifier combination that another client has grabbed
// already. The attempt is made over a connection of its own, so it counts as another client. False
// also when the display cannot be opened.
bool ApplicationTestBed::keysGrabbed(const std::string& keysym, unsigned modifiers) const {
    Display* display = XOpenDisplay(display_->name().c_str());
    if (!display) return false;
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym.c_str()));
    grabRefused = false;
    auto* previous = XSetErrorHandler(recordGrabError);
    XGrabKey(display, code, modifiers, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
    // XGrabKey has no reply, so a refusal is known only after this round trip. Reading the flag
    // earlier would make a taken key look free.
    XSync(display, False);
    const bool refused = grabRefused;
    if (!refused) {
        // The attempt succeeded, so it is undone at once; otherwise the probe itself would hold
        // the shortcut.
        XUngrabKey(display, code, modifiers, DefaultRootWindow(display));
        XSync(display, False);
    }
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return refused;
}

std::string ApplicationTestBed::clipboardText() const {
    // xclip has to ask the program that owns the selection, which may be slow to answer, hence the
    // limit.
    return runProgram({"xclip", "-selection", "clipboard", "-o"}, 10s).output;
}

// X keeps no copy of the clipboard; the owning program hands the text out on request. The helper
// therefore stays in helpers_ until the teardown, and destroying it earlier would take the text
// away.
void ApplicationTestBed::setClipboard(const std::string& text) {
    helpers_.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{ORVANE_E2E_TEXT_WINDOW, "--copy", text},
                                                      ChildProcess::Options{{}, root_ / "copier.log", true}));
    if (!helpers_.back()->waitForLine([](const std::string& line) { return line == "copied"; }, 30s))
        throw std::runtime_error("the clipboard owner did not copy");
    if (!waitForSelectionOwner(display_->name(), "CLIPBOARD")) throw std::runtime_error("no clipboard owner");
}

void ApplicationTestBed::startClipboardManager() {
    helpers_.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{ORVANE_E2E_CLIPBOARD_MANAGER},
                                                      ChildProcess::Options{{}, root_ / "clipboard-manager.log", true}));
    // Waits for the manager's own word, so a copy made after this call finds it at work.
    if (!helpers_.back()->waitForLine([](const std::string& line) { return line == "ready"; }, 30s))
        throw std::runtime_error("the clipboard manager did not start");
}

fs::path ApplicationTestBed::screenshot(const std::string& name) const {
    fs::create_directories(screenshotFolder());
    const fs::path file = screenshotFolder() / ("e2e-" + name + ".png");
    runProgram({"import", "-window", "root", file.string()}, 30s);
    return file;
}

// xdotool lists the visible windows of the process, one id a line, and each is then followed
// upwards to see whether it sits in the tray. Empty when no application was started or the display
// cannot be opened.
std::vector<ApplicationTestBed::AppWindow> ApplicationTestBed::applicationWindows() const {
    std::vector<AppWindow> windows;
    if (!application_) return windows;
    const auto ids = runProgram({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(application_->pid())}).output;
    Display* display = XOpenDisplay(display_->name().c_str());
    if (!display) return windows;
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
        if (id.empty()) continue;
        AppWindow window{id, trimmed(runProgram({"xdotool", "getwindowname", id}).output), false};
        // Embedded in the tray: some ancestor belongs to the tray host.
        ::Window current = std::stoul(id);
        // Climbs one parent at a time and stops at the first of class "trayer" or just below the
        // root. The class is read from the parent, never from the window itself, so an ordinary
        // window ends with inTray false.
        while (current != 0 && !window.inTray) {
            ::Window root = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, current, &root, &parent, &children, &count)) break;
            if (children) XFree(children);
            XClassHint hint{};
            if (parent != 0 && parent != root && XGetClassHint(display, parent, &hint)) {
                window.inTray = hint.res_class && std::string(hint.res_class) == "trayer";
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
            current = parent == root ? 0 : parent;
        }
        windows.push_back(window);
    }
    XCloseDisplay(display);
    return windows;
}

// The tray icon is a window of the application too, so it is left out here.
std::vector<std::string> ApplicationTestBed::applicationWindowNames() const {
    std::vector<std::string> names;
    for (const auto& window : applicationWindows())
        if (!window.inTray) names.push_back(window.name);
    return names;
}

// startApplication() takes this as the sign that the application is ready for its shortcut.
bool ApplicationTestBed::trayIconShown() const {
    for (const auto& window : applicationWindows())
        if (window.inTray) return true;
    return false;
}

// The point 6, 6 counts from the icon's own corner, so its place in the tray need not be known.
// Buttons have X's numbers: 1 is left, 3 is right. With several icons the first found is clicked.
void ApplicationTestBed::clickTrayIcon(int button) {
    for (const auto& window : applicationWindows())
        if (window.inTray) {
            if (runProgram({"xdotool", "mousemove", "--window", window.id, "6", "6", "click", std::to_string(button)})
                    .exitCode != 0)
                throw std::runtime_error("xdotool could not click the tray icon");
            return;
        }
    throw std::runtime_error("the application has no tray icon");
}

std::vector<AccessibleElement> ApplicationTestBed::accessibleElements() const {
    // Without this a test that forgot the accessibility option would see an empty list and take it
    // for an empty window.
    if (!accessibility_) throw std::runtime_error("the test bed was started without the accessibility bus");
    if (!application_) return {};
    return accessibility_->elements(application_->pid());
}

std::optional<AccessibleElement> ApplicationTestBed::waitForElement(const std::string& name, const std::string& role,
                                                                    std::chrono::milliseconds limit) const {
    std::optional<AccessibleElement> found;
    // The elements change without touching any file: the watch only paces the looks.
    waitUntil(
        [&] {
            // Kept outside the condition, so the caller gets the element from the very look that
            // succeeded; it stays empty when the limit passes.
            found = findShowing(accessibleElements(), name, role);
            return found.has_value();
        },
        limit);
    return found;
}

// Only showing elements count, so one that is scrolled away or hidden is gone for this purpose. It
// also holds at once when the application has no elements at all, as after its end.
bool ApplicationTestBed::waitForNoElement(const std::string& name, std::chrono::milliseconds limit) const {
    return waitUntil([&] { return !findShowing(accessibleElements(), name).has_value(); }, limit);
}

std::vector<std::pair<AccessibleElement, ScreenRect>> ApplicationTestBed::showingFromTheTop(const std::string& name,
                                                                                          const std::string& role) const {
    std::vector<std::pair<AccessibleElement, ScreenRect>> found;
    for (const auto& element : accessibleElements())
        if (element.showing && element.name == name && (role.empty() || element.role == role))
            if (const auto where = accessibility_->extents(element)) found.emplace_back(element, *where);
    // Elements at the same height keep their tree order, which a plain sort would not promise. Two
    // buttons at y 300 and y 120 come back with the one at 120 first.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second.y < b.second.y; });
    return found;
}

void ApplicationTestBed::click(const AccessibleElement& element) {
    // The panel's coach hint leaves once it has been on screen for a few seconds and takes
    // its height with it, so every control below it moves up: a place read while it shows may
    // be empty by the time the click arrives. Wait for it to go; it goes for good.
    // Once it was seen leave, it need not be looked for again.
    bool seen = false;
    // When no hint is showing, waitUntil returns true at its first look and `seen` stays false.
    if (!coachHintGone_ && !waitUntil(
                               [&] {
                                   const bool showing =
                                       findShowingStartingWith(accessibleElements(), kCoachHint).has_value();
                                   seen = seen || showing;
                                   return !showing;
                               },
                               60s))
        throw std::runtime_error("the panel's coach hint does not leave");
    // Remembered only if the hint was there and then left. If it was not seen it may still be
    // coming, so the next click looks again. Each launch clears the flag.
    coachHintGone_ = coachHintGone_ || seen;
    // A window just shown may still be placed and laid out: click once the element has a size
    // and stays where it is between two looks.
    // An element rebuilt meanwhile is found again by its name.
    AccessibleElement target = element;
    std::optional<ScreenRect> previous, current;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Ends when two looks in a row, 100 ms apart, give the same place and size; the first look has
    // nothing to compare with and never ends it. A look without an answer empties `previous`, so
    // two fresh ones are needed after it.
    while (true) {
        current = accessibility_->extents(target);
        if (!current)
            if (auto again = findShowing(accessibleElements(), element.name, element.role)) target = *again;
        if (current && previous && current->x == previous->x && current->y == previous->y &&
            current->width == previous->width && current->height == previous->height)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("\"" + element.name + "\" does not say where it is");
        previous = current;
        std::this_thread::sleep_for(100ms);
    }
    // The middle of the element: at x 100 with a width of 81 this is 140, since the half is
    // rounded down.
    const std::string x = std::to_string(current->x + current->width / 2);
    const std::string y = std::to_string(current->y + current->height / 2);
    if (runProgram({"xdotool", "mousemove", "--sync", x, y, "click", "1"}).exitCode != 0)
        throw std::runtime_error("xdotool could not click \"" + element.name + "\"");
}

std::optional<std::string> ApplicationTestBed::text(const AccessibleElement& element) const {
    return accessibility_->text(element);
}

bool ApplicationTestBed::doAction(const AccessibleElement& element, const std::string& action) {
    return accessibility_->doAction(element, action);
}

void ApplicationTestBed::speakIntoMicrophone() { pulse_->playIntoMicrophone(speech_); }

// Counts the streams now connected to a sink whose process id is the application's. Without an
// application it is 0 and pactl is not asked.
int ApplicationTestBed::playbackStreams() const {
    if (!application_) return 0;
    const auto listing = runProgram({"pactl", "--format=json", "list", "sink-inputs"});
    if (listing.exitCode != 0) throw std::runtime_error("pactl could not list the streams: " + listing.output);
    const std::string pid = std::to_string(application_->pid());
    int count = 0;
    for (const auto& stream : nlohmann::json::parse(listing.output)) {
        const auto& properties = stream.value("properties", nlohmann::json::object());
        // The property is text, so the pid is compared as text. A stream that does not name its
        // process gets "", which equals no pid.
        if (properties.value("application.process.id", "") == pid) ++count;
    }
    return count;
}

// The argument 1 suspends the sink and 0 lets it run again.
void ApplicationTestBed::holdPlayback(bool held) {
    if (runProgram({"pactl", "suspend-sink", PrivatePulseAudio::kPlaybackSink, held ? "1" : "0"}).exitCode != 0)
        throw std::runtime_error("pactl could not suspend the speakers");
}

std::vector<Uuid> ApplicationTestBed::seedDeliveredResults(const std::vector<std::string>& cleanTexts) {
    // The qualifier is needed: inside the class the plain name would find this member, not the
    // free function.
    return testing::seedDeliveredResults(outboxFolder(), cleanTexts);
}

// Reads the application's files from outside, so it also works while the application is not
// running. An outbox folder that does not exist yet gives an empty list. Entries whose names start
// with a dot are skipped.
std::vector<OutboxJob> ApplicationTestBed::jobs() const {
    std::vector<OutboxJob> jobs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(outboxFolder(), error)) {
        const auto file = entry.path() / "job.json";
        if (entry.path().filename().string().starts_with(".")) continue;
        try {
            // As the program reads it: what other hands put there (a FIFO, a link) holds nothing up.
            const auto record = readFileIfExists(file, kMaximumStoredFileBytes, FinalLink::refuse);
            if (record) jobs.push_back(OutboxJob::decodeJson(*record));
        } catch (const std::exception&) {
            // Written atomically, so a read never sees half a file; skip anything else.
        }
    }
    // Folders are listed in no fixed order. Sorting by creation time puts the newest job last,
    // where waitForLastJob() looks for it.
    std::sort(jobs.begin(), jobs.end(), [](const OutboxJob& a, const OutboxJob& b) { return a.createdAt < b.createdAt; });
    return jobs;
}

// The condition is asked at least once, even with a limit of 0, and always before the deadline is
// checked. The limit is not strict: a condition that is slow to answer runs to its end. With 1 s
// left a round waits at most 250 ms, with 100 ms left at most 100.
bool ApplicationTestBed::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
    const fs::path data = display_->folder() / "data";
    FolderWatch watch(data);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // A change of the files wakes us; the cap catches conditions outside the data folder.
        watch.wait(std::min(left, std::chrono::milliseconds(250)));
    }
    return true;
}

// The number of jobs must be exactly `count`: with 2, a third job keeps it from succeeding however
// the others stand. `count` has to be at least 1, since the newest job is looked at.
std::optional<OutboxJob> ApplicationTestBed::waitForLastJob(size_t count, OutboxJob::State state,
                                                            std::chrono::milliseconds limit) const {
    std::optional<OutboxJob> found;
    waitUntil(
        [&] {
            const auto all = jobs();
            if (all.size() == count && all.back().state == state) found = all.back();
            return found.has_value();
        },
        limit);
    return found;
}

// Usable on a bed that is only half built, as the constructor needs it: the display may be
// missing, and without a launch there is no application log to read.
std::string ApplicationTestBed::logs() const {
    std::string text;
    if (display_) text += display_->logs();
    text += applicationLog();
    return text;
}

}  // namespace orvane::testing
