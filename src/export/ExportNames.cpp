/*
 * Builds the file and archive names of an export as plain strings; nothing here touches the disk.
 * A document's archive path reuses its staging file name, so the two differ only by the folder
 * prefix.
 */
#include "export/ExportNames.h"

#include <chrono>
#include <cstdio>

namespace orvane::export_names {

std::string documentFileName(const Uuid& dictationId) { return dictationId.lowerString() + ".json"; }

std::string documentArchivePath(const Uuid& dictationId) { return "dictations/" + documentFileName(dictationId); }

std::string audioArchivePath(const Uuid& dictationId) { return "audio/" + dictationId.lowerString() + ".m4a"; }

std::string partialName(const Uuid& exportId) { return exportId.upperString() + ".partial"; }

std::string archiveName(Date namedAt, const Uuid& exportId) {
    using namespace std::chrono;
    // Both steps floor instead of truncating, which keeps the time of day non-negative before
    // 1970: -1 s belongs to day -1 with 86,399 s left, printed as 1969-12-31-235959Z.
    const auto seconds = floor<std::chrono::seconds>(namedAt);
    const auto days = floor<std::chrono::days>(seconds);
    const year_month_day ymd{days};
    const hh_mm_ss<std::chrono::seconds> time{seconds - days};
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02u-%02d%02d%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return std::string(kArchivePrefix) + stamp + "-" + exportId.lowerString() + ".zip";
}

}  // namespace orvane::export_names
