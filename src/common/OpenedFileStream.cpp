/*
 * Feeds a std::istream from an already open descriptor through a 64 KiB buffer. Extraction drains
 * the buffer, underflow refills it with one read, and a seek moves the descriptor and empties the
 * buffer so that the next extraction reads afresh. The stream owns the file, while the buffer only
 * borrows its descriptor number.
 */
#include "common/OpenedFileStream.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvane {

OpenedFileStream::OpenedFileStream(OpenedFile file)
    : std::istream(nullptr), file_(std::move(file)), buffer_(file_.fd.get()) {
    // The base is built before buffer_ exists, so it starts with a null buffer and badbit set;
    // installing the real buffer clears that state.
    rdbuf(&buffer_);
}

OpenedFileStream::Buffer::int_type OpenedFileStream::Buffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
        const ssize_t n = ::read(fd_, data_, sizeof data_);
        if (n < 0 && errno == EINTR) continue;
        // Thrown out of a buffer, a failure sets the stream's badbit.
        if (n < 0) throw std::system_error(errno, std::generic_category(), "read");
        if (n == 0) return traits_type::eof();
        setg(data_, data_, data_ + n);
        return traits_type::to_int_type(*gptr());
    }
}

OpenedFileStream::Buffer::pos_type OpenedFileStream::Buffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                                    std::ios_base::openmode which) {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    int whence = SEEK_SET;
    if (direction == std::ios_base::cur) {
        // The descriptor stands past what is buffered and not yet taken.
        offset -= egptr() - gptr();
        // With 100 bytes read and 30 taken, an offset of 0 has become -70, so lseek answers 30,
        // the position the reader sees.
        whence = SEEK_CUR;
    } else if (direction == std::ios_base::end) {
        whence = SEEK_END;
    }
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (at < 0) return pos_type(off_type(-1));
    // Dropped only once lseek has succeeded, so a failed seek leaves the buffered bytes readable.
    setg(data_, data_, data_);
    return pos_type(off_type(at));
}

OpenedFileStream::Buffer::pos_type OpenedFileStream::Buffer::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // namespace orvane
