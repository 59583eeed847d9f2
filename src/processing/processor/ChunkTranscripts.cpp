/*
 * Turns the separate answers for overlapping audio chunks into one transcript and one metadata
 * record. Stitching splits each text into words and compares normalised copies, while the output
 * keeps the original spelling. Metadata merging skips blank chunks, the same ones that
 * isUsableCheckpoint accepts without metadata, so the two rules must change together. The timing
 * and snapshot helpers also serve the joining of cleanup segments.
 */
#include "processing/processor/ChunkTranscripts.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>
#include <limits>

#include "common/UnicodeText.h"
#include "text/TextSegmentation.h"

namespace orvane {

std::string chunkIdempotencyKey(const Uuid& jobID, int64_t chunkCount, int64_t chunkIndex) {
    return jobID.lowerString() + "-" + kChunkScheme + "-" + std::to_string(chunkCount) + "-" +
           std::to_string(chunkIndex);
}

bool isUsableCheckpoint(const std::optional<OutboxChunkCheckpoint>& checkpoint, bool requiresMetadata) {
    if (!checkpoint) return false;
    // Checked before the metadata rule: a silent chunk is complete as it stands and need not be
    // requested again.
    if (isBlank(checkpoint->raw)) return true;
    if (!requiresMetadata) return true;
    return checkpoint->metadata.has_value();
}

std::string normalizedOverlapWord(const std::string& word) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(word);
    // Default case mapping: the root locale carries no language-specific rules.
    text.toLower(icu::Locale::getRoot());
    int32_t start = 0;
    int32_t end = text.length();
    // Steps by whole code points, since one outside the basic plane takes two UTF-16 units. Only
    // the ends are trimmed: "Don't," becomes "don't", and a word made only of punctuation becomes
    // empty.
    while (start < end) {
        UChar32 c = text.char32At(start);
        if (!u_ispunct(c)) break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        UChar32 c = text.char32At(end - 1);
        if (!u_ispunct(c)) break;
        end -= U16_LENGTH(c);
    }
    std::string out;
    text.tempSubStringBetween(start, end).toUTF8String(out);
    return canonicalForm(out);
}

std::string stitchChunkTranscripts(const std::vector<std::string>& texts) {
    if (texts.empty()) return {};
    std::vector<std::string> words = splitIntoWords(texts.front());
    std::vector<std::string> normalized;
    normalized.reserve(words.size());
    // Stays index for index with `words`; whatever is appended to one must be appended to the
    // other.
    for (const auto& word : words) normalized.push_back(normalizedOverlapWord(word));

    for (size_t t = 1; t < texts.size(); ++t) {
        std::vector<std::string> next = splitIntoWords(texts[t]);
        std::vector<std::string> nextNormalized;
        nextNormalized.reserve(next.size());
        for (const auto& word : next) nextNormalized.push_back(normalizedOverlapWord(word));

        size_t m = std::min({words.size(), next.size(), size_t{12}});
        size_t drop = 0;
        // Tries the longest run first. For "we went to the" and "To the store", m is 3: "went to
        // the" does not match, then k = 2 does, so two words are dropped and "we went to the
        // store" results. A single shared word is kept twice, being too weak a sign of overlap.
        for (size_t k = m; k >= 2; --k) {
            if (std::equal(normalized.end() - static_cast<std::ptrdiff_t>(k), normalized.end(), nextNormalized.begin())) {
                drop = k;
                break;
            }
        }
        for (size_t i = drop; i < next.size(); ++i) {
            words.push_back(std::move(next[i]));
            normalized.push_back(std::move(nextNormalized[i]));
        }
    }

    std::string joined;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += words[i];
    }
    return joined;
}

namespace {

int64_t saturatingSum(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // Addition overflows only when both operands have the same sign, so the sign of b tells which
    // end was passed: the maximum plus 1 stays at the maximum.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

void addTiming(PipelineTimingMetadata& into, const PipelineTimingMetadata& from) {
    into.providerMs = saturatingSum(into.providerMs, from.providerMs);
    into.totalMs = saturatingSum(into.totalMs, from.totalMs);
}

void appendDistinctSnapshots(std::vector<PipelineModelSnapshot>& into, const std::vector<PipelineModelSnapshot>& from) {
    for (const auto& snapshot : from) {
        // Searches the growing list, so duplicates within `from` are dropped too.
        if (std::find(into.begin(), into.end(), snapshot) == into.end()) into.push_back(snapshot);
    }
}

std::optional<OutboxStageMetadata> mergeChunkMetadata(const std::vector<OutboxChunkCheckpoint>& checkpoints) {
    OutboxStageMetadata merged;
    merged.executionLocation = PipelineExecutionLocation::cloud;
    bool any = false;
    for (const auto& checkpoint : checkpoints) {
        if (isBlank(checkpoint.raw)) continue;
        // One chunk with text but no metadata voids the whole record, because a partial sum would
        // pass for the complete timing.
        if (!checkpoint.metadata) return std::nullopt;
        any = true;
        appendDistinctSnapshots(merged.modelSnapshots, checkpoint.metadata->modelSnapshots);
        addTiming(merged.timing, checkpoint.metadata->timing);
    }
    if (!any) return std::nullopt;
    return merged;
}

}  // namespace orvane
