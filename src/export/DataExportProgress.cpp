/*
 * Turns a progress value into its label; only the two counting cases read current and total.
 */
#include "export/DataExportProgress.h"

namespace orvane {

std::string DataExportProgress::title() const {
    switch (kind) {
        case Kind::preparing: return "Preparing text " + std::to_string(current) + " of " + std::to_string(total);
        case Kind::addingAudio: return "Adding audio " + std::to_string(current) + " of " + std::to_string(total);
        case Kind::gathering: return "Gathering your data";
        case Kind::finishing: return "Preparing the file";
    }
    // Reached only for a value outside the enumeration.
    return {};
}

}  // namespace orvane
