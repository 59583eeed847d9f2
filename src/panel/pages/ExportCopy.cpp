#include "panel/pages/ExportCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "common/AtomicFile.h"
#include "common/Uuid.h"

namespace orvane::panel::pages {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

void copyAll(int from, int to, const fs::path& source, const fs::path& temporary) {
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read", source, errno);
        }
        if (n == 0) return;
        const char* p = buffer.data();
        auto left = static_cast<size_t>(n);
        while (left > 0) {
            const ssize_t w = ::write(to, p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                fail("write", temporary, errno);
            }
            p += w;
            left -= static_cast<size_t>(w);
        }
    }
}

}  // namespace

void copyExportFile(const fs::path& source, const fs::path& destination) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) fail("open", source, errno);
    struct stat before {};
    if (::fstat(in.get(), &before) != 0) fail("stat", source, errno);

    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    const fs::path temporary =
        folder / ("." + destination.filename().string() + "." + Uuid::random().lowerString() + ".tmp");
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) fail("open", temporary, errno);
    try {
        copyAll(in.get(), out.get(), source, temporary);
        struct stat written {};
        if (::fstat(out.get(), &written) != 0) fail("stat", temporary, errno);
        // The archive is complete when it is made; a size that moved means it is not the same file.
        if (written.st_size != before.st_size) fail("copy", source, EIO);
        if (::fsync(out.get()) != 0) fail("fsync", temporary, errno);
        if (::close(out.release()) != 0) fail("close", temporary, errno);
        if (::rename(temporary.c_str(), destination.c_str()) != 0) fail("rename", destination, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncDirectory(folder);
}

}  // namespace orvane::panel::pages
