#pragma once
// The merge of Saved history pages with each other and with the local copy. It works on the
// encrypted records only: ciphertexts are compared as text, never decrypted. Every
// inconsistency (an item twice in one fetch, tombstones that disagree, a cursor that comes
// back, a fetched item that contradicts its cached copy) is PipelineClientError::invalidResponse.

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/Uuid.h"
#include "pipeline/records/SavedRecords.h"

namespace orvane {

// The running state of one fetch.
struct HistoryMergeState {
    std::unordered_map<Uuid, EncryptedHistoryItem> itemsByID;
    std::unordered_map<Uuid, EncryptedHistoryTombstone> tombstonesByID;
    std::unordered_set<std::string> seenCursors;
};

// Adds one page to the state (its records are moved in) and returns its cursor.
std::optional<std::string> mergeHistoryPage(PipelineHistoryResponse page, HistoryMergeState& state);

// The fetched records merged into the local copy (none when there is no usable one): every
// tombstone ever seen kept (the fetched date wins), items under a tombstone dropped, cached
// items no page returned kept; items newest first, tombstones newest first, no cursor.
// A cached item whose id is in `cachedEqualToFetched` was equal to its fetched copy and may be
// held as its id alone (the copy is not kept twice); it merges as that fetched copy.
PipelineHistoryResponse mergeHistoryWithCache(std::optional<PipelineHistoryResponse> cached,
                                              std::vector<EncryptedHistoryItem> fetchedItems,
                                              std::vector<EncryptedHistoryTombstone> fetchedTombstones,
                                              const std::unordered_set<Uuid>& cachedEqualToFetched = {});

// Two copies of one item: equal headers, versions that agree where they share an id; the
// union of the versions, oldest first. Both copies are taken over, so a caller that moves them
// in does not hold the item twice.
EncryptedHistoryItem mergeHistoryItem(EncryptedHistoryItem cached, EncryptedHistoryItem fetched);

}  // namespace orvane
