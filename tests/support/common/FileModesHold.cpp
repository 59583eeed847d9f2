/*
 * Takes three capabilities out of the calling thread's effective set for the life of an object,
 * and offers two probes that show whether file modes and owners hold. The destructor gives back
 * only the bits the constructor found set, so nested holds work when they end in reverse order.
 * Make and destroy a hold on the same thread, because the kernel keeps capabilities per thread.
 */
#include "support/common/FileModesHold.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace orvane::testing {

namespace {

// Capabilities 1, 2 and 3 make the mask 14; being below 32, they all lie in data[0].
constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// The raw calls change the calling thread only, which is what is wanted here (glibc has no
// wrapper; libcap's would do the same).
void capabilities(bool set, __user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(set ? SYS_capset : SYS_capget, &header, data) != 0)
        throw std::system_error(errno, std::generic_category(), set ? "capset" : "capget");
}

}  // namespace

FileModesHold::FileModesHold() {
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    capabilities(false, data);
    taken_ = data[0].effective & kOverrides;
    // The permitted set keeps these bits, which is what lets the destructor raise them again.
    data[0].effective &= ~kOverrides;
    capabilities(true, data);
}

FileModesHold::~FileModesHold() {
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    try {
        capabilities(false, data);
        data[0].effective |= taken_;
        capabilities(true, data);
    } catch (const std::system_error&) {
        // the thread keeps meeting file modes; nothing it needs is lost
    }
}

bool FileModesHold::check(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / ".file-modes-hold-probe";
    std::ofstream(probe) << "x";
    std::filesystem::permissions(probe, std::filesystem::perms::none);
    const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    // Only EACCES counts, so a probe that could not be made is not taken as proof.
    const bool holds = fd < 0 && errno == EACCES;
    if (fd >= 0) ::close(fd);
    std::filesystem::remove(probe);
    return holds;
}

bool FileModesHold::checkOwners(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / ".file-owners-hold-probe";
    std::ofstream(probe) << "x";
    // Giving the file away needs CAP_CHOWN, which a hold leaves alone; where it is absent, the
    // answer is false.
    const bool given = ::chown(probe.c_str(), kOtherUser, kOtherUser) == 0;
    const bool holds = given && ::chmod(probe.c_str(), 0600) != 0 && errno == EPERM;
    std::filesystem::remove(probe);
    return holds;
}

}  // namespace orvane::testing
