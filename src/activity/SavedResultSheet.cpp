/*
 * Gives the progress line of each Saved sheet action, worded as in ResultSheet; a value outside
 * the enum yields an empty text.
 */
#include "activity/SavedResultSheet.h"

namespace orvane {

std::string_view savedResultSheetProgressText(SavedResultSheetAction action) {
    switch (action) {
        case SavedResultSheetAction::correction: return "Saving correction\u2026";
        case SavedResultSheetAction::reduce: return "Making a shorter version\u2026";
        case SavedResultSheetAction::moreLiteral: return "Keeping closer to your words\u2026";
    }
    return "";
}

}  // namespace orvane
