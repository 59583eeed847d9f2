/*
 * Starts programs for the tests, follows their output and collects their exit status. A
 * constructor builds the environment, spawns the program and, when lines are wanted, starts a
 * thread that drains its standard output through a pipe. That thread and the callers share output_
 * and lines_ under mutex_, while pid_ and status_ have no lock, so the calls that control the
 * process belong on one thread. Every status check goes through running(), which also reaps the
 * child.
 */
#include "support/e2e/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>

extern char** environ;

namespace orvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The child carries out the file actions in the order they were added. Descriptor 2 must therefore
// be open on the log before descriptor 1 is duplicated from it. A negative stdoutFd sends both
// streams to the log, or to /dev/null when no log is named.
pid_t spawnWith(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int stdoutFd,
                const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string logPath = log.empty() ? std::string("/dev/null") : log.string();
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    // These pointers borrow the strings' storage, so both vectors must stay unchanged until the
    // spawn returns.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + arguments.at(0));
    return pid;
}

}  // namespace

// A later entry replaces an earlier one of the same name but keeps its place: A=1 and B=2 with the
// change A=3 give A=3, B=2. Entries without an equals sign are dropped, so a change can empty a
// variable but not remove it.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::map<std::string, std::string> values;
    std::vector<std::string> order;
    auto put = [&](const std::string& entry) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) return;
        const std::string name = entry.substr(0, equals);
        if (!values.count(name)) order.push_back(name);
        values[name] = entry;
    };
    for (char** entry = environ; *entry; ++entry) put(*entry);
    for (const auto& entry : changes) put(entry);
    std::vector<std::string> result;
    for (const auto& name : order) result.push_back(values[name]);
    return result;
}

ChildProcess::ChildProcess(std::vector<std::string> arguments, Options options) {
    const auto environment = environmentWith(options.environment);
    if (!options.readLines) {
        pid_ = spawnWith(arguments, environment, -1, options.log);
        return;
    }
    int fds[2];
    // Close-on-exec keeps the pipe out of other children; the copy made on descriptor 1 loses that
    // flag and survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    try {
        pid_ = spawnWith(arguments, environment, fds[1], options.log);
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    // While this process held the write end open, the reader would never see the end of the
    // output.
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] { readLoop(fd); });
}

// The reader ends only at end of file, so the child is stopped before the join.
ChildProcess::~ChildProcess() {
    stop();
    if (reader_.joinable()) reader_.join();
}

// Reads need not match line breaks: "ab\ncd" yields the line "ab" and keeps "cd" for the next
// read.
void ChildProcess::readLoop(int fd) {
    std::string pending;
    char buffer[4096];
    while (true) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        pending.append(buffer, static_cast<size_t>(count));
        {
            std::lock_guard lock(mutex_);
            output_.append(buffer, static_cast<size_t>(count));
        }
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(pending.substr(0, end));
            }
            changed_.notify_all();
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty()) {  // a last line without its line break
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(pending);
        }
        changed_.notify_all();
    }
    close(fd);
}

// The exit status can be collected only once, so it is kept in status_; afterwards the pid is not
// used again, as the system may reuse it.
bool ChildProcess::running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // No event tells a parent of a child's end without a signal handler; look often.
    while (running()) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

void ChildProcess::signal(int number) {
    if (running()) kill(pid_, number);
}

// Sends SIGTERM, then SIGKILL if the child outlasts `grace`. The blocking wait reaps it, so
// status_ is set on return.
void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!running()) return;
    kill(pid_, SIGTERM);
    if (!waitForExit(grace)) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
}

// Output can still sit in the pipe after the child has exited; call this before output() to get
// all of it.
void ChildProcess::finishReading() {
    if (reader_.joinable()) reader_.join();
}

std::string ChildProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

std::vector<std::string> ChildProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// Lines that arrived before the call count too. `match` runs with mutex_ held, so it must not call
// lines() or output().
std::optional<std::string> ChildProcess::waitForLine(const std::function<bool(const std::string&)>& match,
                                                     std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    size_t seen = 0;
    const auto deadline = Clock::now() + limit;
    while (true) {
        for (; seen < lines_.size(); ++seen)
            if (match(lines_[seen])) return lines_[seen];
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // Lines may have arrived just as the deadline passed, so the rest is checked once
            // more.
            for (; seen < lines_.size(); ++seen)
                if (match(lines_[seen])) return lines_[seen];
            return std::nullopt;
        }
    }
}

ProgramResult runProgram(const std::vector<std::string>& arguments, std::chrono::milliseconds limit,
                         const std::vector<std::string>& environment) {
    ChildProcess child(arguments, {environment, {}, true});
    const auto status = child.waitForExit(limit);
    if (!status) {
        child.stop();
        throw std::runtime_error(arguments.at(0) + " did not end in time");
    }
    child.finishReading();
    ProgramResult result;
    // Exit code 3 gives 3; an end by a signal gives -1.
    result.exitCode = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    result.output = child.output();
    return result;
}

}  // namespace orvane::testing
