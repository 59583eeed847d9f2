// The orvane program as a user runs it, on a private desktop (Xvfb with a tray host, a private
// session bus and sound server): the time from its start to its tray icon; its CPU share over
// 60 s of idling and its resident memory then; its CPU share while a recording runs with the
// heads-up panel animating, in silence and while a voice speaks into the microphone (the level
// bars of the panel and of the tray icon then move). Xvfb offers no direct rendering, so the
// program draws Qt Quick with its software renderer; QSG_RHI_BACKEND=opengl in the environment
// measures Mesa's software OpenGL instead. Each run has HOME and the XDG folders of its own.
// Targets: idle under 0.5 % of one core, recording under 10 %.
//
//   bench_app_process [benchmark flags]

#include <benchmark/benchmark.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>


#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/common/TemporaryDirectory.h"
#include "support/desktop/PrivateDisplay.h"
#include "support/pulse/PrivatePulseAudio.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

orvane::testing::PrivatePulseAudio* sound = nullptr;

// About 40 s of speech at a steady pace: longer than a measurement.
constexpr const char* kSpeech =
    "The quarterly report is ready for review. Sales grew in every region except the north, where two "
    "stores closed for repairs. Please send your comments before Friday, and mention any figures that "
    "look wrong to you. We will meet on Monday morning to agree on the final numbers, then share the "
    "summary with the whole team. Thank you all for the careful work over these busy weeks, and enjoy "
    "the long weekend when it comes.";

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// A visible window of class "orvane" whose size matches.
bool hasWindow(int maxWidth, int minWidth = 0) {
    std::istringstream ids(run("xdotool search --onlyvisible --classname orvane 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
        const std::string g = run("xdotool getwindowgeometry " + id);
        const auto at = g.find("Geometry: ");
        if (at == std::string::npos) continue;
        const int width = std::atoi(g.c_str() + at + 10);
        if (width <= maxWidth && width >= minWidth) return true;
    }
    return false;
}

// The tray icon's window.
std::string trayIconWindow() {
    std::istringstream ids(run("xdotool search --onlyvisible --classname orvane 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
        const std::string g = run("xdotool getwindowgeometry " + id);
        const auto at = g.find("Geometry: ");
        if (at != std::string::npos && std::atoi(g.c_str() + at + 10) <= 64) return id;
    }
    return {};
}

bool panelVisible() { return hasWindow(2000, 300); }

bool headsUpVisible() { return !run("xdotool search --onlyvisible --name 'orvane heads-up' 2>/dev/null").empty(); }

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One orvane with session folders of its own.
class Program {
public:
    Program() {
        for (const char* sub : {"home", "run", "config", "data", "cache"}) std::filesystem::create_directory(folder_ / sub);
        std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "HOME" && name.rfind("XDG_", 0) != 0) env.push_back(entry);
        }
        const auto set = [&](const std::string& name, const std::string& value) { env.push_back(name + "=" + value); };
        set("HOME", (folder_ / "home").string());
        set("XDG_RUNTIME_DIR", (folder_ / "run").string());
        set("XDG_CONFIG_HOME", (folder_ / "config").string());
        set("XDG_DATA_HOME", (folder_ / "data").string());
        set("XDG_CACHE_HOME", (folder_ / "cache").string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string log = (folder_ / "orvane.log").string();
        started_ = Clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(null, 1);
            ::dup2(out, 2);
            char* argv[] = {const_cast<char*>(ORVANE_EXECUTABLE), nullptr};
            ::execve(ORVANE_EXECUTABLE, argv, envp.data());
            ::_exit(127);
        }
    }
    ~Program() {
        if (pid_ < 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    Clock::time_point started() const { return started_; }

    // What the program wrote to its standard error.
    std::string log() {
        std::ifstream in(folder_ / "orvane.log");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            text += WIFSIGNALED(status) ? " (killed by signal " + std::to_string(WTERMSIG(status)) + ")"
                                        : " (ended with status " + std::to_string(WEXITSTATUS(status)) + ")";
            pid_ = -1;
        }
        return text;
    }

    // User plus system time of the process, in seconds.
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stod(field);
        return ticks / double(::sysconf(_SC_CLK_TCK));
    }

    double residentMiB() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
        return 0;
    }

    // The share of one core over `duration`, in percent.
    double cpuPercentOver(std::chrono::seconds duration) const {
        const double before = cpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(duration);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return 100 * (cpuSeconds() - before) / seconds;
    }

