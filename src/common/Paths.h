#pragma once
// Where orvane keeps its files on a Linux desktop.

#include <filesystem>

namespace orvane {

// $XDG_DATA_HOME/orvane (default ~/.local/share/orvane); not created here.
std::filesystem::path applicationSupportDirectory();
// $XDG_CACHE_HOME/orvane/tmp (default ~/.cache/orvane/tmp), created 0700: the private
// temporary directory for exports and staging, never a shared /tmp.
std::filesystem::path privateTemporaryDirectory();
// $XDG_CONFIG_HOME/orvane (default ~/.config/orvane); not created here.
std::filesystem::path configurationDirectory();

}  // namespace orvane
