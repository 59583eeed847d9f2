#pragma once
// The real orvane program on a desktop of the test's own, started fresh for each test:
//
//   - a guardian process that kills whatever the test started if the test dies;
//   - a private D-Bus session with gnome-keyring (the application's keychain);
//   - Xvfb with openbox and a tray host (trayer), HOME and every XDG folder inside the test's
//     folder, so the application's settings and outbox are the test's;
//   - a private PulseAudio server whose default source hears what the test plays into it;
//   - the loopback test service (identity and processing endpoints) behind a relay the test
//     can take off the network and back;
//   - a small window of another process with a text field to dictate into;
//   - the application, pointed at the test service through the test build's setting.
//
// Everything is torn down in reverse order; the guardian catches what a crash leaves.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "outbox/OutboxJob.h"
#include "support/e2e/AccessibilityBus.h"
#include "support/e2e/ChildProcess.h"

struct _XDisplay;

namespace orvane::testing {

class LoopbackRelay;
class PrivateDisplay;
class PrivatePulseAudio;
class PrivateSecretService;
class ProcessingTestService;
class TestIdentityService;
class TestService;

// Kills what the test started when the test process ends without tearing down (see
// ProcessGuardianMain.cpp). protect() names a folder whose processes it looks after.
class ProcessGuardian {
public:
    ProcessGuardian();
    ~ProcessGuardian();
    ProcessGuardian(const ProcessGuardian&) = delete;
    ProcessGuardian& operator=(const ProcessGuardian&) = delete;

    void protect(const std::filesystem::path& folder);
    // Ends the guardian after a normal teardown: it kills what is still running in the
    // protected folders and returns its names (empty when the teardown left nothing behind).
    std::vector<std::string> finish();
    // finish(), saying on standard error what it had to kill.
    void finishAndReport();

private:
    int input_ = -1;
    std::unique_ptr<ChildProcess> process_;
};

// A text field in a window of another process (tests/support/desktop/TestTextWindow.cpp).
class TextWindow {
public:
    explicit TextWindow(const std::filesystem::path& log);
    const std::string& windowId() const { return windowId_; }
    // Gives the window the keyboard focus (through the window manager) and waits for it.
    void focus();
    // The field's text as last reported.
    std::string text() const;
    // Waits until the field holds `expected`; false after `limit`.
    bool waitForText(const std::string& expected, std::chrono::milliseconds limit) const;
    ChildProcess& process() { return *process_; }

private:
    std::unique_ptr<ChildProcess> process_;
    std::string windowId_;
};

// xvkbd, an on-screen keyboard Debian ships: a window the window manager manages whose hints say
// it takes no input; a click on a key types it through XTest into the window with the focus.
class OnScreenKeyboard {
public:
    // Shows it at `x`,`y` of the screen, 900x300, on the X display `display`.
    OnScreenKeyboard(const std::string& display, const std::filesystem::path& log, int x, int y);
    // The same on another desktop's X server: `display` is a connection to it that the caller
    // keeps open, and `start` starts the command it is given in that desktop's session.
    using Start = std::function<std::unique_ptr<ChildProcess>(const std::vector<std::string>&)>;
    OnScreenKeyboard(_XDisplay* display, const Start& start, int x, int y);
    ~OnScreenKeyboard();
    OnScreenKeyboard(const OnScreenKeyboard&) = delete;
    OnScreenKeyboard& operator=(const OnScreenKeyboard&) = delete;

    // Where its window is on the screen: x, y, width, height.
    std::array<int, 4> place() const;
    // The centre on the screen of the key of the lower-case letter `letter`.
    std::pair<int, int> keyCentre(char letter) const;
    // Clicks that key as a person does, through xdotool on this process's display.
    void click(char letter);

private:
    static std::vector<std::string> command(int x, int y);
    void waitUntilShown();

