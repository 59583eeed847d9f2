#pragma once
// The export's own refusals. File-system and JSON failures pass through as
// std::filesystem::filesystem_error and their own exception types.

#include <cstddef>
#include <functional>
#include <stdexcept>

#include "common/RawValues.h"

namespace orvane {

class DataExportError : public std::runtime_error {
public:
    enum class Case {
        // Too many entries, or a size or an offset beyond the ZIP container's 32-bit fields.
        archiveTooLarge,
        // An entry path the container refuses.
        invalidArchivePath,
        // A file that is not one of the export service's finished archives.
        invalidOwnedArchive,
    };

    explicit DataExportError(Case errorCase);

    Case errorCase() const noexcept { return case_; }

    friend bool operator==(const DataExportError& a, const DataExportError& b) { return a.case_ == b.case_; }

private:
    Case case_;
};

inline constexpr RawValues<DataExportError::Case, 3> kDataExportErrorRawValues{{{
    {DataExportError::Case::archiveTooLarge, "archiveTooLarge"},
    {DataExportError::Case::invalidArchivePath, "invalidArchivePath"},
    {DataExportError::Case::invalidOwnedArchive, "invalidOwnedArchive"},
}}};

}  // namespace orvane

template <>
struct std::hash<orvane::DataExportError> {
    size_t operator()(const orvane::DataExportError& error) const noexcept {
        return std::hash<int>{}(static_cast<int>(error.errorCase()));
    }
};
