/*
 * Holds the settings as a JSON object in memory and writes the whole object back on each change.
 * The constructor loads the file; content it cannot use sets `unreadable_`, and the file is then
 * moved aside before the first write or when `setAsideUnreadableSettings` is called. Public
 * methods that touch the values or that state take `mutex_`, while `persist` and
 * `keepUnreadableFile` expect it to be held already. Failures to save are printed and returned as
 * false, not thrown.
 */
#include "platform/settings/SettingsFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/AtomicFile.h"
#include "common/Json.h"
#include "common/Paths.h"

namespace orvane {

std::filesystem::path SettingsFile::defaultPath() { return configurationDirectory() / "settings.json"; }

SettingsFile::SettingsFile(std::filesystem::path path) : path_(std::move(path)) {
    std::optional<std::string> text;
    try {
        text = readFileIfExists(path_, kMaximumSettingsFileBytes, FinalLink::refuse);
    } catch (const std::filesystem::filesystem_error& error) {
        std::fprintf(stderr, "orvane: settings file %s cannot be read (%s); using defaults\n", path_.c_str(),
                     error.code().message().c_str());
        unreadable_ = true;
        return;
    }
    // No file is the normal first start: nothing is marked unreadable, so nothing will be set
    // aside.
    if (!text) return;
    try {
        Json parsed = parseJson(*text);
        if (parsed.is_object()) {
            values_ = std::move(parsed);
            return;
        }
        std::fprintf(stderr, "orvane: settings file %s is not a JSON object; using defaults\n", path_.c_str());
    } catch (const JsonDecodeError& error) {
        std::fprintf(stderr, "orvane: settings file %s is damaged (%s); using defaults\n", path_.c_str(), error.what());
    }
    // Reached for damaged text and for valid JSON that is not an object, such as a bare array.
    unreadable_ = true;
}

bool SettingsFile::hasValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

std::optional<bool> SettingsFile::boolValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>();
    // Numbers count as true unless zero. Strings go by their first character alone: "yes", "True"
    // and "10" are true, "no", "01" and an empty string are false.
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        const char first = text.empty() ? '\0' : text.front();
        return first == 'y' || first == 'Y' || first == 't' || first == 'T' || (first >= '1' && first <= '9');
    }
    // Null, arrays and objects read as false, not as absent; only a missing key gives nullopt.
    return false;
}

std::optional<std::string> SettingsFile::stringValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool SettingsFile::setBool(std::string_view key, bool value) { return store(key, value); }

bool SettingsFile::setString(std::string_view key, std::string_view value) { return store(key, std::string(value)); }

bool SettingsFile::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    // Removing an absent key succeeds without writing the file.
    if (it == values_.end()) return true;
    values_.erase(it);
    return persist();
}

bool SettingsFile::store(std::string_view key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    // The new value stays in memory even when saving fails, so later reads see it; `storeIfSaved`
    // is the variant that takes it back.
    values_[std::string(key)] = std::move(value);
    return persist();
}

bool SettingsFile::setBoolIfSaved(std::string_view key, bool value) { return storeIfSaved(key, value); }

bool SettingsFile::setStringIfSaved(std::string_view key, std::string_view value) {
    return storeIfSaved(key, std::string(value));
}

bool SettingsFile::storeIfSaved(std::string_view key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    const std::string name(key);
    auto it = values_.find(name);
    // Remembers whether the key existed as well as its value, so a failed save can either restore
    // the old value or erase the key again.
    std::optional<nlohmann::json> before;
    if (it != values_.end()) before = std::move(*it);
    values_[name] = std::move(value);
    if (persist()) return true;
    if (before)
        values_[name] = std::move(*before);
    else
        values_.erase(name);
    return false;
}

std::optional<std::string> SettingsFile::setAsideUnreadableSettings() {
    std::lock_guard lock(mutex_);
    if (unreadable_) {
        try {
            keepUnreadableFile();
        } catch (const std::filesystem::filesystem_error& error) {
            std::fprintf(stderr, "orvane: the unreadable settings file cannot be set aside: %s\n", error.what());
            return path_.string();
        }
    }
    // `keptAs_` outlives the move, so later calls give the same name again; nullopt means no file
    // was set aside.
    if (!keptAs_) return std::nullopt;
    return keptAs_->string();
}

bool SettingsFile::namesSetAsideSettings(std::string_view text) const {
    // A stored name longer than any path, or with a NUL in it, is not one we wrote; the bound
    // comes first so a huge one costs nothing more.
    if (text.size() >= PATH_MAX || text.find('\0') != std::string_view::npos) return false;
    if (text == path_.native()) return true;
    for (int attempt = 1; attempt <= kSetAsideAttempts; ++attempt)
        if (text == setAsidePath(attempt).native()) return true;
    return false;
}

std::filesystem::path SettingsFile::setAsidePath(int attempt) const {
    std::filesystem::path kept = path_;
    // For settings.json the first name is settings.json.unreadable, the second
    // settings.json.unreadable-2.
    kept += attempt == 1 ? ".unreadable" : ".unreadable-" + std::to_string(attempt);
    return kept;
}

bool SettingsFile::persist() {
    // What is written must be read back at the next start: laid out for people while that fits
    // the reader's bound, else compact; larger still, the file on disk stays as it is.
    std::string text = values_.dump(2) + "\n";
    // The size is checked before anything on disk is touched, so a refused save neither moves nor
    // replaces the existing file.
    if (text.size() > kMaximumSettingsFileBytes) text = values_.dump();
    if (text.size() > kMaximumSettingsFileBytes) {
        std::fprintf(stderr, "orvane: settings not saved: they would take %zu bytes, more than the %zu read back\n",
                     text.size(), kMaximumSettingsFileBytes);
        return false;
    }
    try {
        createPrivateDirectories(path_.parent_path());
        // Must come before the write, which would otherwise replace the file that is to be kept.
        // If the move throws, the write is skipped and the save fails.
        if (unreadable_) keepUnreadableFile();
        writeFileAtomically(path_, text);
        return true;
    } catch (const std::filesystem::filesystem_error& error) {
        std::fprintf(stderr, "orvane: settings not saved: %s\n", error.what());
        return false;
    }
}

void SettingsFile::keepUnreadableFile() {
    // The file the user had may hold keys we could not read; it is set aside, never replaced.
    for (int attempt = 1; attempt <= kSetAsideAttempts; ++attempt) {
        const std::filesystem::path kept = setAsidePath(attempt);
        // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step, so an
        // earlier kept file is not overwritten. That refusal, EEXIST, moves on to the next name;
        // other errors except ENOENT end the search.
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
            std::fprintf(stderr, "orvane: the unreadable settings file was kept as %s; new settings start empty\n",
                         kept.c_str());
            // Cleared so that the next save does not move our own new file aside.
            unreadable_ = false;
            keptAs_ = kept;
            return;
        }
        if (errno == ENOENT) {  // gone meanwhile: nothing to keep
            unreadable_ = false;
            return;
        }
        if (errno != EEXIST)
            throw std::filesystem::filesystem_error("rename", path_, kept, std::error_code(errno, std::generic_category()));
    }
    // Each candidate name is taken; `unreadable_` stays set, so a later save tries again.
    throw std::filesystem::filesystem_error("rename", path_, std::make_error_code(std::errc::file_exists));
}

}  // namespace orvane
