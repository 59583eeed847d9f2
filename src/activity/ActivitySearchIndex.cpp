#include "activity/ActivitySearchIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "activity/ActivitySearchText.h"

namespace orvane {

namespace {

// A signature has one bit per byte value and 2048 bits shared by hashed byte pairs and triples.
constexpr size_t kByteBits = 256;
constexpr size_t kGramBits = 2048;
constexpr size_t kSignatureBits = kByteBits + kGramBits;
// The top bits of a 32-bit multiplicative hash choose a gram's bit.
constexpr int kGramShift = 32 - std::countr_zero(kGramBits);
static_assert(std::has_single_bit(kGramBits));

uint16_t pairBit(uint32_t pair) { return static_cast<uint16_t>(kByteBits + (((pair | 0x1000000u) * 0x9E3779B1u) >> kGramShift)); }
uint16_t tripleBit(uint32_t triple) { return static_cast<uint16_t>(kByteBits + (((triple | 0x2000000u) * 0x9E3779B1u) >> kGramShift)); }

// Calls `visit` with the signature bit of every byte, byte pair and byte triple of `text`.
template <class Visit>
void forEachPiece(std::string_view text, Visit&& visit) {
    uint32_t window = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        window = ((window << 8) | c) & 0xFFFFFFu;
        visit(static_cast<uint16_t>(c));
        if (i >= 1) visit(pairBit(window & 0xFFFFu));
        if (i >= 2) visit(tripleBit(window));
    }
}

__extension__ using Wide = unsigned __int128;

uint64_t mum(uint64_t a, uint64_t b) {
    const Wide r = static_cast<Wide>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

uint64_t read64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// A fast 64-bit hash of the bytes, to notice a changed text without keeping a copy of it.
uint64_t hashBytes(std::string_view text, uint64_t seed) {
    constexpr uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull, k2 = 0x8ebc6af09c88c6e3ull,
                       k3 = 0x589965cc75374cc3ull;
    const char* p = text.data();
    size_t n = text.size();
    uint64_t a = seed ^ k0, b = seed ^ k3;
    for (; n >= 32; n -= 32, p += 32) {
        __builtin_prefetch(p + 512);
        a = mum(read64(p) ^ k1 ^ a, read64(p + 8) ^ k2);
        b = mum(read64(p + 16) ^ k1 ^ b, read64(p + 24) ^ k2);
    }
    for (; n >= 8; n -= 8, p += 8) a = mum(read64(p) ^ k1 ^ a, k3);
    uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    return mum(a ^ tail ^ k2, b ^ text.size() ^ k1);
}

uint64_t mix(uint64_t h, uint64_t v) { return mum(h ^ v, 0x9E3779B97F4A7C15ull); }

uint64_t shapeOf(std::span<const std::string_view> texts) {
    uint64_t h = mix(0xcbf29ce484222325ull, texts.size());
    for (auto text : texts) h = mix(h, text.size());
    return h;
}

uint64_t contentOf(std::span<const std::string_view> texts) {
    uint64_t h = 0x84222325cbf29ce4ull;
    for (auto text : texts) h = hashBytes(text, h);
    return h;
}

// The pieces of one entry while its texts are read. A pair or triple marks a byte of its own,
// a plain store: setting bits in words would chain each mark to the last one in the same word.
// Byte bits gather in registers, as text hits the same few of them over and over.
struct PieceSet {
    std::array<uint64_t, kByteBits / 64> bytes{};
    std::array<uint8_t, kGramBits> grams{};

    void add(std::string_view text) {
        uint64_t low = 0, high = 0;  // bytes 0-63 and 64-127
        uint32_t window = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            window = ((window << 8) | c) & 0xFFFFFFu;
            const uint64_t bit = uint64_t{1} << (c & 63);
            if (c < 128) {
                const uint64_t upper = uint64_t{0} - ((c >> 6) & 1u);
                high |= bit & upper;
                low |= bit & ~upper;
            } else {
                bytes[c >> 6] |= bit;
            }
            if (i >= 1) grams[pairBit(window & 0xFFFFu) - kByteBits] = 1;
            if (i >= 2) grams[tripleBit(window) - kByteBits] = 1;
        }
        bytes[0] |= low;
        bytes[1] |= high;
    }

    std::array<uint64_t, kSignatureBits / 64> signature() const {
        std::array<uint64_t, kSignatureBits / 64> words{};
        std::copy(bytes.begin(), bytes.end(), words.begin());
        for (size_t w = 0; w < kGramBits / 64; ++w) {
            uint64_t bits = 0;
            for (size_t k = 0; k < 8; ++k) {
                uint64_t marks;  // eight bytes of 0 or 1
                std::memcpy(&marks, grams.data() + w * 64 + k * 8, 8);
                bits |= ((marks * 0x0102040810204080ull) >> 56) << (k * 8);  // gathers them into a byte
            }
            words[kByteBits / 64 + w] = bits;
        }
        return words;
    }
};

unsigned char lowerAscii(unsigned char c) { return static_cast<unsigned char>(c + ((static_cast<unsigned char>(c - 'A') < 26u) ? 32 : 0)); }

// Whether folding `text` did nothing but lower-case its ASCII letters.
bool foldsByLowerCasing(std::string_view text, std::string_view folded) {
    if (text.size() != folded.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (lowerAscii(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(folded[i])) return false;
    return true;
}

}  // namespace

// Signatures of 64 slots, bit-sliced: word b has bit j set when slot j holds piece b. A search
// reads one word per needed piece per block, never a whole signature.
// Beside them, the beginning of each slot's first folded text, where most searches find their
// terms: read one after the other, not from texts lying apart on the heap.
struct ActivitySearchIndex::Block {
    static constexpr size_t kPrefix = 64;
    std::array<uint64_t, kSignatureBits> words{};
    std::array<char, 64 * kPrefix> prefixes{};
    std::array<uint8_t, 64> prefixLengths{};

    std::string_view prefix(uint32_t slot) const {
        return {prefixes.data() + (slot & 63) * kPrefix, prefixLengths[slot & 63]};
    }
};

ActivitySearchIndex::ActivitySearchIndex() = default;
ActivitySearchIndex::~ActivitySearchIndex() = default;

ActivitySearchIndex::Search::Search(ActivitySearchIndex& index, std::vector<std::string> terms)
    : index_(index), terms_(std::move(terms)) {
    std::vector<uint16_t> bits;
    for (const auto& term : terms_) forEachPiece(term, [&](uint16_t bit) { bits.push_back(bit); });
    std::sort(bits.begin(), bits.end());
    bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
    candidates_.reserve(index.blocks_.size());
    for (const auto& block : index.blocks_) {
        uint64_t slots = ~uint64_t{0};
        for (uint16_t bit : bits) slots &= block->words[bit];
        candidates_.push_back(slots);
    }

    // Answers are kept only over an index in line: a partial one grows under them.
    if (!index.synced_) return;
    // The same terms searched lately, else the latest search this one narrows: each term of it
    // within the term at its place, so nothing that search refused can match.
    auto& answered = index.answered_;
    const auto narrowed = [&](const Answered& earlier) {
        if (earlier.terms.empty() || terms_.size() < earlier.terms.size()) return false;
        for (size_t k = 0; k < earlier.terms.size(); ++k)
            if (terms_[k].find(earlier.terms[k]) == std::string::npos) return false;
        return true;
    };
    auto found = std::find_if(answered.begin(), answered.end(), [&](const auto& earlier) { return earlier->terms == terms_; });
    if (found == answered.end()) found = std::find_if(answered.begin(), answered.end(), [&](const auto& earlier) { return narrowed(*earlier); });
    if (found != answered.end()) {
        before_ = *found;
        const std::vector<std::string>& before = before_->terms;
        same_ = terms_ == before;
        for (size_t k = 0; k < terms_.size(); ++k) changed_.push_back(k >= before.size() || terms_[k] != before[k]);
        lastTypedOn_ = terms_.size() == before.size() && terms_.back().starts_with(before.back());
        if (same_) answered.erase(found);  // this search's answers take its place
    }
    mine_ = std::make_shared<Answered>();
    mine_->terms = terms_;
    mine_->answers[0].assign(index.local_.size(), kUnknown);
    mine_->answers[1].assign(index.saved_.size(), kUnknown);
    answered.push_front(mine_);
    constexpr size_t kRemembered = 8;
    if (answered.size() > kRemembered) answered.pop_back();
}

bool ActivitySearchIndex::Search::matches(size_t list, size_t i) const {
    const std::vector<Placed>& placed = list == 0 ? index_.local_ : index_.saved_;
    const size_t firstText = (list == 0 ? index_.localTexts_ : index_.savedTexts_)[i];
    uint64_t unkept = kUnknown;
    uint64_t& kept = mine_ ? mine_->answers[list][i] : unkept;
    const uint64_t before = before_ ? before_->answers[list][i] : kUnknown;
    const uint64_t state = before & 3;
    if (state == kNoMatch || (same_ && state != kUnknown)) {
        kept = before;
        return state != kNoMatch;
    }
    // The texts lie apart on the heap: the start of a candidate a few positions on is asked for
    // now, as a search mostly reads just that.
    if (i + kAhead < placed.size() && candidate(placed[i + kAhead].slot))
        for (size_t ahead = 0; ahead < 256; ahead += 64) __builtin_prefetch(placed[i + kAhead].start + ahead);
    // A term's bytes, pairs and triples all occur in any text that contains it; an entry that
    // lacks one of them is passed over without reading its texts.
    if (!candidate(placed[i].slot)) {
        kept = kNoMatch;
        return false;
    }
    const Placed& first = placed[i];
    const std::vector<std::string_view>& texts = index_.texts_;
    // Where term k first occurs from text `t`, offset `from` on; false when it does not. The
    // first text is read from what the position holds; only a term it lacks reads the entry.
    const auto find = [&](const std::string& term, size_t t, size_t from, size_t& foundText, size_t& foundAt) {
        if (t == 0) {
            // The prefix holds every occurrence that starts early enough to end in it.
            const std::string_view prefix = index_.blocks_[first.slot >> 6]->prefix(first.slot);
            size_t at = findInFolded(prefix, term, from);
            if (at == std::string_view::npos && prefix.size() < first.length) {
                const std::string_view text(first.start, first.length);
                const size_t rest = std::max(from, prefix.size() >= term.size() ? prefix.size() - term.size() + 1 : 0);
                at = first.inPlace ? findIgnoringAsciiCase(text, term, rest) : findInFolded(text, term, rest);
            }
            if (at != std::string_view::npos) {
                foundText = 0;
                foundAt = at;
                return true;
            }
            t = 1;
            from = 0;
        }
        const Entry& entry = *first.entry;
        const std::string_view folded = entry.folded;
        for (; t < entry.ends.size(); ++t, from = 0) {
            const uint32_t start = t == 0 ? 0 : entry.ends[t - 1] & ~kInPlace;
            const uint32_t end = entry.ends[t] & ~kInPlace;
            const size_t at = (entry.ends[t] & kInPlace) != 0
                                  ? findIgnoringAsciiCase(texts[firstText + t], term, from)
                                  : findInFolded(folded.substr(start, end - start), term, from);
            if (at != std::string_view::npos) {
                foundText = t;
                foundAt = at;
                return true;
            }
        }
        return false;
    };
    const bool matchedBefore = state >= kMatch;
    uint64_t found = kMatch;
    for (size_t k = 0; k < terms_.size(); ++k) {
        const bool last = k + 1 == terms_.size();
        if (matchedBefore && !changed_[k]) {
            if (last) found = before;  // where it was found still holds
            continue;
        }
        const std::string& term = terms_[k];
        if (term.size() == 1) continue;  // a single byte is known exactly from the signature
        // Typed on, the term cannot occur before the place its beginning first occurred.
        const bool resume = last && lastTypedOn_ && matchedBefore && state == kMatchAt;
        size_t t = resume ? (before >> 2) & 0x3FFFFF : 0, at = resume ? before >> 24 : 0;
        if (!find(term, t, at, t, at)) {
            kept = kNoMatch;
            return false;
        }
        if (last && t <= 0x3FFFFF) found = answer(kMatchAt, t, at);
    }
    kept = found;
    return true;
}

ActivitySearchIndex::Placed ActivitySearchIndex::placedAt(Entry& entry, size_t firstText) const {
    if (!entry.ready) return {&entry, texts_[firstText].data(), entry.slot, 0, true};
    const bool inPlace = (entry.firstEnd & kInPlace) != 0;
    return {&entry, inPlace ? texts_[firstText].data() : entry.folded.data(), entry.slot,
            inPlace ? static_cast<uint32_t>(texts_[firstText].size()) : entry.firstEnd, inPlace};
}

void ActivitySearchIndex::begin(const Lists& lists, const std::array<size_t, 2>& counts) {
    ++pass_;
    // Entries of the last sync by position, tried first; none that is about to go.
    previousLocal_.swap(local_);
    previousSaved_.swap(saved_);
    for (auto* list : {&previousLocal_, &previousSaved_})
        for (Placed& placed : *list)
            if (placed.entry && placed.entry->spilled) placed = {};
    for (const Entry& entry : spill_) releaseSlot(entry.slot);
    spill_.clear();
    local_.clear();
    saved_.clear();
    texts_.clear();
    answered_.clear();
    localTexts_.clear();
    savedTexts_.clear();
    local_.reserve(counts[0]);
    saved_.reserve(counts[1]);
    // Grown as the entries come, the map would be rehashed whole, and the lists copied, within
    // some slice of a build. Every entry has two texts at least.
    entries_.reserve(counts[0] + counts[1]);
    texts_.reserve(2 * (counts[0] + counts[1]));
    localTexts_.reserve(counts[0]);
    savedTexts_.reserve(counts[1]);
    // Lists that are not the ones seen last time may hold anything under a known id.
    verifying_ = verifyContent_ || lists != lastLists_ || counts != lastCounts_;
    lastLists_ = lists;
    lastCounts_ = counts;
    placed_ = 0;
    next_ = 0;
    offsets_ = {};
    previousWhole_ = ended_;
    ended_ = false;
    syncing_ = true;
    synced_ = false;
}

uint64_t ActivitySearchIndex::readContent(Texts texts) {
    for (auto text : texts) textBytesRead_ += text.size();
    return contentOf(texts);
}

ActivitySearchIndex::Entry& ActivitySearchIndex::place(const Key& key, Texts texts, Entry* hint, uint64_t stamp,
                                                       size_t position, ptrdiff_t& offset) {
    Entry* entry = hint && hint->key == key ? hint : nullptr;
    bool inserted = false;
    if (!entry) {
        auto [it, added] = entries_.try_emplace(key);
        entry = &it->second;
        inserted = added;
        if (inserted) {
            entry->key = key;
            entry->slot = takeSlot();
        } else if (entry->pass + 1 == pass_) {
            offset = static_cast<ptrdiff_t>(entry->position) - static_cast<ptrdiff_t>(position);
        }
    }
    if (!inserted && entry->pass == pass_) {
        // The same id twice in the lists: share the entry only when the texts are the same (or
        // when it is not folded, so both are matched directly).
        const uint64_t shape = shapeOf(texts);
        if (stamp != 0 ? entry->stamp == stamp : entry->shape == shape && entry->content == readContent(texts))
            return *entry;
        Entry& other = spill_.emplace_back();
        other.key = key;
        other.spilled = true;
        other.slot = takeSlot();
        other.pass = pass_;
        fill(other, texts, shape, stamp);
        return other;
    }
    ++placed_;
    entry->pass = pass_;
    entry->position = static_cast<uint32_t>(position);
    // An entry costs its slice a little even when nothing of it is read.
    if (stamp != 0 && entry->ready && entry->stamp == stamp) {
        budget_ -= std::min<size_t>(budget_, 1);
        return *entry;
    }
    const uint64_t shape = shapeOf(texts);
    const bool verify = verifying_ || stamp != 0;  // a new stamp: the texts may have changed
    size_t cost = 64;
    for (auto text : texts) cost += verify || !entry->ready || entry->shape != shape ? text.size() : 0;
    budget_ -= std::min(budget_, cost);
    std::optional<uint64_t> content;
    if (entry->ready && entry->shape == shape) {
        if (verify) content = readContent(texts);
        if (!content || *content == entry->content) {
            if (stamp != 0) entry->stamp = stamp;
            return *entry;
        }
    }
    if (entry->ready) {
        clearSlot(entry->slot);
        entry->folded = {};
        entry->ends = {};
        entry->ready = false;
    }
    fill(*entry, texts, shape, stamp, content);
    return *entry;
}

void ActivitySearchIndex::finish() {
    // Entries no longer in the lists go, so the index never holds more than the last lists:
    // after a whole sync, those of its lists not found again; else any not found.
    if (placed_ != entries_.size() && previousWhole_) {
        std::vector<Key> gone;
        for (const auto* list : {&previousLocal_, &previousSaved_})
            for (const Placed& placed : *list)
                if (placed.entry && placed.entry->pass != pass_) gone.push_back(placed.entry->key);
        for (const Key& key : gone)
            if (const auto it = entries_.find(key); it != entries_.end() && it->second.pass != pass_) {
                releaseSlot(it->second.slot);
                entries_.erase(it);
            }
    }
    if (placed_ != entries_.size())
        std::erase_if(entries_, [this](const auto& kv) {
            if (kv.second.pass == pass_) return false;
            releaseSlot(kv.second.slot);
            return true;
        });
    if (entries_.empty() && spill_.empty()) {  // nothing listed: give the signatures back
        blocks_.clear();
        freeSlots_.clear();
    }
    verifyContent_ = false;
    syncing_ = false;
    synced_ = true;
    ended_ = true;
    answered_.clear();
}

void ActivitySearchIndex::fill(Entry& entry, Texts texts, uint64_t shape, uint64_t stamp,
                               std::optional<uint64_t> content) {
    entry.shape = shape;
    entry.stamp = stamp;
    entry.content = content ? *content : readContent(texts);
    size_t total = 0;
    for (auto text : texts) total += text.size();
    entry.folded.reserve(total);
    entry.ends.reserve(texts.size());
    // The entry's pieces are gathered first, then set in its column.
    PieceSet pieces;
    for (auto text : texts) {
        const size_t at = entry.folded.size();
        appendFoldedForActivitySearch(text, entry.folded);
        // Pieces are taken inside one text only: a term never spans two.
        const std::string_view folded = std::string_view(entry.folded).substr(at);
        pieces.add(folded);
        if (entry.ends.empty()) {
            Block& block = *blocks_[entry.slot >> 6];
            const size_t length = std::min(folded.size(), Block::kPrefix);
            std::memcpy(block.prefixes.data() + (entry.slot & 63) * Block::kPrefix, folded.data(), length);
            block.prefixLengths[entry.slot & 63] = static_cast<uint8_t>(length);
        }
        if (foldsByLowerCasing(text, folded)) {
            entry.folded.resize(at);
            entry.ends.push_back(static_cast<uint32_t>(at) | kInPlace);
        } else {
            entry.ends.push_back(static_cast<uint32_t>(entry.folded.size()));
        }
    }
    const auto signature = pieces.signature();
    Block& block = *blocks_[entry.slot >> 6];
    const uint64_t column = uint64_t{1} << (entry.slot & 63);
    for (size_t w = 0; w < signature.size(); ++w)
        for (uint64_t bits = signature[w]; bits != 0; bits &= bits - 1)
            block.words[w * 64 + static_cast<size_t>(std::countr_zero(bits))] |= column;
    if (entry.folded.capacity() > entry.folded.size() + entry.folded.size() / 8) entry.folded.shrink_to_fit();
    entry.firstEnd = entry.ends.empty() ? kInPlace : entry.ends[0];
    entry.ready = true;
}

uint32_t ActivitySearchIndex::takeSlot() {
    if (freeSlots_.empty()) {
        const auto first = static_cast<uint32_t>(blocks_.size() * 64);
        blocks_.push_back(std::make_unique<Block>());
        for (uint32_t slot = first + 64; slot-- > first;) freeSlots_.push_back(slot);
    }
    const uint32_t slot = freeSlots_.back();
    freeSlots_.pop_back();
    return slot;
}

void ActivitySearchIndex::clearSlot(uint32_t slot) {
    const uint64_t keep = ~(uint64_t{1} << (slot & 63));
    Block& block = *blocks_[slot >> 6];
    for (uint64_t& word : block.words) word &= keep;
    block.prefixLengths[slot & 63] = 0;
}

void ActivitySearchIndex::releaseSlot(uint32_t slot) {
    clearSlot(slot);
    freeSlots_.push_back(slot);
}

size_t ActivitySearchIndex::memoryBytes() const {
    // Each map node holds the key, the entry and a link; the buckets are one pointer each.
    size_t bytes = blocks_.size() * (sizeof(Block) + sizeof(void*)) + freeSlots_.capacity() * sizeof(uint32_t) +
                   entries_.bucket_count() * sizeof(void*) +
                   (local_.capacity() + saved_.capacity() + previousLocal_.capacity() + previousSaved_.capacity()) *
                       sizeof(Placed) +
                   texts_.capacity() * sizeof(std::string_view) +
                   (localTexts_.capacity() + savedTexts_.capacity()) * sizeof(size_t) +
                   answered_.size() * (local_.size() + saved_.size()) * sizeof(uint64_t);
    const auto entryBytes = [](const Entry& entry) {
        return sizeof(Entry) + entry.folded.capacity() + entry.ends.capacity() * sizeof(uint32_t);
    };
    for (const auto& [key, entry] : entries_) bytes += sizeof(Key) + sizeof(void*) + sizeof(size_t) + entryBytes(entry);
    for (const auto& entry : spill_) bytes += entryBytes(entry);
    return bytes;
}

}  // namespace orvane
