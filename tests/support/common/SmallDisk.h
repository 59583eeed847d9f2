#pragma once
// A small file system of the test's own (a tmpfs; the tests run as root) mounted on a folder
// of the test's own, to be filled to the last byte or made read-only as a person's disk can be.
// It is unmounted when it goes, lazily, so a program still holding a file on it does not keep it.

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvane::testing {

class SmallDisk {
public:
    // Mounts `bytes` of tmpfs on `folder` (made when missing). whyNot() says why it could not be.
    SmallDisk(std::filesystem::path folder, int64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Empty when it is mounted; else why it could not be mounted here (a test skips then).
    const std::string& whyNot() const { return whyNot_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Fills it to the last byte with a file of its own (at the top of the disk); answers the
    // bytes still free afterwards, 0 unless something else is wrong.
    int64_t fill();
    // Removes what fill() wrote.
    void freeSpace();
    // Remounts it read-only, or writable again; throws std::system_error when it cannot.
    void makeReadOnly();
    void makeWritable();

private:
    void remount(bool readOnly);

    std::filesystem::path folder_;
    int64_t bytes_ = 0;
    std::string whyNot_;
    bool mounted_ = false;
};

}  // namespace orvane::testing
