/*
 * Turns text into search tokens by splitting it into words first and folding each afterwards, so
 * an empty fold drops only that word.
 */
#include "outbox/presentation/ActivitySearch.h"

#include "common/UnicodeText.h"
#include "text/TextSegmentation.h"

namespace orvane {

std::vector<std::string> searchTokens(std::string_view text) {
    std::vector<std::string> tokens;
    for (const std::string& word : splitIntoWords(text)) {
        std::string folded = foldForSearch(word);
        if (!folded.empty()) tokens.push_back(std::move(folded));
    }
    return tokens;
}

}  // namespace orvane
