#pragma once
// Names of the design tokens' colours, as the pure helpers return them; the QML token
// singleton holds their light and dark values.

#include <string_view>

namespace orvane::panel {

enum class BrandColor {
    clear,
    canvas,
    surface,
    surfaceMuted,
    hairline,
    ink,
    inkSecondary,
    accent,
    accentWash,
    success,
    successWash,
    caution,
    cautionWash,
};

// The token's property name in the QML singleton ("clear" is fully transparent).
std::string_view tokenName(BrandColor color);

// A token at an opacity.
struct TokenColor {
    BrandColor token = BrandColor::clear;
    double opacity = 1.0;
    friend bool operator==(const TokenColor&, const TokenColor&) = default;
};

}  // namespace orvane::panel
