#pragma once
// User defaults in one JSON file, $XDG_CONFIG_HOME/orvane/settings.json by default (folder
// 0700, file 0600), replaced atomically on every change. A missing file is an empty set of
// settings. One that cannot be read (not a regular file, a link included, too large,
// malformed, nested too deep, not an object) is read as empty and said so on stderr; it is
// renamed to "settings.json.unreadable" beside the new one when asked to or before the next
// write, so nothing the user had is lost and nothing a link points to is copied. What is
// written is never larger than what is read back. Thread-safe.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>

#include "platform/settings/UserDefaults.h"

namespace orvane {

class SettingsFile final : public UserDefaults {
public:
    // The standard location under configurationDirectory().
    static std::filesystem::path defaultPath();

    explicit SettingsFile(std::filesystem::path path = defaultPath());

    bool hasValue(std::string_view key) const override;
    std::optional<bool> boolValue(std::string_view key) const override;
    std::optional<std::string> stringValue(std::string_view key) const override;
    bool setBool(std::string_view key, bool value) override;
    bool setString(std::string_view key, std::string_view value) override;
    bool remove(std::string_view key) override;
    bool setBoolIfSaved(std::string_view key, bool value) override;
    bool setStringIfSaved(std::string_view key, std::string_view value) override;
    std::optional<std::string> setAsideUnreadableSettings() override;
    // The settings' own path, or beside it with ".unreadable" or ".unreadable-2" up to "-100":
    // only the names this class gives.
    bool namesSetAsideSettings(std::string_view text) const override;

    const std::filesystem::path& path() const { return path_; }

    // Far above any real settings file; a larger one is not read.
    static constexpr size_t kMaximumSettingsFileBytes = 4u * 1024 * 1024;

private:
    bool store(std::string_view key, nlohmann::json value);
    bool storeIfSaved(std::string_view key, nlohmann::json value);
    bool persist();
    void keepUnreadableFile();
    // Where the `attempt`th unreadable file is set aside.
    std::filesystem::path setAsidePath(int attempt) const;
    static constexpr int kSetAsideAttempts = 100;

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    // The file at `path_` could not be read and has not been set aside yet.
    bool unreadable_ = false;
    // Where this run set the unreadable file aside.
    std::optional<std::filesystem::path> keptAs_;
};

}  // namespace orvane
