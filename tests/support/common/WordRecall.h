#pragma once
// How much of what was said a transcript kept: speech recognisers drop and mishear words, so
// tests ask for a share of the spoken words, not the exact text.

#include <cctype>
#include <set>
#include <sstream>
#include <string>

namespace orvane::testing {

// The words of a text, lower-cased, letters only.
inline std::multiset<std::string> spokenWords(const std::string& text) {
    std::multiset<std::string> result;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) {
        std::string clean;
        for (char c : word)
            if (std::isalpha(static_cast<unsigned char>(c)))
                clean += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!clean.empty()) result.insert(clean);
    }
    return result;
}

// The share of the spoken words found in the transcript, each heard word counted once.
inline double recall(const std::string& spoken, const std::string& transcript) {
    auto heard = spokenWords(transcript);
    const auto expected = spokenWords(spoken);
    if (expected.empty()) return 1.0;
    size_t found = 0;
    for (const auto& word : expected)
        if (auto at = heard.find(word); at != heard.end()) {
            ++found;
            heard.erase(at);
        }
    return static_cast<double>(found) / static_cast<double>(expected.size());
}

}  // namespace orvane::testing
