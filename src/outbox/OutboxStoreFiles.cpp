#include "outbox/OutboxStoreFiles.h"

#include <cerrno>
#include <system_error>

#include "common/AtomicFile.h"
#include "common/UnicodeText.h"

namespace orvane::outbox_files {

namespace fs = std::filesystem;

void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

fs::path fileIn(const fs::path& directory, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        fail("file name outside the job directory", directory / name, EINVAL);
    return directory / name;
}

std::string readStoredFile(const fs::path& path) { return readFile(path, kMaximumStoredFileBytes, FinalLink::refuse); }

std::optional<std::string> readStoredFileIfExists(const fs::path& path) {
    return readFileIfExists(path, kMaximumStoredFileBytes, FinalLink::refuse);
}

std::string readText(const fs::path& path) {
    std::string text = readStoredFile(path);
    if (!isValidUtf8(text)) fail("read UTF-8 text", path, EILSEQ);
    return text;
}

std::optional<std::string> readTextIfExists(const fs::path& path) {
    auto text = readStoredFileIfExists(path);
    if (text && !isValidUtf8(*text)) fail("read UTF-8 text", path, EILSEQ);
    return text;
}

bool exists(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) fail("status", path, error.value());
    return fs::exists(status);
}

void removeFileIfPresent(const fs::path& path) {
    std::error_code error;
    bool removed = fs::remove(path, error);
    if (error) fail("remove", path, error.value());
    if (removed) syncDirectory(path.parent_path());
}

void removeDirectoryIfPresent(const fs::path& path) {
    std::error_code error;
    auto removed = fs::remove_all(path, error);
    if (error) fail("remove directory", path, error.value());
    if (removed > 0) syncDirectory(path.parent_path());
}

}  // namespace orvane::outbox_files
