#include "panel/pages/ExportCopy.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "common/AtomicFile.h"

namespace orvane::panel::pages {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

void copyExportFile(const fs::path& source, const fs::path& destination) {
    // The archive made in the private temporary folder: only that regular file is copied.
    const OpenedFile in = openFile(source, FinalLink::refuse);

    AtomicFileWriter out(destination);
    std::array<char, 1 << 16> buffer{};
    off_t copied = 0;
    for (;;) {
        const ssize_t n = ::read(in.fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read", source, errno);
        }
        if (n == 0) break;
        out.append(std::string_view(buffer.data(), static_cast<size_t>(n)));
        copied += n;
    }
    // The archive is complete when it is made; a size that moved means it is not the same file.
    if (static_cast<uint64_t>(copied) != in.size) fail("copy", source, EIO);
    out.commit();
}

}  // namespace orvane::panel::pages
