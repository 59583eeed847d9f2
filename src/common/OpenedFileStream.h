#pragma once
// An input stream over a file opened by openFile, for a reader that decodes a large file piece
// by piece instead of holding it whole: it reads that descriptor, never the path again. A read
// that fails ends the stream as its end would, with the stream's badbit set.

#include <istream>
#include <streambuf>

#include "common/AtomicFile.h"

namespace orvane {

class OpenedFileStream : public std::istream {
public:
    explicit OpenedFileStream(OpenedFile file);

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(int fd) : fd_(fd) {}

    protected:
        int_type underflow() override;
        pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

    private:
        int fd_;
        char data_[1 << 16];
    };

    OpenedFile file_;
    Buffer buffer_;
};

}  // namespace orvane
