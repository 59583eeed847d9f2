#pragma once
// The file operations of the export service, all inside one private temporary directory.
// Every folder it creates or uses there is checked to be a real directory (not a link),
// owned by this user and closed to others (0700); files are written 0600. Tests derive from
// it to make one operation fail.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class ExportFileManager {
public:
    // Without a directory, the user's private temporary directory ($XDG_CACHE_HOME/orvane/tmp),
    // looked up on each use.
    explicit ExportFileManager(std::optional<std::filesystem::path> temporaryDirectory = std::nullopt);
    virtual ~ExportFileManager() = default;
    ExportFileManager(const ExportFileManager&) = delete;
    ExportFileManager& operator=(const ExportFileManager&) = delete;

    // The temporary directory, checked as every folder below it is.
    std::filesystem::path temporaryDirectory() const;

    // Creates `folder` (inside the temporary directory) and its missing parents 0700; an
    // existing folder is no error. Throws std::filesystem::filesystem_error when a folder on
    // the way is a link, not a directory or not this user's; an own folder open to others is
    // closed to 0700.
    virtual void createPrivateDirectory(const std::filesystem::path& folder);
    // A scratch file: written 0600 and not flushed to storage (it lives only as long as the
    // export that reads it back). A link at `path` is refused.
    virtual void writeFile(const std::filesystem::path& path, std::string_view contents);
    // Whether anything (a link included) is at `path`.
    virtual bool fileExists(const std::filesystem::path& path);
    // The names directly in `folder`, when it is a real directory (a link is not followed);
    // none when it is missing or anything else.
    virtual std::vector<std::string> folderEntries(const std::filesystem::path& folder);
    // Removes a file, or a folder with everything in it.
    virtual void removeItem(const std::filesystem::path& path);
    // Renames `from` to `to` (same file system) and makes the new name durable.
    virtual void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);

private:
    std::optional<std::filesystem::path> temporaryDirectory_;
};

}  // namespace orvane
