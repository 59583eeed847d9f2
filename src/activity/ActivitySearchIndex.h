#pragma once
// The Activity search's memory between keystrokes. Per finished entry (a local result or a
// Saved item, by its id) it keeps a signature of the bytes, byte pairs and byte triples of its
// folded texts, and the folded texts themselves where folding does more than lower-case ASCII
// letters (the others are read in place, ignoring ASCII case). A search first narrows the
// entries to those whose signature holds every piece of every term, reading only the signature
// bits the terms need, then finds each term in those entries' texts exactly as
// ActivitySearchMatcher would.
// The index is brought in line with the controller's lists once per change of the lists, not
// per keystroke: its owner says when they changed (sourcesChanged), and may do that work ahead
// in slices while the program is idle (prepare); a search finishes whatever is left. Entries are
// folded again only when their texts changed; entries that leave the lists leave the index.
// Lists published with stamps (ActivityListStamps.h) tell which entries changed: the others
// are taken as they were without reading their texts, so a change costs what changed.
// Main thread only.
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

#include "activity/ActivityList.h"
#include "common/Uuid.h"
#include "outbox/DeliveredResult.h"

namespace orvane {

class ActivitySearchIndex {
    struct Entry;
    // An entry at its position in the lists, with what a search reads of it first: its column in
    // the signatures, and its first searched text (asked for ahead, and searched without the
    // entry itself when it holds every term).
    struct Placed {
        Entry* entry = nullptr;
        const char* start = nullptr;
        uint32_t slot = 0;
        uint32_t length = 0;    // of the first text
        bool inPlace = false;   // the first text is read where it lies, ignoring ASCII case
    };
    // A search's terms and its answer per entry of each list (see answer()).
    struct Answered {
        std::vector<std::string> terms;
        std::array<std::vector<uint64_t>, 2> answers;
    };

public:
    // One search over the lists of the sync that made it: which entries hold every term.
    // Valid until the index's next search. What it answers is kept for the next searches (the
    // last few, until the lists change): the same terms again (after a publish, or typing back)
    // are answered at once; typing on narrows a search, so an entry that failed fails again, and
    // in one that held only the terms that changed are looked for (a term typed on from where it
    // was found before).
    class Search {
    public:
        // Whether result i / Saved item i holds every term; nothing for an entry the index has
        // not reached yet, which the caller matches directly.
        std::optional<bool> local(size_t i) const {
            return i < index_.local_.size() ? std::optional(matches(0, i)) : std::nullopt;
        }
        std::optional<bool> saved(size_t i) const {
            return i < index_.saved_.size() ? std::optional(matches(1, i)) : std::nullopt;
        }

    private:
        friend class ActivitySearchIndex;
        Search(ActivitySearchIndex& index, std::vector<std::string> terms);
        static constexpr size_t kAhead = 16;
        bool matches(size_t list, size_t i) const;
        bool candidate(uint32_t slot) const { return (candidates_[slot >> 6] >> (slot & 63)) & 1; }

        ActivitySearchIndex& index_;
        std::vector<std::string> terms_;
        std::vector<uint64_t> candidates_;  // one bit per slot
        std::shared_ptr<const Answered> before_;  // a search this one narrows, if any
        std::shared_ptr<Answered> mine_;
        bool same_ = false;               // the same terms as before
        std::vector<bool> changed_;       // per term: not the term before at its place
        bool lastTypedOn_ = false;        // the last term begins with the last term before
    };

    // One stamp per entry of each list, in list order (publishStamped); empty spans, or spans
    // that do not fit the lists, stand for lists without stamps.
    struct Stamps {
        std::span<const uint64_t> results;
        std::span<const uint64_t> items;
    };

    ActivitySearchIndex();
    ~ActivitySearchIndex();
    ActivitySearchIndex(const ActivitySearchIndex&) = delete;
    ActivitySearchIndex& operator=(const ActivitySearchIndex&) = delete;

    // The lists changed (an entry came, went, or changed its texts): the next prepare or search
    // finds the entries that changed, by their stamps, or else by reading every entry's texts
    // again. Without this call the index takes the lists it last saw as unchanged, unless they
    // (or their stamps) were replaced (other storage or another length).
    void sourcesChanged() {
        verifyContent_ = true;
        synced_ = false;
        syncing_ = false;
    }

