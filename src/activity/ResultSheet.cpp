/*
 * Gives the progress line of each result sheet action; the empty text is reached only by a value
 * outside the enum.
 */
#include "activity/ResultSheet.h"

namespace orvane {

std::string_view resultSheetProgressText(ResultSheetAction action) {
    switch (action) {
        case ResultSheetAction::saving: return "Saving correction\u2026";
        case ResultSheetAction::reducing: return "Making a shorter version\u2026";
        case ResultSheetAction::moreLiteral: return "Keeping closer to your words\u2026";
    }
    return "";
}

}  // namespace orvane