private:
    orvane::testing::TemporaryDirectory folder_;
    pid_t pid_ = -1;
    Clock::time_point started_;
};

void StartupToTrayIcon(benchmark::State& state) {
    for (auto _ : state) {
        Program program;
        if (!waitFor([] { return hasWindow(64); }, std::chrono::seconds(60))) {
            state.SkipWithError(("no tray icon appeared: " + program.log()).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - program.started()).count());
    }
}
BENCHMARK(StartupToTrayIcon)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void IdleCpuAndMemory(benchmark::State& state) {
    for (auto _ : state) {
        Program program;
        if (!waitFor([] { return hasWindow(64); }, std::chrono::seconds(60))) {
            state.SkipWithError(("no tray icon appeared: " + program.log()).c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));  // the start-up work settles
        state.counters["idle_cpu_percent"] = program.cpuPercentOver(std::chrono::seconds(60));
        state.counters["resident_MiB"] = program.residentMiB();
    }
}
BENCHMARK(IdleCpuAndMemory)->Iterations(1)->Unit(benchmark::kSecond);

// `speech`: a voice plays into the microphone while the share is measured; none: silence.
// `panelFirst`: the panel is opened from the tray icon and closed again before the recording.
void recordingCpu(benchmark::State& state, const std::filesystem::path* speech, bool panelFirst = false) {
    for (auto _ : state) {
        Program program;
        if (!waitFor([] { return hasWindow(64); }, std::chrono::seconds(60))) {
            state.SkipWithError(("no tray icon appeared: " + program.log()).c_str());
            return;
        }
        if (panelFirst) {
            const std::string icon = trayIconWindow();
            run("xdotool mousemove --window " + icon + " 4 4 click 1");
            if (!waitFor(panelVisible, std::chrono::seconds(20))) {
                state.SkipWithError("the panel did not open");
                return;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
            run("xdotool mousemove --window " + icon + " 4 4 click 1");
            if (!waitFor([] { return !panelVisible(); }, std::chrono::seconds(20))) {
                state.SkipWithError("the panel did not close");
                return;
            }
        }
        run("xdotool key alt+space");
        if (!waitFor(headsUpVisible, std::chrono::seconds(20))) {
            state.SkipWithError("the heads-up panel did not appear");
            return;
        }
        if (speech) sound->startPlaying(*speech);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.counters["recording_cpu_percent"] = program.cpuPercentOver(std::chrono::seconds(20));
        state.counters["resident_MiB"] = program.residentMiB();
        state.counters["heads_up_still_shown"] = headsUpVisible() ? 1 : 0;
        run("xdotool key alt+space");
        if (speech) sound->finishPlaying();
    }
}

void RecordingCpuWithHeadsUp(benchmark::State& state) { recordingCpu(state, nullptr); }
BENCHMARK(RecordingCpuWithHeadsUp)->Iterations(1)->Unit(benchmark::kSecond);

void RecordingCpuWithHeadsUpSpeaking(benchmark::State& state) {
    orvane::testing::TemporaryDirectory folder;
    const auto speech = folder.path() / "speech.wav";
    orvane::testing::PrivatePulseAudio::writeSpeech(kSpeech, speech);
    recordingCpu(state, &speech);
}
BENCHMARK(RecordingCpuWithHeadsUpSpeaking)->Iterations(1)->Unit(benchmark::kSecond);

// The panel's own living views stay loaded, hidden, once it was open.
void RecordingCpuWithHeadsUpAfterThePanel(benchmark::State& state) { recordingCpu(state, nullptr, true); }
BENCHMARK(RecordingCpuWithHeadsUpAfterThePanel)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    orvane::testing::PrivateDisplayOptions options;
    options.trayHost = true;
    options.sessionBus = true;
    orvane::testing::PrivateDisplay display(options);
    orvane::testing::PrivatePulseAudio pulse;
    sound = &pulse;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
