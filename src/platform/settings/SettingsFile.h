#pragma once
// User defaults in one JSON file, $XDG_CONFIG_HOME/orvane/settings.json by default (folder
// 0700, file 0600), replaced atomically on every change. A missing file is an empty set of
// settings; an unreadable or malformed one is read as empty and left in place until the next
// write replaces it. Thread-safe.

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

    const std::filesystem::path& path() const { return path_; }

private:
    bool store(std::string_view key, nlohmann::json value);
    bool persist();

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace orvane