    _XDisplay* display_ = nullptr;
    bool ownsDisplay_ = false;
    std::unique_ptr<ChildProcess> process_;
    unsigned long window_ = 0;
};

// Delivered results of earlier dictations in the outbox at `outboxFolder`, one per text, written
// before the program starts (oldest first); answers their ids in that order.
std::vector<Uuid> seedDeliveredResults(const std::filesystem::path& outboxFolder,
                                       const std::vector<std::string>& cleanTexts);

struct ApplicationTestBedOptions {
    // Written to $XDG_CONFIG_HOME/orvane/settings.json before the application starts.
    nlohmann::json settings = nlohmann::json::object();
    bool startApplication = true;
    // The session's accessibility bus runs and the program exposes its elements on it, so the
    // test can read and press the panel's controls as a screen reader would.
    bool accessibility = false;
    // A compositing manager runs, so windows with an alpha channel blend with what is below.
    bool compositor = false;
    // The program to start; empty: the one this build made (benchmarks compare another build).
    std::filesystem::path program{};
    // The program is told that it runs in a Wayland session, the private display standing for
    // XWayland: it asks the desktop's portals for its shortcuts and its paste keystroke, which
    // the test provides on the session bus (a stand-in portal).
    bool wayland = false;
    // The program meets file modes and owners as it does when a person runs it: the tests run
    // as root, so it is started without the capabilities that override them (through setpriv).
    bool fileModesHold = false;
};

class ApplicationTestBed {
public:
    // What the test service hears in a one-chunk recording, what its cleanup makes of that
    // (a faithful cleanup: fillers and a repeated word gone), and its Reduce of the clean text.
    static constexpr const char* kRawTranscript = "so um meet me at the the station at noon";
    static constexpr const char* kCleanText = "So meet me at the station at noon.";
    static constexpr const char* kReducedText = "Station at noon.";
    static constexpr const char* kSpeech =
        "The weather is nice today and I would like to go for a walk in the park.";

    // Throws std::runtime_error (with the daemons' logs) when something does not come up.
    explicit ApplicationTestBed(ApplicationTestBedOptions options = {});
    ~ApplicationTestBed();
    ApplicationTestBed(const ApplicationTestBed&) = delete;
    ApplicationTestBed& operator=(const ApplicationTestBed&) = delete;

    // --- the service ---
    TestService& service();
    ProcessingTestService& processing();
    TestIdentityService& identity();
    void takeServiceOffTheNetwork();
    void bringServiceBack();

    // --- the application ---
    // Starts the program and waits until its icon sits in the tray: the shortcuts are
    // registered before the program's event loop runs, the icon is embedded after.
    void startApplication();
    // Starts the program once more, with `arguments`, without waiting for anything (a second
    // launch, or a first one when none runs).
    std::unique_ptr<ChildProcess> launchAgain(const std::vector<std::string>& arguments = {});
    ChildProcess& application();
    bool applicationRunning();
    // SIGKILL, as a crash or a power cut would; waits for the end.
    void killApplication();
    // What the application wrote to standard output and standard error (all launches).
    std::string applicationLog() const;
    std::filesystem::path settingsFile() const;
    std::filesystem::path outboxFolder() const;
    void writeSettings(const nlohmann::json& settings);

    // --- the desktop ---
    // The session bus of the desktop, where the test may provide the desktop's portals.
    const std::string& sessionBusAddress() const;
    TextWindow& openTextWindow();
    // An on-screen keyboard at `x`,`y`, until teardown.
    OnScreenKeyboard& openOnScreenKeyboard(int x, int y);
    // xdotool key names joined by "+", e.g. "alt+space".
    void pressKeys(const std::string& keys);
    // Types `text` into the window that has the keyboard focus.
    void typeText(const std::string& text);
    // Whether some client holds a passive grab of `keys` on the root window. The probe grabs
    // and releases the keys itself: ask only once the program has registered its shortcuts.
    bool keysGrabbed(const std::string& keysym, unsigned modifiers) const;
    std::string clipboardText() const;
    // A second program owns the clipboard with `text` (plain text and HTML) until teardown.
    void setClipboard(const std::string& text);
    // A clipboard manager runs until teardown: what a program owns on the clipboard when it
    // ends is saved there, as on a desktop that runs one.
    void startClipboardManager();
    // The whole screen to <build>/test-screens/e2e-<name>.png.
    std::filesystem::path screenshot(const std::string& name) const;
    // Names of the visible windows of the application's process, its tray icon left out.
    std::vector<std::string> applicationWindowNames() const;
    // Whether the application's icon is embedded in the tray host.
    bool trayIconShown() const;
    // Clicks the application's tray icon with mouse `button` (1 left, 3 right).
    void clickTrayIcon(int button);

