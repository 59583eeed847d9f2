/*
 * Puts an unusual entry where a plain file is expected, names it for test output, and finds out
 * whether a call hangs on it. putOddEntry() makes the entry and, for links and second names, a
 * target of the same file name in the outside folder. fifoOf() works out the path of the FIFO
 * behind an entry by the same naming, and returnsOnItsOwn() can open such paths to release a stuck
 * reader.
 */
#include "support/common/OddEntries.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>
#include <system_error>

#include "common/AtomicFile.h"

namespace orvane::testing {

namespace fs = std::filesystem;

namespace {

// Takes the reason from errno, so call it before anything else can change that.
[[noreturn]] void fail(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void makeFifo(const fs::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) fail("mkfifo", path);
}

// Bound through the folder of `at` opened (a socket's path is short; the folder's may not be),
// then moved in place.
void makeSocket(const fs::path& at) {
    const int folder = ::open(at.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) fail("open", at.parent_path());
    const std::string name = ".socket-" + std::to_string(::getpid());
    // With descriptor 7 and process 1234 this is /proc/self/fd/7/.socket-1234, 28 characters,
    // which fits the 108 of sun_path however long the folder's real path is.
    const std::string bound = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, bound.c_str());
    const int status = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Kept aside because the two closes may overwrite errno, which fail() reads.
    const int error = errno;
    // The socket's entry in the folder stays after its descriptor is closed.
    if (fd >= 0) ::close(fd);
    ::close(folder);
    errno = error;
    if (status != 0) fail("bind", at.parent_path() / name);
    fs::rename(at.parent_path() / name, at);
}

}  // namespace

std::string describe(OddEntry entry) {
    switch (entry) {
        case OddEntry::fifo: return "a FIFO";
        case OddEntry::socket: return "a socket";
        case OddEntry::folder: return "a folder";
        case OddEntry::fileLink: return "a link to a file outside";
        case OddEntry::fifoLink: return "a link to a FIFO outside";
        case OddEntry::folderLink: return "a link to a folder outside";
        case OddEntry::hardLink: return "a second name of a file outside";
    }
    return "?";
}

std::string oddEntryName(OddEntry entry) {
    switch (entry) {
        case OddEntry::fifo: return "Fifo";
        case OddEntry::socket: return "Socket";
        case OddEntry::folder: return "Folder";
        case OddEntry::fileLink: return "LinkToAFile";
        case OddEntry::fifoLink: return "LinkToAFifo";
        case OddEntry::folderLink: return "LinkToAFolder";
        case OddEntry::hardLink: return "SecondNameOfAFile";
    }
    return "Unknown";
}

fs::path putOddEntry(OddEntry entry, const fs::path& at, const fs::path& outside, std::string_view contents) {
    fs::create_directories(outside);
    const fs::path target = outside / at.filename();
    switch (entry) {
        case OddEntry::fifo: makeFifo(at); return {};
        case OddEntry::socket: makeSocket(at); return {};
        case OddEntry::folder: fs::create_directory(at); return {};
        case OddEntry::fileLink:
        // A hard link cannot cross file systems, so for this kind `outside` must be on the one
        // that holds `at`.
        case OddEntry::hardLink:
            writeFileAtomically(target, contents);
            if (entry == OddEntry::fileLink)
                fs::create_symlink(target, at);
            else
                fs::create_hard_link(target, at);
            return target;
        case OddEntry::fifoLink:
            makeFifo(target);
            fs::create_symlink(target, at);
            return target;
        case OddEntry::folderLink:
            fs::create_directory(target);
            fs::create_directory_symlink(target, at);
            return target;
    }
    return {};
}

// For `at` data/a.json and `outside` out, a linked FIFO is out/a.json, the target putOddEntry()
// made.
fs::path fifoOf(OddEntry entry, const fs::path& at, const fs::path& outside) {
    if (entry == OddEntry::fifo) return at;
    if (entry == OddEntry::fifoLink) return outside / at.filename();
    return {};
}

bool returnsOnItsOwn(const std::function<void()>& call, const std::vector<fs::path>& fifos,
                     std::chrono::milliseconds limit) {
    // The explicit policy forces a thread; a deferred call would not start until get().
    std::future<void> done = std::async(std::launch::async, call);
    if (done.wait_for(limit) == std::future_status::ready) {
        // Rethrows what the call threw, as does the get() after the release.
        done.get();
        return true;
    }
    for (const fs::path& fifo : fifos) {
        // Without blocking, this open fails at once when nobody reads the FIFO. When a reader
        // waits, it lets the reader's open through, and the close gives it the end of the stream.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    // This wait has no limit: it relies on the call being stuck on one of `fifos`.
    done.get();
    return false;
}

}  // namespace orvane::testing
