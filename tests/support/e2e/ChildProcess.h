#pragma once
// Programs the end-to-end tests start: each with an argument list (never a shell), standard
// input from /dev/null, its output in a log file or read line by line, and stopped by its own
// PID (our unreaped child, so the PID cannot have been reused).

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

class ChildProcess {
public:
    struct Options {
        // NAME=VALUE entries added to (or replacing those of) this process's environment.
        std::vector<std::string> environment;
        // Standard output and standard error go here (appended); empty: /dev/null.
        std::filesystem::path log;
        // Standard output is read line by line (see lines()); standard error still goes to log.
        bool readLines = false;
    };

    // Throws std::runtime_error when the program cannot be started.
    ChildProcess(std::vector<std::string> arguments, Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The raw wait status once the program ended within `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    void signal(int number);
    // SIGTERM, then SIGKILL when it has not ended within `grace`; waits for the end.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds{5});

    // Waits until standard output is closed (the program and whatever it started ended).
    void finishReading();
    // Everything read so far, as it came (with readLines).
    std::string output() const;
    // Lines read so far (with readLines).
    std::vector<std::string> lines() const;
    // Waits for the first line, read before or after the call, that `match` accepts.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds limit) const;

private:
    void readLoop(int fd);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string output_;
};

// Runs a program to its end (at most `limit`) and gives its exit code and standard output;
// throws std::runtime_error when it cannot be started or does not end in time.
struct ProgramResult {
    int exitCode = -1;
    std::string output;
};
ProgramResult runProgram(const std::vector<std::string>& arguments,
                         std::chrono::milliseconds limit = std::chrono::seconds{30},
                         const std::vector<std::string>& environment = {});

// The environment of this process with `changes` (NAME=VALUE) applied.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

}  // namespace orvane::testing
