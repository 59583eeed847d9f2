/*
 * Maps each colour token to the text by which the QML side looks it up, so a renamed string must
 * be renamed there too.
 */
#include "panel/BrandTokens.h"

namespace orvane::panel {

std::string_view tokenName(BrandColor color) {
    switch (color) {
        case BrandColor::clear: return "clear";
        case BrandColor::canvas: return "canvas";
        case BrandColor::surface: return "surface";
        case BrandColor::surfaceMuted: return "surfaceMuted";
        case BrandColor::hairline: return "hairline";
        case BrandColor::ink: return "ink";
        case BrandColor::inkSecondary: return "inkSecondary";
        case BrandColor::accent: return "accent";
        case BrandColor::accentWash: return "accentWash";
        case BrandColor::success: return "success";
        case BrandColor::successWash: return "successWash";
        case BrandColor::caution: return "caution";
        case BrandColor::cautionWash: return "cautionWash";
    }
    // Reached only by a value outside the enumerators; it then draws as transparent instead of
    // leaving the function without a result.
    return "clear";
}

}  // namespace orvane::panel
