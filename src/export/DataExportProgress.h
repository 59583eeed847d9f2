#pragma once
// The progress of one export and the label the settings page shows for it.

#include <cstdint>
#include <string>

namespace orvane {

struct DataExportProgress {
    enum class Kind {
        preparing,    // writing document `current` of `total`
        addingAudio,  // adding audio file `current` of `total`
        gathering,    // the export has started
        finishing,    // the archive is being written
    };

    Kind kind = Kind::gathering;
    int64_t current = 0;  // preparing and addingAudio only
    int64_t total = 0;

    static DataExportProgress preparing(int64_t current, int64_t total) { return {Kind::preparing, current, total}; }
    static DataExportProgress addingAudio(int64_t current, int64_t total) { return {Kind::addingAudio, current, total}; }
    static DataExportProgress gathering() { return {Kind::gathering, 0, 0}; }
    static DataExportProgress finishing() { return {Kind::finishing, 0, 0}; }

    // "Preparing text 3 of 12", "Adding audio 1 of 2", "Gathering your data", "Preparing the file".
    std::string title() const;

    // Same case and, for the two counting cases, the same numbers.
    friend bool operator==(const DataExportProgress& a, const DataExportProgress& b) {
        if (a.kind != b.kind) return false;
        bool counts = a.kind == Kind::preparing || a.kind == Kind::addingAudio;
        return !counts || (a.current == b.current && a.total == b.total);
    }
};

}  // namespace orvane
