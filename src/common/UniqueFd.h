/*
 * Owns one POSIX descriptor and can be moved but not copied, so two owners never close the same
 * number. A negative value means there is nothing to close, which is the state release leaves
 * behind.
 */
#pragma once
// A file descriptor closed when it goes out of scope.

#include <unistd.h>

namespace orvane {

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        // Without this test, self-assignment would close the descriptor and then keep its stale
        // number.
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace orvane
