#pragma once
// The Activity search's memory between keystrokes. Per finished entry (a local result or a
// Saved item, by its id) it keeps a signature of the bytes, byte pairs and byte triples of its
// folded texts, and the folded texts themselves where folding does more than lower-case ASCII
// letters (the others are read in place, ignoring ASCII case). A search first narrows the
// entries to those whose signature holds every piece of every term, reading only the signature
// bits the terms need, then finds each term in those entries' texts exactly as
// ActivitySearchMatcher would.
// An entry is folded again when its texts change; entries that leave the lists leave the index
// at the next search. A search folds at most about kFoldBudget bytes of new or changed text, so
// the first keystrokes over a large history share the cost of building the index; entries not
// folded yet are left to the caller's direct matcher. Main thread only; not for sharing.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/Uuid.h"
#include "outbox/DeliveredResult.h"

namespace orvane {

class ActivitySearchIndex {
    struct Entry;

public:
    // One search over the lists of the sync that made it: which entries hold every term.
    // Valid until the index's next search.
    class Search {
    public:
        // Whether result i / Saved item i holds every term; nothing when the entry is not
        // folded yet and must be matched directly.
        std::optional<bool> local(size_t i) const {
            prefetch(index_.local_, index_.localTexts_, i + kAhead);
            return matches(*index_.local_[i], index_.localTexts_[i]);
        }
        std::optional<bool> saved(size_t i) const {
            prefetch(index_.saved_, index_.savedTexts_, i + kAhead);
            return matches(*index_.saved_[i], index_.savedTexts_[i]);
        }

    private:
        friend class ActivitySearchIndex;
        Search(const ActivitySearchIndex& index, std::vector<std::string> terms);
        static constexpr size_t kAhead = 8;
        std::optional<bool> matches(const Entry& entry, size_t firstText) const;
        bool candidate(const Entry& entry) const { return (candidates_[entry.slot >> 6] >> (entry.slot & 63)) & 1; }
        // Asks for the start of the first text of a candidate a few positions on, which a
        // search mostly reads: the texts lie apart on the heap.
        void prefetch(const std::vector<Entry*>& entries, const std::vector<size_t>& firsts, size_t i) const;

        const ActivitySearchIndex& index_;
        std::vector<std::string> terms_;
        std::vector<uint64_t> candidates_;  // one bit per slot
    };

    // Bytes of new or changed text one search folds at most (at least one entry is folded).
    static constexpr size_t kFoldBudget = 2'000'000;

    ActivitySearchIndex();
    ~ActivitySearchIndex();
    ActivitySearchIndex(const ActivitySearchIndex&) = delete;
    ActivitySearchIndex& operator=(const ActivitySearchIndex&) = delete;

    // The lists may have changed in place: the next search reads every entry's texts again to
    // find the ones that changed. Without this call a search trusts an entry whose id, number
    // of texts and text lengths are unchanged, unless the lists themselves were replaced.
    void sourcesChanged() { verifyContent_ = true; }

    // Brings the index in line with the controller's lists (folding only entries that are new
    // or changed, dropping entries that are gone) and searches them for `terms` (from
    // searchTokens). Entry i of either list is then asked about by its position.
    template <class SavedItem>
    Search search(const std::vector<DeliveredResult>& results, const std::vector<SavedItem>& items,
                  std::vector<std::string> terms) {
        begin(results.data(), results.size(), items.data(), items.size());
        // A record's texts go to texts_ back to back; the entry is placed by its id.
        auto add = [this](const auto& record, const Key& key, std::vector<size_t>& starts, std::vector<Entry*>& placed,
                          const std::vector<Entry*>& previous) {
            const size_t first = texts_.size();
            texts_.push_back(record.cleaned);
            texts_.push_back(record.raw);
            for (const auto& version : record.versions) texts_.push_back(version.text);
            starts.push_back(first);
            const size_t i = placed.size();
            placed.push_back(&place(key, textsFrom(first), i < previous.size() ? previous[i] : nullptr));
        };
        for (const auto& result : results) add(result, Key{result.job.id, false}, localTexts_, local_, previousLocal_);
        for (const auto& item : items) add(item, Key{item.id, true}, savedTexts_, saved_, previousSaved_);
        finish();
        return Search(*this, std::move(terms));
    }

    // Entries held, and the bytes they take (folded texts, signatures, bookkeeping).
    size_t entryCount() const { return entries_.size() + spill_.size(); }
    // Entries folded so far (the rest wait for a later search's budget).
    size_t foldedCount() const;
    size_t memoryBytes() const;

private:
    struct Key {
        Uuid id;
        bool saved = false;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const noexcept { return std::hash<Uuid>{}(key.id) ^ (key.saved ? 1u : 0u); }
    };
    struct Entry {
        Key key;
        uint32_t slot = 0;     // its column in the signature blocks
        bool spilled = false;  // held in spill_, for this sync only
        bool ready = false;    // folded and signed; else waiting for a later search's budget
        uint64_t shape = 0;    // number of texts and their lengths
        uint64_t content = 0;  // hash of the texts themselves
        uint64_t pass = 0;     // the last sync that found the entry in the lists
        // Every text folded, back to back, except a text whose folding only lower-cases ASCII
        // letters: that one is searched in place, ignoring ASCII case.
        std::string folded;
        std::vector<uint32_t> ends;  // where each text ends in `folded`, or kInPlace | where it would
    };
    static constexpr uint32_t kInPlace = 0x80000000u;
    using Texts = std::span<const std::string_view>;
    Texts textsFrom(size_t first) const { return Texts(texts_).subspan(first); }
    struct Block;

    void begin(const void* results, size_t resultCount, const void* items, size_t itemCount);
    Entry& place(const Key& key, Texts texts, Entry* previous);
    void finish();
    void fill(Entry& entry, Texts texts, uint64_t shape);
    uint32_t takeSlot();
    void clearSlot(uint32_t slot);
    void releaseSlot(uint32_t slot);

    std::unordered_map<Key, Entry, KeyHash> entries_;
    std::deque<Entry> spill_;  // a second entry under an id already placed in this sync
    std::vector<std::unique_ptr<Block>> blocks_;  // signatures of 64 slots each, bit-sliced
    std::vector<uint32_t> freeSlots_;
    std::vector<Entry*> local_, saved_;
    std::vector<Entry*> previousLocal_, previousSaved_;
    std::vector<std::string_view> texts_;  // the texts of this sync's entries, in list order
    std::vector<size_t> localTexts_, savedTexts_;  // where each entry's texts start in texts_
    uint64_t pass_ = 0;
    size_t placed_ = 0;  // map entries placed in this sync
    size_t budget_ = 0;  // bytes this sync may still fold
    bool verifyContent_ = true;
    bool verifying_ = false;
    std::array<const void*, 2> lastLists_{};
    std::array<size_t, 2> lastCounts_{};
};

}  // namespace orvane
