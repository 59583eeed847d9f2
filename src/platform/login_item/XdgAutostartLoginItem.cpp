#include "platform/login_item/XdgAutostartLoginItem.h"

#include <cstdlib>
#include <sstream>
#include <system_error>

#include "common/AtomicFile.h"

namespace orvane {

namespace {

// Exec= of a desktop entry: the path quoted, with the characters the format reserves escaped
// and a literal % doubled, so no path can smuggle in a field code or a second argument.
std::string quotedExecValue(const std::string& path) {
    std::string result = "\"";
    for (char c : path) {
        if (c == '\\') {
            result += "\\\\\\\\";  // escaped for Exec, then each backslash for the key file
        } else if (c == '"' || c == '`' || c == '$') {
            result += "\\\\";  // Exec's backslash, itself escaped for the key file
            result += c;
        } else if (c == '%') {
            result += "%%";
        } else if (c == '\n' || c == '\r') {
            throw LoginItemError("the program's path cannot be written into an autostart entry");
        } else {
            result += c;
        }
    }
    return result + "\"";
}

std::string trimmed(std::string text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

std::filesystem::path XdgAutostartLoginItem::defaultDirectory() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".config" / "autostart";
}

std::filesystem::path XdgAutostartLoginItem::currentExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("orvane") : path;
}

XdgAutostartLoginItem::XdgAutostartLoginItem(std::filesystem::path directory, std::filesystem::path executable)
    : directory_(std::move(directory)), executable_(std::move(executable)) {}

void XdgAutostartLoginItem::registerItem() {
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=orvane\n"
          << "Comment=Dictation at the cursor\n"
          << "Exec=" << quotedExecValue(executable_.string()) << "\n"
          << "Terminal=false\n"
          << "X-GNOME-Autostart-enabled=true\n";
    try {
        createPrivateDirectories(directory_);
        writeFileAtomically(entryPath(), entry.str());
    } catch (const std::filesystem::filesystem_error& error) {
        throw LoginItemError(std::string("autostart entry not written: ") + error.what());
    }
}

void XdgAutostartLoginItem::unregisterItem() {
    std::error_code error;
    std::filesystem::remove(entryPath(), error);
    if (error) throw LoginItemError("autostart entry not removed: " + error.message());
    try {
        syncDirectory(directory_);
    } catch (const std::filesystem::filesystem_error&) {
        // The folder may not exist at all: nothing was registered.
    }
}

LoginItemStatus XdgAutostartLoginItem::status() const {
    std::optional<std::string> text;
    try {
        text = readFileIfExists(entryPath());
    } catch (const std::filesystem::filesystem_error& error) {
        throw LoginItemError(std::string("autostart entry unreadable: ") + error.what());
    }
    if (!text) return LoginItemStatus::notRegistered;

    bool inEntryGroup = false;
    bool turnedOff = false;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntryGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const auto key = trimmed(line.substr(0, equals));
        const auto value = trimmed(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            turnedOff = true;
    }
    // Turned off in the desktop's session settings: only the user can turn it back on there.
    return turnedOff ? LoginItemStatus::requiresApproval : LoginItemStatus::enabled;
}

}  // namespace orvane
