// The guardian of one end-to-end test: it outlives the test process, so nothing the test
// started survives it, even when the test crashes or is killed at its time limit.
//
// It reads lines "root <folder>" on standard input, one for each private folder the test
// creates. At end of input (the test closed it, or died) it kills every process whose command
// line or environment names one of those folders (each daemon of the test lives in one), then
// removes the folders. It names what it had to kill, one line each, on standard output. It runs in a session of its own, so a signal to the test's process
// group does not reach it.

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool namesAny(const std::string& text, const std::vector<std::string>& roots) {
    for (const auto& root : roots)
        if (text.find(root) != std::string::npos) return true;
    return false;
}

// One pass over /proc: kills what names a root; returns what it killed.
std::vector<std::string> sweep(const std::vector<std::string>& roots, pid_t spare) {
    std::vector<std::string> killed;
    DIR* directory = opendir("/proc");
    if (!directory) return killed;
    while (dirent* entry = readdir(directory)) {
        char* end = nullptr;
        const long value = std::strtol(entry->d_name, &end, 10);
        if (!end || *end != '\0' || value <= 1) continue;
        const auto pid = static_cast<pid_t>(value);
        if (pid == getpid() || pid == spare) continue;
        const std::string base = "/proc/" + std::to_string(pid);
        if (!namesAny(readFile(base + "/cmdline"), roots) && !namesAny(readFile(base + "/environ"), roots)) continue;
        std::string name = readFile(base + "/comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        if (kill(pid, SIGKILL) == 0) killed.push_back(std::to_string(pid) + " " + name);
    }
    closedir(directory);
    return killed;
}

}  // namespace

int main() {
    setsid();
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    const pid_t parent = getppid();
    std::vector<std::string> roots;
    std::string line;
    while (std::getline(std::cin, line))
        if (line.rfind("root ", 0) == 0 && line.size() > 6) roots.push_back(line.substr(5));
    if (roots.empty()) return 0;

    // The test process itself names its folders too; it is spared while it lives (it closed
    // the input at the end of a normal teardown).
    const pid_t spare = getppid() == parent ? parent : -1;
    std::vector<std::string> killed;
    for (int round = 0; round < 5; ++round) {
        auto now = sweep(roots, spare);
        if (now.empty()) break;
        killed.insert(killed.end(), now.begin(), now.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the killed go before looking again
    }
    for (const auto& root : roots) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    for (const auto& name : killed) std::cout << name << "\n";
    std::cout.flush();
    return 0;
}
