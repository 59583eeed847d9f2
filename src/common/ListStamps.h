#pragma once
// Stamps for published lists whose entries carry an id and texts. Each entry has a stamp beside
// it: the stamp an entry with its id had in the list before when its texts are the same, else
// one never handed out before in this process. A reader that keeps what it derived from an
// entry under its id and stamp (the Activity search index) then rereads only what changed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace orvane {

inline uint64_t newListStamp() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The stamps of `after`, given `before` and its stamps (one per entry; any other count stands
// for a list without stamps). `idOf(entry)` names an entry; `sameTexts(a, b)` says whether two
// entries of one id have the same texts. Each entry of `before` passes its stamp on at most once.
template <class Record, class IdOf, class SameTexts>
std::vector<uint64_t> carriedStamps(const std::vector<Record>& before, const std::vector<uint64_t>& stamps,
                                    const std::vector<Record>& after, IdOf idOf, SameTexts sameTexts) {
    std::vector<uint64_t> carried(after.size());
    if (stamps.size() != before.size() || before.empty()) {
        for (uint64_t& stamp : carried) stamp = newListStamp();
        return carried;
    }
    using Id = std::decay_t<decltype(idOf(before.front()))>;
    std::unordered_map<Id, size_t> byID;
    byID.reserve(before.size());
    for (size_t j = 0; j < before.size(); ++j) byID.try_emplace(idOf(before[j]), j);
    for (size_t i = 0; i < after.size(); ++i) {
        const auto found = byID.find(idOf(after[i]));
        if (found != byID.end() && sameTexts(before[found->second], after[i])) {
            carried[i] = stamps[found->second];
            byID.erase(found);
        } else {
            carried[i] = newListStamp();
        }
    }
    return carried;
}

}  // namespace orvane
