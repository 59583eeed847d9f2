/*
 * Mounts a tmpfs of limited size when built and detaches it when destroyed; in between, a filler
 * file uses up its space and remounts switch writing off and on. A failed mount does not throw:
 * its reason is kept as text, and the destructor then unmounts nothing. The other operations take
 * the folder as it is without asking whether the mount succeeded, so whyNot() must be empty before
 * they are used.
 */
#include "support/common/SmallDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace orvane::testing {

namespace {

constexpr const char* kFiller = ".small-disk-filler";

}  // namespace

SmallDisk::SmallDisk(std::filesystem::path folder, int64_t bytes) : folder_(std::move(folder)), bytes_(bytes) {
    // Not reported here: if the folder could not be made, the mount below fails and gives the
    // reason.
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    const std::string options = "size=" + std::to_string(bytes_) + ",mode=0700";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        whyNot_ = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

int64_t SmallDisk::fill() {
    const std::filesystem::path filler = folder_ / kFiller;
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + filler.string());
    // Large pieces first, then smaller ones down to a byte, each until the disk refuses it.
    const std::vector<char> block(1 << 16, 'f');
    // Sizes run 65536, 32768, ... 1, and halving 1 gives 0, which ends the loop. A short write
    // counts as a refusal too.
    for (size_t piece = block.size(); piece > 0; piece /= 2)
        while (::write(fd, block.data(), piece) == static_cast<ssize_t>(piece)) {
        }
    ::close(fd);
    struct statvfs info {};
    if (::statvfs(folder_.c_str(), &info) != 0) throw std::system_error(errno, std::generic_category(), "statvfs");
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

void SmallDisk::freeSpace() { std::filesystem::remove(folder_ / kFiller); }

void SmallDisk::makeReadOnly() { remount(true); }
void SmallDisk::makeWritable() { remount(false); }

void SmallDisk::remount(bool readOnly) {
    // Same size and mode as at the first mount; the two directions differ in MS_RDONLY alone.
    const std::string options = "size=" + std::to_string(bytes_) + ",mode=0700";
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", flags, options.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "remount " + folder_.string());
}

}  // namespace orvane::testing
