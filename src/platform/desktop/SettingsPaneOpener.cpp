/*
 * Finds an installed settings program for a destination and starts it detached. Each destination
 * has an ordered candidate list; opening walks that list, looks each program up in the search
 * folders and starts the first hit, so candidate order outranks folder order.
 */
#include "platform/desktop/SettingsPaneOpener.h"

#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <unistd.h>

namespace orvane {

std::vector<SettingsProgram> settingsProgramsFor(PrivacySettingsDestination destination) {
    switch (destination) {
    case PrivacySettingsDestination::microphone:
        return {
            {"gnome-control-center", {"sound"}},
            {"systemsettings", {"kcm_pulseaudio"}},
            {"systemsettings5", {"kcm_pulseaudio"}},
            {"pavucontrol", {"--tab=4"}},  // the input devices
        };
    case PrivacySettingsDestination::accessibility:
        return {
            {"gnome-control-center", {"universal-access"}},
            {"systemsettings", {"kcm_access"}},
            {"systemsettings5", {"kcm_access"}},
        };
    }
    // Reached only by a value outside the enum; the empty list then makes open return false.
    return {};
}

namespace {

// Splits PATH at the colons, keeping its order. For "/usr/bin::/bin" the first colon is at 8, the
// empty entry at 9 is skipped, and "/bin" from 10 on is the last, since no colon follows.
std::vector<std::filesystem::path> pathFromEnvironment() {
    std::vector<std::filesystem::path> folders;
    const char* path = std::getenv("PATH");
    std::string text = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(':', start);
        const std::string folder = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);  // relative entries are unsafe
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return folders;
}

std::optional<std::filesystem::path> findProgram(const std::string& name, const std::vector<std::filesystem::path>& folders) {
    for (const auto& folder : folders) {
        const auto candidate = folder / name;
        std::error_code error;
        // The error_code overload makes a missing folder count as not found instead of throwing.
        // The regular-file test is needed because access with X_OK also succeeds on a searchable
        // directory.
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace

DesktopSettingsPaneOpener::DesktopSettingsPaneOpener(std::vector<std::filesystem::path> searchPath)
    : searchPath_(std::move(searchPath)) {}

bool DesktopSettingsPaneOpener::open(PrivacySettingsDestination destination) {
    // PATH is read anew at each call when no folders were given.
    const auto folders = searchPath_.empty() ? pathFromEnvironment() : searchPath_;
    for (const auto& candidate : settingsProgramsFor(destination)) {
        const auto program = findProgram(candidate.program, folders);
        if (!program) continue;
        QStringList arguments;
        for (const auto& argument : candidate.arguments) arguments << QString::fromStdString(argument);
        // The first one installed decides; a failed start is reported, not passed on.
        return QProcess::startDetached(QString::fromStdString(program->string()), arguments);
    }
    return false;
}

}  // namespace orvane