    // --- what a screen reader sees (with the accessibility option) ---
    // The elements of the running application's windows.
    std::vector<AccessibleElement> accessibleElements() const;
    // Waits until a showing element has `name` (and `role`, unless empty); none after `limit`.
    std::optional<AccessibleElement> waitForElement(const std::string& name, const std::string& role,
                                                    std::chrono::milliseconds limit) const;
    // Waits until no showing element has `name`; false after `limit`.
    bool waitForNoElement(const std::string& name, std::chrono::milliseconds limit) const;
    // The showing elements with `name` (and `role`, unless empty) from the top of the screen
    // down, with where each is; those that do not say where they are are left out.
    std::vector<std::pair<AccessibleElement, ScreenRect>> showingFromTheTop(const std::string& name,
                                                                            const std::string& role) const;
    // Moves the pointer to the middle of the showing element and clicks it, as a person would;
    // first waits for the panel's coach hint to leave (it moves every control below it; once
    // seen to leave it stays away, and is no longer looked for).
    void click(const AccessibleElement& element);
    // The text a field holds, as a screen reader reads it.
    std::optional<std::string> text(const AccessibleElement& element) const;
    // Carries out an action of the element as a screen reader does (see AccessibilityBus).
    bool doAction(const AccessibleElement& element, const std::string& action);

    // --- sound ---
    // Plays espeak-ng speech of kSpeech into the microphone and returns when it has played.
    void speakIntoMicrophone();
    // The application's playback streams on the sound server now.
    int playbackStreams() const;
    // While held, the speakers are suspended: a stream plays nothing and never drains, so a
    // playback lasts until it is stopped.
    void holdPlayback(bool held);

    // --- the outbox ---
    // Delivered results of earlier dictations, one per text, written before the program starts
    // (oldest first); answers their ids in that order.
    std::vector<Uuid> seedDeliveredResults(const std::vector<std::string>& cleanTexts);
    std::vector<OutboxJob> jobs() const;
    // Waits until `condition` holds, looking again whenever the application's files change;
    // false after `limit`.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) const;
    // Waits until the outbox holds `count` jobs and the last created is in `state`.
    std::optional<OutboxJob> waitForLastJob(size_t count, OutboxJob::State state, std::chrono::milliseconds limit) const;

    // The logs of the daemons and the application, for failure messages.
    std::string logs() const;

private:
    struct AppWindow {
        std::string id;
        std::string name;
        bool inTray = false;
    };
    std::vector<AppWindow> applicationWindows() const;
    void protectAndStart(ApplicationTestBedOptions& options);
    void tearDown();
    // The command that starts the program with `arguments`.
    std::vector<std::string> applicationCommand(const std::vector<std::string>& arguments) const;

    std::filesystem::path root_;
    std::unique_ptr<ProcessGuardian> guardian_;
    std::unique_ptr<PrivateSecretService> keyring_;
    std::unique_ptr<PrivateDisplay> display_;
    std::unique_ptr<PrivatePulseAudio> pulse_;
    std::unique_ptr<TestService> service_;
    std::unique_ptr<TestIdentityService> identity_;
    std::unique_ptr<ProcessingTestService> processing_;
    std::unique_ptr<LoopbackRelay> relay_;
    std::unique_ptr<AccessibilityBus> accessibility_;
    std::vector<std::unique_ptr<ChildProcess>> helpers_;
    std::vector<std::unique_ptr<TextWindow>> windows_;
    std::vector<std::unique_ptr<OnScreenKeyboard>> keyboards_;
    std::unique_ptr<ChildProcess> application_;
    std::vector<std::string> applicationEnvironment_;
    std::string program_;
    bool fileModesHold_ = false;
    std::filesystem::path speech_;
    int launches_ = 0;
    bool coachHintGone_ = false;
};

}  // namespace orvane::testing
