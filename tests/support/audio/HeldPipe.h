#pragma once
// A file whose writes can be held up: a named pipe of one page that nobody reads until flow()
// starts a reader, which keeps what it reads. Once a small header is in it, any larger write
// (a fragment of a few kilobytes) waits. Destruction lets the writes flow first, so a writer
// stuck in one can still end; give the pipe a longer life than the writer.

#include <filesystem>
#include <string>
#include <thread>

namespace orvane::testing {

class HeldPipe {
public:
    // Throws std::runtime_error when the pipe cannot be made one page small.
    explicit HeldPipe(const std::filesystem::path& path);
    ~HeldPipe();
    HeldPipe(const HeldPipe&) = delete;
    HeldPipe& operator=(const HeldPipe&) = delete;

    // Bytes written and not yet read.
    int unread() const;
    // Starts reading; later calls do nothing.
    void flow();
    // Once the writer closed its end: everything it wrote.
    std::string received();

private:
    int reader_ = -1;
    std::thread drain_;
    std::string received_;
};

}  // namespace orvane::testing
