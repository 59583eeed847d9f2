#pragma once
// Tests run as root, which reads, lists and writes every folder whatever its mode, and changes
// the mode of every file whoever owns it. While a FileModesHold lives, the thread that made it,
// and every thread started from it meanwhile (a worker pool that starts its threads on demand),
// meets file modes and owners as a person's own process does: the capabilities that override
// them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER) are taken out of the thread's
// effective set and put back afterwards. Run as another user, it changes nothing.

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
    // Whether this thread cannot change the mode of a file of another user, made and removed in
    // `folder`: the check that owners really hold here.
    static bool checkOwners(const std::filesystem::path& folder);

    // A user id that owns nothing here, for files of another user.
    static constexpr unsigned kOtherUser = 4242;

private:
    unsigned taken_ = 0;
};

}  // namespace orvane::testing
