#pragma once
// The login item as an XDG autostart entry. Registering writes orvane.desktop (atomically,
// 0600) that starts `executable`; unregistering removes it. Status: the entry exists and is
// not hidden → enabled; it exists but is hidden (the desktop's session settings turned it
// off) → requires approval; no entry → not registered.

#include <filesystem>

#include "platform/login_item/LoginItem.h"

namespace orvane {

class XdgAutostartLoginItem final : public LoginItem {
public:
    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
    static std::filesystem::path defaultDirectory();
    // The running program (/proc/self/exe).
    static std::filesystem::path currentExecutable();

    explicit XdgAutostartLoginItem(std::filesystem::path directory = defaultDirectory(),
                                   std::filesystem::path executable = currentExecutable());

    void registerItem() override;
    void unregisterItem() override;
    LoginItemStatus status() const override;

    std::filesystem::path entryPath() const { return directory_ / "orvane.desktop"; }

private:
    std::filesystem::path directory_;
    std::filesystem::path executable_;
};

}  // namespace orvane
