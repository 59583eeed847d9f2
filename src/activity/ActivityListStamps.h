#pragma once
// Stamps for the finished lists the Activity page is given. Each entry of a published list
// carries a stamp beside it: the stamp an entry with its id had in the list published before
// when its searched texts are the same, else one never handed out before in this process. So
// the search index may take an entry it saw under the same id and stamp as it was, without
// reading its texts again, and a publish costs the index only the entries that changed.

#include <cstdint>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "activity/ActivityList.h"
#include "common/ListStamps.h"
#include "common/Uuid.h"
#include "outbox/DeliveredResult.h"

namespace orvane {

inline const Uuid& activityEntryID(const DeliveredResult& result) { return result.job.id; }
template <class SavedItem>
const Uuid& activityEntryID(const SavedItem& item) {
    return item.id;
}

// The texts the Activity search reads of a result or a Saved item are the same.
template <class Record>
bool sameSearchedTexts(const Record& a, const Record& b) {
    if (a.versions.size() != b.versions.size() || a.cleaned != b.cleaned || a.raw != b.raw) return false;
    for (size_t k = 0; k < a.versions.size(); ++k)
        if (a.versions[k].text != b.versions[k].text) return false;
    return true;
}

// One sequence with the controller's own stamps (common/ListStamps.h).
inline uint64_t newActivityStamp() { return newListStamp(); }

// Publishes `incoming` over `published`, with `stamps` (one per entry of `published`, or empty
// when none were kept) following it. An entry is looked for at the position the entries before
// it suggest, then by its id; one equal to the entry found is kept rather than copied again.
template <class Record>
void publishStamped(std::vector<Record>& published, std::vector<uint64_t>& stamps, const std::vector<Record>& incoming) {
    std::vector<Record> next;
    next.reserve(incoming.size());
    std::vector<uint64_t> nextStamps(incoming.size());
    const bool known = stamps.size() == published.size();
    std::vector<bool> kept(known ? published.size() : 0);
    std::unordered_map<Uuid, size_t> byID;  // filled at the first entry not where expected
    ptrdiff_t offset = 0;
    for (size_t i = 0; i < incoming.size(); ++i) {
        const Uuid& id = activityEntryID(incoming[i]);
        const ptrdiff_t guess = static_cast<ptrdiff_t>(i) + offset;
        std::optional<size_t> at;
        if (known && guess >= 0 && static_cast<size_t>(guess) < published.size() &&
            activityEntryID(published[static_cast<size_t>(guess)]) == id) {
            at = static_cast<size_t>(guess);
        } else if (known && !published.empty()) {
            if (byID.empty()) {
                byID.reserve(published.size());
                for (size_t j = 0; j < published.size(); ++j) byID.try_emplace(activityEntryID(published[j]), j);
            }
            if (const auto found = byID.find(id); found != byID.end()) {
                at = found->second;
                offset = static_cast<ptrdiff_t>(found->second) - static_cast<ptrdiff_t>(i);
            }
        }
        if (at && kept[*at]) at.reset();  // the same id again: the one before is taken
        if (at && published[*at] == incoming[i]) {
            nextStamps[i] = stamps[*at];
            kept[*at] = true;
            next.push_back(std::move(published[*at]));
        } else {
            nextStamps[i] = at && sameSearchedTexts(published[*at], incoming[i]) ? stamps[*at] : newActivityStamp();
            next.push_back(incoming[i]);
        }
    }
    published = std::move(next);
    stamps = std::move(nextStamps);
}

template <class Record>
void publishStamped(ActivityList<Record>& published, ActivityList<uint64_t>& stamps,
                    const std::type_identity_t<std::vector<Record>>& incoming) {
    publishStamped(published.edit(), stamps.edit(), incoming);
}

}  // namespace orvane
