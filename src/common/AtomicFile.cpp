#include "common/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "common/UniqueFd.h"
#include "common/Uuid.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}


void writeAll(int fd, std::string_view contents, const fs::path& path) {
    const char* p = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", path, errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

constexpr std::string_view kTemporarySuffix = ".tmp";

// ".<name>.<uuid>.tmp"
std::string temporaryName(const std::string& name) {
    std::string temporary(".");
    temporary.append(name).append(".").append(Uuid::random().lowerString()).append(kTemporarySuffix);
    return temporary;
}

fs::path temporaryBeside(const fs::path& path) { return path.parent_path() / temporaryName(path.filename().string()); }

// Writes and fsyncs a new temporary file beside `path`; returns its path.
fs::path writeTemporary(const fs::path& path, std::string_view contents) {
    fs::path temporary = temporaryBeside(path);
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) fail("open", temporary, errno);
    try {
        writeAll(fd.get(), contents, temporary);
        if (::fsync(fd.get()) != 0) fail("fsync", temporary, errno);
        if (::close(fd.release()) != 0) fail("close", temporary, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    return temporary;
}

}  // namespace

bool isAtomicWriteTemporaryName(std::string_view name) {
    constexpr size_t kUuidLength = 36;
    // "." + at least one character of the target + "." + UUID + ".tmp"
    if (name.size() < 1 + 1 + 1 + kUuidLength + kTemporarySuffix.size()) return false;
    if (name.front() != '.' || !name.ends_with(kTemporarySuffix)) return false;
    std::string_view rest = name.substr(0, name.size() - kTemporarySuffix.size());
    std::string_view uuid = rest.substr(rest.size() - kUuidLength);
    return rest[rest.size() - kUuidLength - 1] == '.' && Uuid::parse(uuid).has_value();
}

namespace {
std::atomic<uint64_t> directorySyncs{0};
}  // namespace

uint64_t directorySyncCount() { return directorySyncs.load(); }

void syncDirectory(const fs::path& directory) {
    ++directorySyncs;
    UniqueFd fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) fail("open directory", directory, errno);
    if (::fsync(fd.get()) != 0) fail("fsync directory", directory, errno);
}

void writeFileAtomically(const fs::path& path, std::string_view contents, RenameDurability durability) {
    AtomicFileWriter writer(path);
    writer.append(contents);
    writer.commit(durability);
}

AtomicFileWriter::AtomicFileWriter(fs::path path) : path_(std::move(path)), temporary_(temporaryBeside(path_)) {
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) fail("open", temporary_, errno);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temporary_.c_str());
}

void AtomicFileWriter::append(std::string_view contents) {
    constexpr size_t kGathered = 1 << 18;
    if (fd_ < 0) fail("write", temporary_, EBADF);
    // A large piece goes out as it is, without a copy.
    if (buffer_.empty() && contents.size() >= kGathered) {
        write(contents);
        return;
    }
    buffer_.append(contents);
    if (buffer_.size() >= kGathered) flushBuffer();
}

void AtomicFileWriter::flushBuffer() {
    write(buffer_);
    buffer_.clear();
}

void AtomicFileWriter::write(std::string_view contents) {
    writeAll(fd_, contents, temporary_);
    // The disk starts on what is written while the rest is still being made, so the sync at
    // commit has little left to wait for. A hint only: commit's fsync is what makes it durable.
    ::sync_file_range(fd_, written_, static_cast<off_t>(contents.size()), SYNC_FILE_RANGE_WRITE);
    written_ += static_cast<off_t>(contents.size());
}

void AtomicFileWriter::commit(RenameDurability durability) {
    if (fd_ < 0) fail("write", temporary_, EBADF);
    // The rest goes straight to the fsync below: a small file gains nothing from the hint.
    writeAll(fd_, buffer_, temporary_);
    buffer_.clear();
    if (::fsync(fd_) != 0) fail("fsync", temporary_, errno);
    const int fd = std::exchange(fd_, -1);
    const bool closed = ::close(fd) == 0;
    const int error = errno;
    if (!closed || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int failure = closed ? errno : error;
        ::unlink(temporary_.c_str());
        fail(closed ? "rename" : "close", closed ? path_ : temporary_, failure);
    }
    if (durability == RenameDurability::synced) syncDirectory(path_.parent_path());
}

