/*
 * Holds a writer back with a one-page FIFO that stays unread until flow() starts a thread
 * collecting its bytes. received() and the destructor both go through flow() and join that thread.
 */
#include "support/audio/HeldPipe.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace orvane::testing {

HeldPipe::HeldPipe(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make a pipe at " + path.string());
    // Opened for reading first, without waiting for a writer, so the writer's open never waits.
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0) throw std::runtime_error("cannot open the pipe");
    // The call returns the capacity really set, rounded up to whole pages: with 16 KiB pages that
    // is 16384, and the constructor throws.
    if (::fcntl(reader_, F_SETPIPE_SZ, 4096) != 4096) {
        ::close(reader_);
        throw std::runtime_error("cannot make the pipe one page small");
    }
}

HeldPipe::~HeldPipe() {
    flow();
    drain_.join();
    ::close(reader_);
}

int HeldPipe::unread() const {
    int queued = -1;
    ::ioctl(reader_, FIONREAD, &queued);
    return queued;
}

void HeldPipe::flow() {
    if (drain_.joinable()) return;
    ::fcntl(reader_, F_SETFL, ::fcntl(reader_, F_GETFL) & ~O_NONBLOCK);
    drain_ = std::thread([this] {
        char buffer[4096];
        // Zero means no writer has the pipe open, so a writer must have opened it before flow() or
        // the thread ends at once.
        for (ssize_t n; (n = ::read(reader_, buffer, sizeof buffer)) != 0;)
            if (n > 0) received_.append(buffer, static_cast<size_t>(n));
    });
}

std::string HeldPipe::received() {
    flow();
    if (drain_.joinable()) drain_.join();
    drain_ = std::thread();
    return std::move(received_);
}

}  // namespace orvane::testing
