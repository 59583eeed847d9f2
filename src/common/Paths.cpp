/*
 * Resolves the per-user data, configuration and temporary folders from XDG variables, falling back
 * to fixed folders under the home directory. The environment is read again on each call, and only
 * the temporary folder is created.
 */
#include "common/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "common/AtomicFile.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

fs::path home() {
    // An empty HOME counts as unset, and the password database is asked next.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    throw std::runtime_error("No home directory");
}

// An XDG variable counts only when it holds an absolute path.
fs::path xdg(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    return home() / fallback;
}

}  // namespace

fs::path applicationSupportDirectory() { return xdg("XDG_DATA_HOME", ".local/share") / "orvane"; }

fs::path configurationDirectory() { return xdg("XDG_CONFIG_HOME", ".config") / "orvane"; }

fs::path privateTemporaryDirectory() {
    fs::path dir = xdg("XDG_CACHE_HOME", ".cache") / "orvane" / "tmp";
    createPrivateDirectories(dir);
    // Applies to a folder that already existed too: one left at 0755 becomes 0700.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    return dir;
}

}  // namespace orvane
