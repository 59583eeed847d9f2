#pragma once
// Saving a copy of the readable export where the user chose. The copy is written beside the
// destination under a temporary name, flushed to the disk and renamed into place, so the
// destination holds the whole archive or is left as it was; only then does the caller report
// the copy as done.

#include <filesystem>

namespace orvane::panel::pages {

// Throws std::filesystem::filesystem_error when the copy could not be completed; no partial
// file is left behind. The copy is 0600: the archive is readable personal data.
void copyExportFile(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace orvane::panel::pages