bool writeFileOnce(const fs::path& path, std::string_view contents) {
    fs::path temporary = writeTemporary(path, contents);
    // link() refuses to replace an existing file, which makes the write-once check atomic.
    if (::link(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        if (error == EEXIST) return false;
        fail("link", path, error);
    }
    ::unlink(temporary.c_str());
    syncDirectory(path.parent_path());
    return true;
}

void createPrivateDirectories(const fs::path& path) {
    if (path.empty()) return;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return;
    createPrivateDirectories(path.parent_path());
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir", path, errno);
}

std::string readFile(const fs::path& path, size_t maximumBytes, FinalLink finalLink) {
    auto contents = readFileIfExists(path, maximumBytes, finalLink);
    if (!contents) fail("open", path, ENOENT);
    return std::move(*contents);
}

namespace {

// Non-blocking, so a FIFO put in a file's place cannot hold the reader up; the type is checked
// on the opened descriptor, so nothing can be swapped in between.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The descriptor `fd` of `path`, accepted only as a regular file.
OpenedFile regularFile(UniqueFd fd, const fs::path& path) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) fail("stat", path, errno);
    if (!S_ISREG(info.st_mode)) fail("open (not a regular file)", path, EINVAL);
    return {std::move(fd), static_cast<uint64_t>(info.st_size < 0 ? 0 : info.st_size)};
}

// The whole of the opened file at `path`.
std::string readOpened(const OpenedFile& file, const fs::path& path, size_t maximumBytes) {
    if (file.size > maximumBytes) fail("read", path, EFBIG);
    std::string out;
    out.reserve(static_cast<size_t>(file.size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read", path, errno);
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (out.size() + static_cast<size_t>(n) > maximumBytes) fail("read", path, EFBIG);
        out.append(buffer, static_cast<size_t>(n));
        // A regular file reads short only at its end: one that ends where its size said needs no
        // further read to find it.
        if (static_cast<size_t>(n) < sizeof buffer && out.size() == file.size) break;
    }
    return out;
}

}  // namespace

std::optional<OpenedFile> openFileIfExists(const fs::path& path, FinalLink finalLink) {
    const int noFollow = finalLink == FinalLink::refuse ? O_NOFOLLOW : 0;
    UniqueFd fd(::open(path.c_str(), kReadFlags | noFollow));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("open", path, errno);
    }
    return regularFile(std::move(fd), path);
}

OpenedFile openFile(const fs::path& path, FinalLink finalLink) {
    auto file = openFileIfExists(path, finalLink);
    if (!file) fail("open", path, ENOENT);
    return std::move(*file);
}

std::optional<std::string> readFileIfExists(const fs::path& path, size_t maximumBytes, FinalLink finalLink) {
    auto file = openFileIfExists(path, finalLink);
    if (!file) return std::nullopt;
    return readOpened(*file, path, maximumBytes);
}

std::string readFileAt(int directory, const std::string& name, const fs::path& shownAs, size_t maximumBytes) {
    UniqueFd fd(::openat(directory, name.c_str(), kReadFlags | O_NOFOLLOW));
    if (fd.get() < 0) fail("open", shownAs, errno);
    return readOpened(regularFile(std::move(fd), shownAs), shownAs, maximumBytes);
}

void writeFileAtomicallyAt(int directory, const std::string& name, std::string_view contents, const fs::path& shownAs,
                           RenameDurability durability) {
    const std::string temporary = temporaryName(name);
    const fs::path shownTemporary = shownAs.parent_path() / temporary;
    UniqueFd fd(::openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) fail("open", shownTemporary, errno);
    try {
        writeAll(fd.get(), contents, shownTemporary);
        if (::fsync(fd.get()) != 0) fail("fsync", shownTemporary, errno);
        if (::close(fd.release()) != 0) fail("close", shownTemporary, errno);
        if (::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) fail("rename", shownAs, errno);
    } catch (...) {
        ::unlinkat(directory, temporary.c_str(), 0);
        throw;
    }
    if (durability == RenameDurability::deferred) return;
    ++directorySyncs;
    if (::fsync(directory) != 0) fail("fsync directory", shownAs.parent_path(), errno);
}

}  // namespace orvane
