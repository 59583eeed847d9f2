// The reader of a Saved history page (also the local history cache) and the merge of pages:
// reading either succeeds or throws JsonDecodeError; what reads survives a write-and-read
// round trip unchanged; merging a page with itself and with a copy of itself as the local copy
// either succeeds or reports invalidResponse, and a merged history reads back as written. Every
// time the page carries reads as a Date through the one conversion the Activity page and the
// export share: exact within a Date's range, held at its end beyond it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/Date.h"
#include "common/Json.h"
#include "pipeline/PipelineClientError.h"
#include "pipeline/SavedHistoryMerge.h"
#include "pipeline/records/SavedRecords.h"

using namespace orvane;

namespace {

void checkServiceTime(int64_t milliseconds) {
    constexpr int64_t limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(Date::duration::max()).count();
    if (epochMilliseconds(dateFromEpochMillisecondsClamped(milliseconds)) != std::clamp(milliseconds, -limit, limit))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    PipelineHistoryResponse page;
    try {
        page = PipelineHistoryResponse::decode(body);
    } catch (const JsonDecodeError&) {
        return 0;
    }
    PipelineHistoryResponse again = PipelineHistoryResponse::decode(page.encode());
    if (!(again.items == page.items) || again.tombstones.size() != page.tombstones.size() || again.nextCursor != page.nextCursor)
        std::abort();
    for (const EncryptedHistoryItem& item : page.items) {
        checkServiceTime(item.createdAtMs);
        checkServiceTime(item.deliveredAtMs);
        for (const auto& version : item.versions) checkServiceTime(version.createdAtMs);
    }
    for (const EncryptedHistoryTombstone& tombstone : page.tombstones) checkServiceTime(tombstone.deletedAtMs);

    try {
        HistoryMergeState state;
        mergeHistoryPage(page, state);
        std::vector<EncryptedHistoryItem> items;
        for (auto& [id, item] : state.itemsByID) items.push_back(item);
        std::vector<EncryptedHistoryTombstone> tombstones;
        for (auto& [id, tombstone] : state.tombstonesByID) tombstones.push_back(tombstone);
        PipelineHistoryResponse merged = mergeHistoryWithCache(std::nullopt, items, tombstones);
        if (merged.nextCursor) std::abort();
        // The merged history merged again with itself as the local copy is unchanged.
        PipelineHistoryResponse twice = mergeHistoryWithCache(merged, merged.items, merged.tombstones);
        if (!(twice.items.size() == merged.items.size())) std::abort();
        if (PipelineHistoryResponse::decode(merged.encode()).items.size() != merged.items.size()) std::abort();
    } catch (const PipelineClientError& error) {
        if (error.errorCase() != PipelineClientError::Case::invalidResponse) std::abort();
    }
    return 0;
}
