/*
 * Runs a separate PulseAudio daemon in a temporary folder and points this process at it through
 * PULSE_SERVER and PULSE_CLIENTCONFIG, so tests play and record without sound hardware. Sound
 * played into one null sink comes back out of a remapped source that serves as the microphone. The
 * constructor writes the configuration, starts the daemon and returns once a trial recording has
 * received audio; the destructor undoes this. Server control and playback go through child
 * processes, whose output lands in log files under the same folder. The test environment at the
 * end shares one instance across the program.
 */
#include "support/pulse/PrivatePulseAudio.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/common/WaitBudget.h"

extern char** environ;

namespace orvane::testing {

namespace {

std::filesystem::path makePrivateRoot() {
    // Unix socket paths are short; keep the folder near the root of the temporary tree.
    std::string pattern = "/tmp/orvane-pulse-XXXXXX";
    // mkdtemp replaces the six X's in the string itself, so `pattern` then names the new folder,
    // which only the owner may enter.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a private temporary directory");
    return pattern;
}

// Starts a program with standard input from `input` and its output appended to `log`.
// `environment` null: this process's own.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>* environment,
            const std::filesystem::path& log, const char* input = "/dev/null") {
    // Standard output and standard error open the log separately; O_APPEND makes each write go to
    // the end, so the two do not overwrite each other. It also means a log reused by a later call
    // keeps its earlier text.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The pointers refer to the strings in `arguments` and `environment`, and both arrays need a
    // closing null. `arguments` must hold at least the program name, which is looked up in PATH.
    std::vector<char*> argv, envp;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (environment) {
        for (const auto& variable : *environment) envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = -1;
    int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(result).
    if (result != 0) throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(result));
    return pid;
}

// Like spawn(), for a helper that must not outlive this process even when it crashes: the
// kernel kills it when the thread that started it ends.
pid_t spawnTied(const std::vector<std::string>& arguments, const std::filesystem::path& log, const char* input) {
    // The argument array is built before the fork because allocating memory in the child is not
    // async-signal-safe. A program that cannot be executed shows up here only as a child ending
    // with 127, not as an exception. Since the tie is to the calling thread, that thread has to
    // live as long as the helper is needed.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, the death signal would never arrive; a
        // changed parent PID reveals that case.
        if (getppid() != parent) _exit(127);
        const int in = open(input, O_RDONLY);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Reaps one of this process's own children and returns the raw wait status, to be read with
// WIFEXITED and WEXITSTATUS. A signal that interrupts the wait must not end it: the status would
// still be 0, which reads as success.
int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Blocks until the program ends, and throws unless it exited normally with 0; death by a signal
// counts as failure too.
void run(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    int status = waitFor(spawn(arguments, nullptr, log));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed; see " + log.string());
}

// Sends SIGTERM and blocks until the child is reaped. The PID becomes -1, so a second call does
// nothing and cannot signal an unrelated process that was given the same number.
void stopChild(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitFor(pid);
    pid = -1;
}

// Empty when the process no longer exists. Callers compare the name before signalling a stored
// PID, since the number may by then belong to another program.
std::string processName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The daemon is not our child (it detached itself); wait until its process is gone.
void awaitExit(pid_t pid) {
    // waitpid works only for children, so this polls every 5 ms. After ten seconds it sends
    // SIGKILL and goes on polling until the process is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kill(pid, 0) == 0 && processName(pid) == "pulseaudio") {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// `previous` stays empty when the variable was not set, which tells restoreVariable to remove it
// again instead of setting it to an empty text.
void setVariable(const char* name, const std::string& value, std::optional<std::string>& previous) {
    if (const char* old = std::getenv(name)) previous = old;
    setenv(name, value.c_str(), 1);
}

void restoreVariable(const char* name, const std::optional<std::string>& previous) {
    if (previous)
        setenv(name, previous->c_str(), 1);
    else
        unsetenv(name);
}

}  // namespace

// `address_` is built from `root_`, so `root_` must stay declared before it in the class: members
// are initialised in declaration order. The result looks like
// unix:/tmp/orvane-pulse-Ab12Cd/native.
PrivatePulseAudio::PrivatePulseAudio() : root_(makePrivateRoot()), address_("unix:" + (root_ / "native").string()) {
    try {
        for (const char* folder : {"home", "runtime", "state"}) {
            std::filesystem::create_directories(root_ / folder);
            std::filesystem::permissions(root_ / folder, std::filesystem::perms::owner_all);
        }
        {
            // The surrounding block closes both streams, and so writes them out, before the server
            // and its clients read the files. In the script the microphone takes the monitor of
            // the feed sink, so whatever is played into the feed is what a recording hears.
            std::ofstream script(root_ / "server.pa");
            script << "load-module module-native-protocol-unix socket=" << (root_ / "native").string()
                   << " auth-anonymous=1\n"
                   << "load-module module-null-sink sink_name=" << kPlaybackSink << "\n"
                   << "load-module module-null-sink sink_name=" << kMicrophoneFeed << "\n"
                   << "load-module module-remap-source source_name=" << kMicrophone << " master=" << kMicrophoneFeed
                   << ".monitor\n"
                   << "set-default-sink " << kPlaybackSink << "\n"
                   << "set-default-source " << kMicrophone << "\n";
            std::ofstream client(root_ / "client.conf");
            client << "autospawn = no\ncookie-file = " << (root_ / "cookie").string() << "\n";
        }
        // Set before startServer(), because the pacat, pactl and parec children it leads to
        // inherit this process's environment and find the server through these variables.
        setVariable("PULSE_SERVER", address_, previousServer_);
        setVariable("PULSE_CLIENTCONFIG", (root_ / "client.conf").string(), previousClientConfig_);
        startServer();
    } catch (const std::exception& error) {
        // A constructor that throws gets no destructor call, so the cleanup is repeated here. The
        // logs are read first, as they disappear with the folder.
        std::string output = log();
        stopServer();
        restoreVariable("PULSE_SERVER", previousServer_);
        restoreVariable("PULSE_CLIENTCONFIG", previousClientConfig_);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        throw std::runtime_error(std::string(error.what()) + "\n" + output);
    }
}

PrivatePulseAudio::~PrivatePulseAudio() {
    stopChild(playerPid_);
    stopServer();
    restoreVariable("PULSE_SERVER", previousServer_);
    restoreVariable("PULSE_CLIENTCONFIG", previousClientConfig_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void PrivatePulseAudio::startServer() {
    const char* path = std::getenv("PATH");
    // The daemon gets only these variables, so it neither sees the PULSE_SERVER set for clients
    // nor uses the user's own folders. PULSE_RUNTIME_PATH also decides where the PID file read
    // below appears.
    const std::vector<std::string> environment = {
        "HOME=" + (root_ / "home").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
        "XDG_CONFIG_HOME=" + (root_ / "home/.config").string(),
        "XDG_STATE_HOME=" + (root_ / "home/.local/state").string(),
        "PULSE_RUNTIME_PATH=" + (root_ / "runtime").string(),
        "PULSE_STATE_PATH=" + (root_ / "state").string(),
        "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
        "LANG=C.UTF-8",
    };
    // A server ended by SIGKILL has no chance to remove its socket, so a leftover is cleared
    // before the next start.
    std::filesystem::remove(root_ / "native");
    // -D returns once the server is up; the daemon's PID is in its runtime folder.
    int status = waitFor(spawn({"pulseaudio", "-D", "-n", "-F", (root_ / "server.pa").string(), "--system=false",
                                "--disallow-exit", "--exit-idle-time=5", "--realtime=no", "--high-priority=no",
                                "--use-pid-file=yes", "--log-target=file:" + (root_ / "server.log").string()},
                               &environment, root_ / "start.log"));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("pulseaudio did not start");
    std::ifstream pidFile(root_ / "runtime" / "pid");
    pid_t pid = -1;
    if (!(pidFile >> pid) || processName(pid) != "pulseaudio") throw std::runtime_error("no pulseaudio process");
    // Stored before startMicrophone(), so that if that throws, stopServer() can still end the
    // daemon.
    serverPid_ = pid;
    startMicrophone();
}

void PrivatePulseAudio::startMicrophone() {
    // Silence into the microphone's feed in 20 ms blocks: an idle null sink renders in blocks of
    // about two seconds, which would make the microphone deliver nothing for that long. It is
    // also the client that keeps the server from idling out: if this process dies without
    // stopping the server, the keep-alive dies with it and the server exits on its own.
    keepAlivePid_ = spawnTied({"pacat", "--playback", "--device=" + std::string(kMicrophoneFeed), "--raw",
                               "--format=s16le", "--rate=24000", "--channels=1", "--latency-msec=20",
                               "--client-name=keep-alive"},
                              root_ / "keep-alive.log", "/dev/zero");
    // One deadline covers both waits below, so time spent on the first is missing from the second.
    // The condition is tested before the clock, so one that already holds succeeds even when the
    // time is up.
    const auto deadline = std::chrono::steady_clock::now() + kWaitBudget;
    const auto until = [&](const std::function<bool()>& done) {
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    // Removed before every poll because run() appends: an old listing would otherwise be searched
    // along with the new one.
    const auto streams = root_ / "streams.txt";
    if (!until([&] {
            std::filesystem::remove(streams);
            run({"pactl", "list", "sink-inputs"}, streams);
            std::ifstream in(streams);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return text.find("application.name = \"keep-alive\"") != std::string::npos;
        }))
        throw std::runtime_error("the keep-alive never played into " + std::string(kMicrophoneFeed));
    // The sink joined by the keep-alive still sleeps through the two-second block it began
    // before; suspended and resumed, it starts afresh at the keep-alive's pace.
    run({"pactl", "suspend-sink", kMicrophoneFeed, "1"}, root_ / "pactl.log");
    run({"pactl", "suspend-sink", kMicrophoneFeed, "0"}, root_ / "pactl.log");
    // Handed out only once a recording from the microphone has had a block of audio.
    const auto heard = root_ / "microphone-check.raw";
    // Removed for the same reason: after a restart, the previous recording's size would pass the
    // check at once.
    std::filesystem::remove(heard);
    pid_t recorder = spawn({"parec", "--device=" + std::string(kMicrophone), "--raw", "--format=s16le",
                            "--rate=24000", "--channels=1", "--latency-msec=20", "--client-name=microphone-check"},
                           nullptr, heard);
    // One 20 ms block: 24000 samples a second times 2 bytes, divided by 50, is 960 bytes.
    constexpr std::uintmax_t kBlockBytes = 24000 * 2 / 50;
    const bool delivered = until([&] {
        std::error_code ignored;
        const auto size = std::filesystem::file_size(heard, ignored);
        return !ignored && size != static_cast<std::uintmax_t>(-1) && size >= kBlockBytes;
    });
    // Stopped before the result is judged, so the recorder does not stay behind when this throws.
    stopChild(recorder);
    if (!delivered) throw std::runtime_error("the microphone delivered nothing to a recording");
}

// Can be called with no server running. The keep-alive goes last, and stopChild() reaps it even if
// losing the server already ended it.
void PrivatePulseAudio::stopServer() {
    if (serverPid_ > 0 && processName(serverPid_) == "pulseaudio") {
        kill(serverPid_, SIGTERM);
        awaitExit(serverPid_);
    }
    serverPid_ = -1;
    stopChild(keepAlivePid_);
}

// Ends the server abruptly, as a crash would, and stops the current player as well, which
// stopServer() leaves alone.
void PrivatePulseAudio::killServer() {
    if (serverPid_ > 0 && processName(serverPid_) == "pulseaudio") {
        kill(serverPid_, SIGKILL);
        awaitExit(serverPid_);
    }
    serverPid_ = -1;
    stopChild(keepAlivePid_);
    stopChild(playerPid_);
}

// The socket path stays the same, so clients can connect again at an unchanged address.
void PrivatePulseAudio::restartServer() {
    stopServer();
    startServer();
}

// Returns when the file has been played, and throws if paplay fails; startPlaying() instead
// returns while the sound is still running.
void PrivatePulseAudio::playIntoMicrophone(const std::filesystem::path& file) {
    run({"paplay", "--device=" + std::string(kMicrophoneFeed), file.string()}, root_ / "player.log");
}

void PrivatePulseAudio::startPlaying(const std::filesystem::path& file, const std::string& sink) {
    // Only one player is tracked, so an earlier one is first waited for until it has played to its
    // end.
    finishPlaying();
    playerPid_ = spawn({"paplay", "--device=" + sink, file.string()}, nullptr, root_ / "player.log");
}

void PrivatePulseAudio::finishPlaying() {
    if (playerPid_ <= 0) return;
    waitFor(playerPid_);
    playerPid_ = -1;
}

// The "--" keeps a text that begins with a dash from being read as an option. The log is deleted
// only on success, since the error thrown by run() points to it.
void PrivatePulseAudio::writeSpeech(const std::string& text, const std::filesystem::path& wav) {
    run({"espeak-ng", "-v", "en-us", "-s", "140", "-w", wav.string(), "--", text}, wav.string() + ".log");
    std::filesystem::remove(wav.string() + ".log");
}

void PrivatePulseAudio::writeTone(double frequency, double seconds, double amplitude, const std::filesystem::path& wav) {
    constexpr uint32_t kRate = 24000;
    // Mono with 2 bytes a sample: 0.5 seconds gives 12000 samples, 24000 data bytes and a RIFF
    // size of 24036, the 36 being the header bytes that follow the size field.
    const auto count = static_cast<uint32_t>(std::lround(seconds * kRate));
    const uint32_t bytes = count * 2;
    std::ofstream file(wav, std::ios::binary);
    auto u32 = [&](uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    file << "RIFF";
    u32(36 + bytes);
    file << "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(kRate), u32(kRate * 2), u16(2), u16(16);
    file << "data";
    u32(bytes);
    for (uint32_t i = 0; i < count; ++i) {
        // Clamping keeps the sample within 16 bits, so an amplitude above 1 flattens the peaks
        // instead of wrapping round. An amplitude of 0.5 peaks at 16384.
        const double value = amplitude * std::sin(2 * M_PI * frequency * i / kRate);
        u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767))));
    }
    // A stream that failed to open or write ignores later writes, so this one check covers the
    // whole file.
    if (!file.flush()) throw std::runtime_error("cannot write " + wav.string());
}

std::string PrivatePulseAudio::log() const {
    std::ostringstream out;
    // Files that do not exist are skipped, since a start can fail before some of them are created.
    for (const char* name : {"start.log", "server.log", "keep-alive.log", "pactl.log"}) {
        std::ifstream in(root_ / name);
        if (in) out << name << ":\n" << in.rdbuf() << "\n";
    }
    return out.str();
}

void PrivatePulseAudioEnvironment::SetUp() {
    // When another environment object already made the server, this one uses it without becoming
    // its owner, and its TearDown() leaves it running.
    if (instance()) return;
    try {
        instance() = std::make_unique<PrivatePulseAudio>();
        owner_ = true;
    } catch (const std::exception& error) {
        FAIL() << "no private PulseAudio server: " << error.what();
    }
}

void PrivatePulseAudioEnvironment::TearDown() {
    if (owner_) instance().reset();
    owner_ = false;
}

// Valid only between a successful SetUp() and the owner's TearDown(); outside that the pointer is
// null.
PrivatePulseAudio& PrivatePulseAudioEnvironment::server() { return *instance(); }

// Created on first use and returned by reference, so SetUp() can fill the shared pointer and
// TearDown() can empty it.
std::unique_ptr<PrivatePulseAudio>& PrivatePulseAudioEnvironment::instance() {
    static std::unique_ptr<PrivatePulseAudio> server;
    return server;
}

}  // namespace orvane::testing
