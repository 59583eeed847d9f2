#pragma once
// Every file and archive name of an export, from one place: identifiers are rendered only by
// Uuid's own formatters (upper case where the name says so, lower case everywhere else).

#include <string>

#include "common/Date.h"
#include "common/Uuid.h"

namespace orvane::export_names {

inline constexpr const char* kStagingRootName = "orvane-export-staging";
inline constexpr const char* kExportsFolderName = "orvane-exports";
inline constexpr const char* kArchivePrefix = "orvane-export-";
inline constexpr const char* kManifestName = "manifest.json";

// "<lower-case id>.json" in the staging folder.
std::string documentFileName(const Uuid& dictationId);
// "dictations/<lower-case id>.json" in the archive and the manifest.
std::string documentArchivePath(const Uuid& dictationId);
// "audio/<lower-case id>.m4a" in the archive and the document.
std::string audioArchivePath(const Uuid& dictationId);
// "<UPPER-CASE EXPORT-ID>.partial": the staging folder and the partial archive.
std::string partialName(const Uuid& exportId);
// "orvane-export-2026-03-01-093005Z-<lower-case export id>.zip": the time stamp in UTC.
std::string archiveName(Date namedAt, const Uuid& exportId);

}  // namespace orvane::export_names
