#pragma once
// Durable file writes. A file is written to a temporary file in the same directory, flushed
// with fsync, renamed over the target, and the directory is fsynced, so a crash leaves the old
// file or the new one, never a torn one. Files are created 0600, directories 0700.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Throws std::filesystem::filesystem_error on any failure; the previous file then stays.
void writeFileAtomically(const std::filesystem::path& path, std::string_view contents);

// Writes only when the file does not exist yet (no replace). Returns false when it existed.
// The file appears whole or not at all.
bool writeFileOnce(const std::filesystem::path& path, std::string_view contents);

// Creates the directory and any missing parents with mode 0700 (existing ones are left alone).
void createPrivateDirectories(const std::filesystem::path& path);

// The whole file; throws std::filesystem::filesystem_error when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// nullopt when the file does not exist; other failures throw.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path);

// Whether `name` is the temporary file of one of the writes above (".<target>.<uuid>.tmp"),
// which a crash mid-write leaves behind; nothing else matches.
bool isAtomicWriteTemporaryName(std::string_view name);

// fsync of a directory, so a rename or removal inside it is durable.
void syncDirectory(const std::filesystem::path& directory);

}  // namespace orvane
