#pragma once
// What a recording costs when done with the stock tools, as the baseline the recorder is shown
// against in the same run: `parec | ffmpeg -c:a aac` recording the default source of the sound
// server this process talks to (PULSE_SERVER) into a fragmented M4A of the recorder's format,
// 24 000 Hz mono at 64 kbit/s. Also the CPU time of a process, and a speech file of a given
// length to play into the microphone while both record.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace orvane::bench {

// User plus system CPU time of a process, in seconds.
inline double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) return 0;
    // Fields after the command name (which may hold blanks) start after the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stod(field);
        if (index == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Starts a program with an argument list (no shell); standard input from `input` or /dev/null,
// standard output to `output` or inherited.
inline pid_t spawnProgram(const std::vector<std::string>& arguments, int input = -1, int output = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, 1);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int status = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) throw std::runtime_error("cannot start " + arguments[0]);
    return pid;
}

inline void runProgram(const std::vector<std::string>& arguments) {
    int status = 0;
    if (::waitpid(spawnProgram(arguments), &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed");
}

// espeak-ng speech of a sentence, repeated into a WAV of at least `seconds`.
inline void writeLongSpeech(const std::filesystem::path& wav, double seconds) {
    const std::string sentence = wav.string() + ".sentence.wav";
    runProgram({"espeak-ng", "-v", "en-us", "-s", "140", "-w", sentence,
                "The weather is nice today and I would like to go for a walk in the park."});
    // The sentence lasts about five seconds.
    runProgram({"sox", sentence, wav.string(), "repeat", std::to_string(static_cast<int>(seconds / 4) + 1)});
    std::filesystem::remove(sentence);
}

class ReferenceRecorder {
public:
    explicit ReferenceRecorder(const std::filesystem::path& file) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        parec_ = spawnProgram({"parec", "--format=float32le", "--rate=24000", "--channels=1", "--raw"}, -1, pipe[1]);
        ffmpeg_ = spawnProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "f32le", "-ar", "24000", "-ac", "1", "-i",
                         "pipe:0", "-c:a", "aac", "-b:a", "64k", "-movflags", "+empty_moov+default_base_moof+frag_keyframe",
                         "-frag_duration", "1000000", "-y", file.string()},
                        pipe[0], -1);
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
    ~ReferenceRecorder() { stop(); }
    ReferenceRecorder(const ReferenceRecorder&) = delete;
    ReferenceRecorder& operator=(const ReferenceRecorder&) = delete;

    double cpuSeconds() const { return processCpuSeconds(parec_) + processCpuSeconds(ffmpeg_); }

    // Ends the capture; the encoder finishes its file at the end of its input.
    void stop() {
        for (pid_t* pid : {&parec_, &ffmpeg_}) {
            if (*pid <= 0) continue;
            if (pid == &parec_) ::kill(*pid, SIGINT);
            int status = 0;
            ::waitpid(*pid, &status, 0);
            *pid = -1;
        }
    }

private:
    pid_t parec_ = -1;
    pid_t ffmpeg_ = -1;
};

}  // namespace orvane::bench