    // Brings the index in line with the lists, reading and folding about `budget` bytes of text
    // at most (at least one entry) and going on from there at the next call; true once in
    // line, then at once until the lists change.
    template <class SavedItem>
    bool prepare(const std::vector<DeliveredResult>& results, const std::vector<SavedItem>& items, size_t budget,
                 Stamps stamps = {}) {
        if (stamps.results.size() != results.size() || stamps.items.size() != items.size()) stamps = {};
        // Stamps are published anew with the lists they stamp.
        const Lists lists{results.data(), items.data(), stamps.results.data(), stamps.items.data()};
        const std::array<size_t, 2> counts{results.size(), items.size()};
        if (synced_ && lists == lastLists_ && counts == lastCounts_) return true;
        if (!syncing_ || lists != lastLists_ || counts != lastCounts_) begin(lists, counts);
        budget_ = budget;
        // A record's texts go to texts_ back to back; the entry is placed by its id, looked for
        // first where the entries before it suggest in the last lists.
        auto add = [this](const auto& record, const Key& key, uint64_t stamp, size_t list) {
            std::vector<Placed>& placed = list == 0 ? local_ : saved_;
            const std::vector<Placed>& previous = list == 0 ? previousLocal_ : previousSaved_;
            const size_t first = texts_.size();
            texts_.push_back(record.cleaned);
            texts_.push_back(record.raw);
            for (const auto& version : record.versions) texts_.push_back(version.text);
            (list == 0 ? localTexts_ : savedTexts_).push_back(first);
            const size_t i = placed.size();
            const ptrdiff_t guess = static_cast<ptrdiff_t>(i) + offsets_[list];
            Entry* hint = guess >= 0 && static_cast<size_t>(guess) < previous.size()
                              ? previous[static_cast<size_t>(guess)].entry
                              : nullptr;
            // Entries lie apart on the heap: the one a few positions on is asked for now.
            if (const size_t ahead = static_cast<size_t>(guess) + kAheadInSync; guess >= 0 && ahead < previous.size())
                if (const Entry* next = previous[ahead].entry) {
                    __builtin_prefetch(next, 1);
                    __builtin_prefetch(reinterpret_cast<const char*>(next) + 64, 1);
                }
            placed.push_back(placedAt(place(key, textsFrom(first), hint, stamp, i, offsets_[list]), first));
        };
        for (; next_ < results.size() && budget_ > 0; ++next_)
            add(results[next_], Key{results[next_].job.id, false}, stamps.results.empty() ? 0 : stamps.results[next_], 0);
        for (; next_ >= results.size() && next_ < results.size() + items.size() && budget_ > 0; ++next_) {
            const size_t k = next_ - results.size();
            add(items[k], Key{items[k].id, true}, stamps.items.empty() ? 0 : stamps.items[k], 1);
        }
        if (next_ < results.size() + items.size()) return false;
        finish();
        return true;
    }

    template <class SavedItem>
    bool prepare(const ActivityList<DeliveredResult>& results, const ActivityList<SavedItem>& items, size_t budget,
                 Stamps stamps = {}) {
        return prepare(results.items(), items.items(), budget, stamps);
    }

    // Bytes of text a search reads and folds at most to bring the index in line, when its idle
    // build has not finished: a keystroke right after the lists changed reads what changed, and
    // one right after the page opened takes a small share of the build. Folding and signing a
    // text costs several times matching it directly, so the rest is matched directly and left
    // to the idle slices.
    static constexpr size_t kSearchBudget = 256'000;

    // Goes on bringing the index in line with the lists (kSearchBudget at most) and searches
    // them for `terms` (from searchTokens). Entry i of either list is then asked about by its
    // position.
    template <class SavedItem>
    Search search(const std::vector<DeliveredResult>& results, const std::vector<SavedItem>& items,
                  std::vector<std::string> terms, Stamps stamps = {}) {
        prepare(results, items, kSearchBudget, stamps);
        return Search(*this, std::move(terms));
    }

