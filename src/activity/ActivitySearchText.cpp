#include "activity/ActivitySearchText.h"

#include <algorithm>

#include "common/UnicodeText.h"

namespace orvane {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string foldForActivitySearch(std::string_view text) {
    // For ASCII the full folding (compatibility decomposition, marks removed, width folded,
    // case folded) changes only the upper-case letters.
    if (isAscii(text)) {
        std::string folded(text);
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return folded;
    }
    return foldForSearch(text);
}

bool haystackMatches(std::string_view foldedHaystack, const std::vector<std::string>& terms) {
    return std::all_of(terms.begin(), terms.end(),
                       [&](const std::string& term) { return foldedHaystack.find(term) != std::string_view::npos; });
}

std::string foldedHaystack(const std::vector<std::string_view>& texts) {
    // "\n" is a boundary none of the folding steps reaches across, so folding each text on its
    // own and joining gives the folded join, and lets each ASCII text take the fast road.
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += foldForActivitySearch(texts[i]);
    }
    return joined;
}

}  // namespace orvane
