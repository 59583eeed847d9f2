/*
 * Builds one consistent history from the pages of a listing and the cached copy. mergeHistoryPage
 * gathers pages into a shared state and returns the cursor of the next one; mergeHistoryWithCache
 * then combines the gathered records with the cache, using mergeHistoryItem for items present in
 * both. Tombstones beat items, and contradictions between copies throw invalidResponse instead of
 * being settled silently. Records are moved rather than copied where possible, so inputs are spent
 * afterwards.
 */
#include "pipeline/SavedHistoryMerge.h"

#include "pipeline/PipelineClientError.h"

namespace orvane {

namespace {

// An item merged with an equal copy of itself: what mergeHistoryItem(item, item) gives, without
// a second copy. A repeated version id fails as it does in a cached copy.
EncryptedHistoryItem mergedWithItself(EncryptedHistoryItem item) {
    std::unordered_set<Uuid> ids;
    ids.reserve(item.versions.size());
    for (const auto& version : item.versions)
        if (!ids.insert(version.id).second) throw PipelineClientError::invalidResponse();
    // Sorted as in mergeHistoryItem, so that both paths give the same order.
    sortHistoryVersions(item.versions);
    return item;
}

}  // namespace

// Call once per page with the same state, until it returns no cursor. After a throw the state may
// hold part of the page and should be discarded.
std::optional<std::string> mergeHistoryPage(PipelineHistoryResponse page, HistoryMergeState& state) {
    for (auto& item : page.items) {
        const Uuid id = item.id;
        // Even an identical copy: a page that repeats an item is not a consistent listing.
        if (!state.itemsByID.emplace(id, std::move(item)).second) throw PipelineClientError::invalidResponse();
    }
    for (const auto& tombstone : page.tombstones) {
        // Unlike an item, a tombstone may come again on a later page, provided that its deletion
        // time is the same; the later copy is kept.
        auto [it, added] = state.tombstonesByID.emplace(tombstone.dictationId, tombstone);
        if (!added) {
            if (it->second.deletedAtMs != tombstone.deletedAtMs) throw PipelineClientError::invalidResponse();
            it->second = tombstone;
        }
    }
    // A cursor seen before would lead back to a page already read, and a caller following it would
    // never finish.
    if (page.nextCursor && !state.seenCursors.insert(*page.nextCursor).second)
        throw PipelineClientError::invalidResponse();
    return page.nextCursor;
}

// Example: with A and B cached, and a tombstone for B and a new item C fetched, the result holds
// items A and C and the tombstone of B. Cached items missing from the fetch are kept, so only a
// tombstone removes one.
PipelineHistoryResponse mergeHistoryWithCache(std::optional<PipelineHistoryResponse> cached,
                                              std::vector<EncryptedHistoryItem> fetchedItems,
                                              std::vector<EncryptedHistoryTombstone> fetchedTombstones,
                                              const std::unordered_set<Uuid>& cachedEqualToFetched) {
    std::unordered_map<Uuid, EncryptedHistoryTombstone> tombstones;
    if (cached)
        for (const auto& tombstone : cached->tombstones)
            if (!tombstones.emplace(tombstone.dictationId, tombstone).second) throw PipelineClientError::invalidResponse();
    // Fetched tombstones replace cached ones with the same id. All of them must be in place before
    // the item loops, which use them to drop deleted items from both sides.
    for (auto& tombstone : fetchedTombstones) tombstones.insert_or_assign(tombstone.dictationId, std::move(tombstone));

    std::unordered_map<Uuid, EncryptedHistoryItem> items;
    if (cached) {
        for (auto& item : cached->items) {
            if (tombstones.contains(item.id)) continue;
            const Uuid id = item.id;
            if (!items.emplace(id, std::move(item)).second) throw PipelineClientError::invalidResponse();
        }
        cached.reset();
    }
    for (auto& item : fetchedItems) {
        if (tombstones.contains(item.id)) continue;
        auto it = items.find(item.id);
        if (it == items.end()) {
            items.emplace(item.id, std::move(item));
        } else {
            // For ids the caller lists as equal, the version-by-version comparison is skipped and
            // the fetched copy is used directly.
            it->second = cachedEqualToFetched.contains(item.id)
                             ? mergedWithItself(std::move(item))
                             : mergeHistoryItem(std::move(it->second), std::move(item));
            item.release();  // merged: neither copy is needed any longer
        }
    }

    PipelineHistoryResponse merged;
    merged.items.reserve(items.size());
    for (auto& [id, item] : items) merged.items.push_back(std::move(item));
    merged.tombstones.reserve(tombstones.size());
    for (auto& [id, tombstone] : tombstones) merged.tombstones.push_back(std::move(tombstone));
    // The maps iterate in no defined order, so both lists are sorted before they are returned.
    sortHistoryItems(merged.items);
    sortHistoryTombstones(merged.tombstones);
    return merged;
}

// Joins the versions of both copies: cached 1 and 2 with fetched 2 and 3 give 1, 2 and 3. The
// headers must agree, and everything except the version list comes from the fetched copy.
EncryptedHistoryItem mergeHistoryItem(EncryptedHistoryItem cached, EncryptedHistoryItem fetched) {
    if (!cached.sameHeader(fetched)) throw PipelineClientError::invalidResponse();
    std::unordered_map<Uuid, EncryptedHistoryTextVersion> versions;
    for (auto& version : cached.versions) {
        const Uuid id = version.id;
        if (!versions.emplace(id, std::move(version)).second) throw PipelineClientError::invalidResponse();
    }
    cached.release();
    for (auto& version : fetched.versions) {
        auto it = versions.find(version.id);
        if (it == versions.end()) {
            const Uuid id = version.id;
            versions.emplace(id, std::move(version));
        } else {
            // A version does not change once it exists, so two copies with the same id must be
            // equal in full.
            if (!(it->second == version)) throw PipelineClientError::invalidResponse();
            it->second = std::move(version);
        }
    }
    EncryptedHistoryItem merged = std::move(fetched);
    merged.versions.clear();
    merged.versions.reserve(versions.size());
    for (auto& [id, version] : versions) merged.versions.push_back(std::move(version));
    sortHistoryVersions(merged.versions);
    return merged;
}

}  // namespace orvane
