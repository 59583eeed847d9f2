#pragma once
// Tests run as root, which reads, lists and writes every folder whatever its mode. While a
// FileModesHold lives, the thread that made it, and every thread started from it meanwhile
// (a worker pool that starts its threads on demand), meets file modes as a person's own
// process does: the two capabilities that override them (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH) are taken out of the thread's effective set and put back afterwards.
// Run as another user, it changes nothing.

#include <filesystem>

namespace orvane::testing {

class FileModesHold {
public:
    // Throws std::system_error when the capabilities cannot be changed.
    FileModesHold();
    ~FileModesHold();
    FileModesHold(const FileModesHold&) = delete;
    FileModesHold& operator=(const FileModesHold&) = delete;

    // Whether this thread cannot read a file of mode 0000, made and removed in `folder`:
    // the check that the modes really hold here.
    static bool check(const std::filesystem::path& folder);

private:
    unsigned taken_ = 0;
};

}  // namespace orvane::testing
