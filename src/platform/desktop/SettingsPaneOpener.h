#pragma once
// Opens the desktop's settings for a destination. The production opener starts the first
// settings program it finds on PATH (GNOME Settings, KDE System Settings, then pavucontrol for
// sound) with an argument list, never through a shell.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop/PrivacySettingsDestination.h"

namespace orvane {

class SettingsPaneOpener {
public:
    virtual ~SettingsPaneOpener() = default;
    // True when a settings program was started; false when none is installed or it failed to
    // start.
    virtual bool open(PrivacySettingsDestination destination) = 0;
};

struct SettingsProgram {
    std::string program;
    std::vector<std::string> arguments;
};

// The candidates for a destination, in the order they are tried.
std::vector<SettingsProgram> settingsProgramsFor(PrivacySettingsDestination destination);

class DesktopSettingsPaneOpener final : public SettingsPaneOpener {
public:
    // `searchPath`: the folders searched for the programs; empty means $PATH.
    explicit DesktopSettingsPaneOpener(std::vector<std::filesystem::path> searchPath = {});
    bool open(PrivacySettingsDestination destination) override;

private:
    std::vector<std::filesystem::path> searchPath_;
};

}  // namespace orvane
