/*
 * Spawns a program with its output on two pipes, reads both until they close, then reaps the child
 * for its exit code, memory peak and run time. The order matters: the parent drops its write ends
 * before it reads, and waits for the child only after the reading is over. A separate function
 * looks up this process's own memory peak in /proc.
 */
#include "support/audio/ProgramRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <stdexcept>

extern char** environ;

namespace orvane::testing {

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    }
    // closeEnd() leaves -1 behind, so an end closed early is not closed a second time here.
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void closeEnd(int end) {
        if (fds[end] >= 0) ::close(fds[end]);
        fds[end] = -1;
    }
};

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw std::invalid_argument("no program");
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    Pipe out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copy made by dup2 loses the close-on-exec flag, so the child keeps its standard streams
    // but none of the original pipe ends.
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int status = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(status));
    // As long as the parent holds a write end, the pipe never reports its end and the loop below
    // would not finish.
    out.closeEnd(1);
    err.closeEnd(1);

    ProgramResult result;
    pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.standardOutput, &result.standardError};
    int open = 2;
    char buffer[65536];
    // Both streams are read in turn, since a child blocked on a full error pipe would never close
    // its output.
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors, so this stream drops out while the other goes
                // on; Pipe still closes the real one.
                fds[i].fd = -1;
                --open;
            }
        }
    }

    int waitStatus = 0;
    rusage usage{};
    while (::wait4(pid, &waitStatus, 0, &usage) < 0 && errno == EINTR) {
    }
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.exitCode = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    result.peakResidentKiB = usage.ru_maxrss;
    return result;
}

long ownPeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The number starts after the six characters of the label and strtol skips the blanks: "VmHWM:
    // 5120 kB" gives 5120.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

}  // namespace orvane::testing