    // In line with the lists last seen, and not told of a change since.
    bool isInLine() const { return synced_; }
    // Bytes of text read so far to check entries for changes and to fold them.
    uint64_t textBytesRead() const { return textBytesRead_; }
    // Entries held, and the bytes they take (folded texts, signatures, bookkeeping).
    size_t entryCount() const { return entries_.size() + spill_.size(); }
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
    // What a sync reads of an unchanged entry comes first, so it mostly touches one cache line.
    struct Entry {
        Key key;
        uint64_t pass = 0;     // the last sync that found the entry in the lists
        uint64_t stamp = 0;    // the stamp it was folded or last checked under; 0 for none
        uint32_t position = 0; // in its list, in that sync
        uint32_t slot = 0;     // its column in the signature blocks
        uint32_t firstEnd = 0; // ends[0]
        bool spilled = false;  // held in spill_, for this sync only
        bool ready = false;    // folded and signed
        // Every text folded, back to back, except a text whose folding only lower-cases ASCII
        // letters: that one is searched in place, ignoring ASCII case.
        std::string folded;
        uint64_t shape = 0;    // number of texts and their lengths
        uint64_t content = 0;  // hash of the texts themselves
        std::vector<uint32_t> ends;  // where each text ends in `folded`, or kInPlace | where it would
    };
    static constexpr uint32_t kInPlace = 0x80000000u;
    using Texts = std::span<const std::string_view>;
    Texts textsFrom(size_t first) const { return Texts(texts_).subspan(first); }
    struct Block;

    using Lists = std::array<const void*, 4>;  // the lists and their stamps
    void begin(const Lists& lists, const std::array<size_t, 2>& counts);
    // The entry for `key` at `position` in its list (`hint`: the one the last lists suggest),
    // folded again unless its stamp, or else its texts, say it is unchanged. Where the entry
    // stood in the last lists moves `offset`, the guess for the next ones.
    Entry& place(const Key& key, Texts texts, Entry* hint, uint64_t stamp, size_t position, ptrdiff_t& offset);
    // A search's answer for one entry, kept for the next search: whether it matched, and where
    // the last term was found (text and offset), when it was looked for in the texts.
    static constexpr uint64_t kUnknown = 0, kNoMatch = 1, kMatch = 2, kMatchAt = 3;
    static uint64_t answer(uint64_t state, uint64_t text = 0, uint64_t offset = 0) {
        return state | (text << 2) | (offset << 24);
    }
    Placed placedAt(Entry& entry, size_t firstText) const;
    static constexpr size_t kAheadInSync = 8;
    void finish();
    // Folds and signs the entry; `content`: the hash of its texts, when already read.
    void fill(Entry& entry, Texts texts, uint64_t shape, uint64_t stamp, std::optional<uint64_t> content = {});
    uint64_t readContent(Texts texts);
    uint32_t takeSlot();
    void clearSlot(uint32_t slot);
    void releaseSlot(uint32_t slot);

    std::unordered_map<Key, Entry, KeyHash> entries_;
    std::deque<Entry> spill_;  // a second entry under an id already placed in this sync
    std::vector<std::unique_ptr<Block>> blocks_;  // signatures of 64 slots each, bit-sliced
    std::vector<uint32_t> freeSlots_;
    std::vector<Placed> local_, saved_;
    std::vector<Placed> previousLocal_, previousSaved_;
    std::vector<std::string_view> texts_;  // the texts of this sync's entries, in list order
    std::vector<size_t> localTexts_, savedTexts_;  // where each entry's texts start in texts_
    std::deque<std::shared_ptr<Answered>> answered_;  // the last searches since the lists changed, latest first
    uint64_t pass_ = 0;
    size_t placed_ = 0;  // map entries placed in this sync
    size_t next_ = 0;    // the position in the lists (results, then Saved items) this sync is at
    size_t budget_ = 0;  // bytes the current slice may still read
    std::array<ptrdiff_t, 2> offsets_{};  // per list: where the last lists held the entry at position i, minus i
    uint64_t textBytesRead_ = 0;
    bool verifyContent_ = true;
    bool verifying_ = false;
    bool syncing_ = false;  // a sync of lastLists_ has begun
    bool ended_ = false;          // the last sync begun has ended
    bool previousWhole_ = false;  // the sync before this one ended: its lists hold every entry
    bool synced_ = false;   // and has ended; the index is in line with them
    Lists lastLists_{};
    std::array<size_t, 2> lastCounts_{};
};

}  // namespace orvane
