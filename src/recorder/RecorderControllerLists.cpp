// The published copy of the outbox (unfinished jobs, counts, audio sizes), the recent results
// and the wake-up of the local purge.

#include "recorder/RecorderController.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <tuple>
#include <utility>

#include "common/ListStamps.h"

namespace orvane {

namespace {

const char* const kOutboxNeedsAttention = "The audio outbox needs attention. No audio was deleted.";
const char* const kNeedsAttention = "The audio outbox needs attention.";
const char* const kRecentResultsFailed = "Recent clean text could not be loaded. No recording was deleted.";

// Folders named in the notice are tried again by themselves, soon at first and then at most
// this far apart: one mended by its owner is taken up within seconds with nobody acting.
constexpr std::chrono::seconds kFirstUnreadableRetry{1};
constexpr std::chrono::seconds kLongestUnreadableRetry{10};

// "7995" as "7,995".
std::string groupedDigits(size_t count) {
    std::string digits = std::to_string(count);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

// The first few folders by name, each with what stands in the way where that is known, and the
// count of the rest: a notice naming thousands is read by nobody, and a screen reader would be
// handed every one of them.
std::string outboxAttentionText(const OutboxStore::NamedFolders& folders) {
    constexpr size_t kNamed = 5;
    const std::vector<std::filesystem::path>& entries = folders.paths;
    // What is left of a deleted recording is part of one that was deleted, and may be its
    // audio: the card says so of it, and that nothing else was deleted only of the others.
    std::string text = kOutboxNeedsAttention;
    if (folders.leftovers > 0) {
        text = kNeedsAttention;
        text += folders.leftovers == 1 ? " Part of a deleted recording could not be removed"
                                       : " Parts of deleted recordings could not be removed";
        text += folders.leftovers < entries.size() ? "; no other audio was deleted." : ".";
    }
    text += entries.size() == 1 ? " Look at the folder " : " Look at the folders ";
    const size_t named = std::min(entries.size(), kNamed);
    for (size_t i = 0; i < named; ++i) {
        text += (i == 0 ? "" : ", ") + entries[i].string();
        if (!folders.obstacles[i].empty()) text += " (" + folders.obstacles[i] + ")";
    }
    if (entries.size() > named) text += " and " + groupedDigits(entries.size() - named) + " more";
    return text + ".";
}

// Those of `entries` that `others` lacks, both in order. The entries lie side by side in one
// root, so their text orders them as their paths do, and thousands of them are compared at
// every listing.
std::vector<std::filesystem::path> entriesNotIn(const std::vector<std::filesystem::path>& entries,
                                                const std::vector<std::filesystem::path>& others) {
    std::vector<std::filesystem::path> missing;
    std::set_difference(entries.begin(), entries.end(), others.begin(), others.end(), std::back_inserter(missing),
                        [](const std::filesystem::path& a, const std::filesystem::path& b) { return a.native() < b.native(); });
    return missing;
}

// The texts the Activity search reads of a result or a Saved item.
template <class Record>
bool sameTexts(const Record& a, const Record& b) {
    if (a.versions.size() != b.versions.size() || a.cleaned != b.cleaned || a.raw != b.raw) return false;
    for (size_t k = 0; k < a.versions.size(); ++k)
        if (a.versions[k].text != b.versions[k].text) return false;
    return true;
}

// Removes the results of `ids` in place, their stamps with them; the others keep their order.
void dropResults(std::vector<DeliveredResult>& results, std::vector<uint64_t>& stamps, const std::set<Uuid>& ids) {
    size_t kept = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        if (ids.contains(results[i].job.id)) continue;
        if (kept != i) {
            results[kept] = std::move(results[i]);
            stamps[kept] = stamps[i];
        }
        ++kept;
    }
    results.erase(results.begin() + static_cast<ptrdiff_t>(kept), results.end());
    stamps.resize(kept);
}

}  // namespace

// A whole new list keeps the stamps of the entries whose texts stayed the same.
void RecorderController::setRecentResults(ResultList value) {
    recentResultStamps_ = carriedStamps(
        recentResults_, recentResultStamps_, value, [](const DeliveredResult& result) { return result.job.id; },
        sameTexts<DeliveredResult>);
    recentResults_ = std::move(value);
    emit recentResultsChanged();
}

void RecorderController::setHistoryItems(HistoryList value) {
    historyItemStamps_ = carriedStamps(
        historyItems_, historyItemStamps_, value, [](const PipelineHistoryItem& item) { return item.id; },
        sameTexts<PipelineHistoryItem>);
    historyItems_ = std::move(value);
    emit historyItemsChanged();
}

void RecorderController::putRecentResult(const DeliveredResult& result) {
    auto existing = std::find_if(recentResults_.begin(), recentResults_.end(),
                                 [&](const DeliveredResult& r) { return r.job.id == result.job.id; });
    if (existing != recentResults_.end()) {
        *existing = result;
        recentResultStamps_[static_cast<size_t>(existing - recentResults_.begin())] = newListStamp();
    } else {
        recentResults_.insert(recentResults_.begin(), result);
        recentResultStamps_.insert(recentResultStamps_.begin(), newListStamp());
    }
    emit recentResultsChanged();
}

void RecorderController::removeRecentResults(const std::set<Uuid>& ids) {
    dropResults(recentResults_, recentResultStamps_, ids);
    emit recentResultsChanged();
}

QCoro::Task<> RecorderController::refreshOutbox() {
    OwnerGuard self(this);
    auto outbox = services_.outbox;
    std::pair<JobList, OutboxStore::EntryList> listing;
    bool listed = true;
    try {
        auto work1 = onWorker([outbox] {
            JobList jobs = outbox->unfinishedJobs();
            return std::pair(std::move(jobs), outbox->unreadableEntries());
        });
        listing = co_await work1;
    } catch (...) {
        listed = false;
    }
    if (!self) co_return;
    if (!listed) {
        setState(State::failed(kOutboxNeedsAttention));
        co_return;
    }
    auto& [jobs, unreadable] = listing;
    const bool takeUp = unreadable != reportedUnreadableEntries_ && findsNamedJobsAgain(jobs);
    reportUnreadableOutboxEntries(std::move(unreadable));
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const OutboxJob& a, const OutboxJob& b) { return a.createdAt > b.createdAt; });
    setWaitingJobs(std::move(jobs));
    setPendingCount(static_cast<int>(waitingJobs_.size()));
    if (takeUp) {
        if (processorPassesInFlight_ > 0) {
            passAgain_ = true;
        } else {
            [](OwnerGuard<RecorderController> controller) -> QCoro::Task<> {
                if (controller) co_await controller->runProcessingPass();
            }(self);
        }
    }

    std::optional<int64_t> syncCount;
    try {
        auto work2 = onWorker([outbox] { return outbox->pendingSavedSyncCount(); });
        syncCount = co_await work2;
    } catch (...) {
    }
    if (!self) co_return;
    if (!syncCount) {
        setState(State::failed(kOutboxNeedsAttention));
        co_return;
    }
    setPendingSyncCount(static_cast<int>(*syncCount));
    PendingAudio audio = co_await measurePendingAudio(waitingJobs_);
    if (!self) co_return;
    if (audio.missing != jobsMissingAudio_) setJobsMissingAudio(std::move(audio.missing));
    setPendingAudioBytes(std::move(audio.sizes));
}

// Every other job goes on; the user is told at once which folders to look at, and the notice
// stays published until they can be used again or are gone. The card names exactly the folders
// still named: the failed state a new folder set follows the notice while it is shown, and
// gives way when no folder is left.
void RecorderController::reportUnreadableOutboxEntries(OutboxStore::EntryList entries) {
    if (entries != reportedUnreadableEntries_) {
        const bool unseen = !entriesNotIn(entries->paths, reportedUnreadableEntries_->paths).empty();
        OptionalText attention;
        if (!entries->paths.empty()) attention = outboxAttentionText(*entries);
        if (attention != outboxAttention_) setOutboxAttention(attention);
        const bool shown = outboxNoticeShown();
        JobIDSet heldUntilQuit;
        for (const std::filesystem::path& folder : entries->stopsLostByAQuit)
            if (const std::optional<Uuid> id = Uuid::parse(folder.filename().string())) heldUntilQuit.insert(*id);
        if (heldUntilQuit != jobsWithStopHeldUntilQuit_) setJobsWithStopHeldUntilQuit(std::move(heldUntilQuit));
        // Something a deletion has just left comes after any failure said of the same Delete's
        // other items, not in its place.
        const bool leftNow = entries->leftovers > reportedUnreadableEntries_->leftovers;
        reportedUnreadableEntries_ = std::move(entries);
        if (unseen || shown) {
            outboxNoticeState_ = attention;
            if (attention && leftNow && !shown && state_.is(State::Case::failed) && isDeletionFailure(state_.text()))
                outboxNoticeState_ = state_.text() + " " + *attention;
            setState(outboxNoticeState_ ? State::failed(*outboxNoticeState_) : State::idle());
        }
    }
    keepRetryingUnreadableEntries();
}

void RecorderController::keepRetryingUnreadableEntries() {
    // A folder away with something owed is looked for until it is back, and a stop only this run
    // holds is kept as soon as it can be.
    if (reportedUnreadableEntries_->paths.empty() && reportedUnreadableEntries_->awaited.empty() &&
        reportedUnreadableEntries_->stopsLostByAQuit.empty()) {
        if (unreadableRetryTask_) unreadableRetryTask_->cancel();
        unreadableRetryTask_.reset();
        return;
    }
    if (unreadableRetryTask_) return;
    auto slot = std::make_shared<TaskHandle>();
    unreadableRetryTask_ = slot;
    runUnreadableRetry(slot);
}

QCoro::Task<> RecorderController::runUnreadableRetry(TaskSlot slot) {
    OwnerGuard self(this);
    const CancellationToken token = slot->cancellation.token();
    std::chrono::seconds delay = kFirstUnreadableRetry;
    for (;;) {
        co_await platform_.scheduler->sleepFor(delay, token);
        if (slot->cancellation.isCancelled() || !self) co_return;
        auto outbox = services_.outbox;
        bool found = false;
        try {
            auto work = onWorker([outbox, reported = reportedUnreadableEntries_] {
                const bool brought = outbox->retryUnreadableEntries();
                // Any listing may have brought a folder back, or lost one, since the notice was
                // made: the store's list, made again only when it changes, tells at a glance.
                return brought || outbox->unreadableEntries() != reported;
            });
            found = co_await work;
        } catch (...) {
            // tried again after the next delay
        }
        if (!self || slot->cancellation.isCancelled()) co_return;
        delay = found ? kFirstUnreadableRetry : std::min(2 * delay, kLongestUnreadableRetry);
        // The listing updates the notice and has a job found again taken up.
        if (found && !isDeletingEverything_) co_await refreshOutbox();
        if (!self || unreadableRetryTask_ != slot) co_return;
    }
}

// A job whose folder the notice named as left out, or that was awaited away from the outbox, is
// listed again, its folder usable again or left with only its clean-up to do: no pass took it
// up meanwhile, nor counted it for a wake-up. A pass takes it up if it is due, and sets the
// wake-up for it if not.
bool RecorderController::findsNamedJobsAgain(const JobList& jobs) const {
    const OutboxStore::NamedFolders& named = *reportedUnreadableEntries_;
    if (named.paths.empty() && named.awaited.empty()) return false;
    // Thousands may be named, beside a few jobs: each job's folder is looked up among them.
    const std::filesystem::path root = (named.paths.empty() ? named.awaited : named.paths).front().parent_path();
    const auto find = [](const std::vector<std::filesystem::path>& paths, const std::filesystem::path& folder) {
        const auto at = std::lower_bound(paths.begin(), paths.end(), folder,
                                         [](const std::filesystem::path& a, const std::filesystem::path& b) {
                                             return a.native() < b.native();
                                         });
        return at != paths.end() && at->native() == folder.native() ? std::optional(at - paths.begin()) : std::nullopt;
    };
    for (const OutboxJob& job : jobs) {
        const bool waitsForAPass = job.state == OutboxJob::State::waitingForNetwork ||
                                   job.state == OutboxJob::State::waitingForModel ||
                                   job.state == OutboxJob::State::retryScheduled;
        if (!waitsForAPass) continue;
        const std::filesystem::path folder = root / job.id.upperString();
        if (find(named.awaited, folder)) return true;
        // One named with what stands in the way had its job listed already.
        const auto at = find(named.paths, folder);
        if (at && named.obstacles[static_cast<size_t>(*at)].empty()) return true;
    }
    return false;
}

// One size at a time, in list order; a size that cannot be read is left out, and the job is
// noted when that is because its audio file is not there (never written, or removed).
QCoro::Task<RecorderController::PendingAudio> RecorderController::measurePendingAudio(JobList jobs) {
    auto outbox = services_.outbox;
    auto work3 = onWorker([outbox, jobs = std::move(jobs)] {
        PendingAudio audio;
        for (const OutboxJob& job : jobs) {
            try {
                audio.sizes[job.id] = outbox->audioFileSize(job.id);
            } catch (const std::filesystem::filesystem_error& error) {
                if (error.code() == std::errc::no_such_file_or_directory && error.path1().filename() == job.audioFilename)
                    audio.missing.insert(job.id);
            } catch (...) {
            }
        }
        return audio;
    });
    co_return co_await work3;
}

void RecorderController::scheduleLocalExpiry(std::optional<Date> date) {
    if (localExpiryTask_) localExpiryTask_->cancel();
    if (!date) return;
    auto slot = std::make_shared<TaskHandle>();
    localExpiryTask_ = slot;
    runLocalExpiry(slot, delayUntil(*date));
}

QCoro::Task<> RecorderController::runLocalExpiry(TaskSlot slot, std::chrono::nanoseconds delay) {
    OwnerGuard self(this);
    const CancellationToken token = slot->cancellation.token();
    co_await platform_.scheduler->sleepFor(delay, token);
    if (slot->cancellation.isCancelled() || !self) co_return;
    localExpiryTask_.reset();
    // Only the results the purge changes move: the others stay as listed.
    co_await refreshRecentResults(std::vector<Uuid>{});
}

QCoro::Task<> RecorderController::refreshRecentResults(std::optional<std::vector<Uuid>> changed) {
    OwnerGuard self(this);
    auto outbox = services_.outbox;
    const Date now = platform_.clock->now();
    std::optional<std::vector<Uuid>> purged;
    bool named = false;
    try {
        auto work4 = onWorker([outbox, now, reported = reportedUnreadableEntries_] {
            std::vector<Uuid> changed = outbox->purgeExpiredLocalData(now);
            // What it could not remove, or left of what it removed, is named on the card.
            return std::pair(std::move(changed), outbox->unreadableEntries() != reported);
        });
        std::tie(purged, named) = co_await work4;
    } catch (...) {
    }
    if (!self) co_return;
    if (!purged) {
        setState(State::failed(kRecentResultsFailed));
        co_return;
    }
    if (named && !isDeletingEverything_) {
        co_await refreshOutbox();
        if (!self) co_return;
    }
    if (changed) changed->insert(changed->end(), purged->begin(), purged->end());
    std::optional<ResultList> results;
    try {
        auto work5 = onWorker(
            [outbox, changed] { return changed ? outbox->deliveredResults(*changed) : outbox->deliveredResults(); });
        results = co_await work5;
    } catch (...) {
    }
    if (!self) co_return;
    if (!results) {
        setState(State::failed(kRecentResultsFailed));
        co_return;
    }
    if (changed)
        mergeRecentResults(*changed, std::move(*results));
    else
        setRecentResults(std::move(*results));
    bool ok = true;
    std::optional<Date> next;
    try {
        auto work6 = onWorker([outbox] { return outbox->nextAudioPurgeDates(); });
        next = co_await work6;
    } catch (...) {
        ok = false;
    }
    if (!self) co_return;
    if (!ok) {
        setState(State::failed(kRecentResultsFailed));
        co_return;
    }
    scheduleLocalExpiry(next);
}

// Only the entries of the changed jobs move and take new stamps; the others stay where they are.
void RecorderController::mergeRecentResults(const std::vector<Uuid>& changed, ResultList fresh) {
    const std::set<Uuid> ids(changed.begin(), changed.end());
    dropResults(recentResults_, recentResultStamps_, ids);
    for (DeliveredResult& result : fresh) {
        auto at = std::upper_bound(recentResults_.begin(), recentResults_.end(), result,
                                   [](const DeliveredResult& a, const DeliveredResult& b) { return deliveredBefore(a, b); });
        recentResultStamps_.insert(recentResultStamps_.begin() + (at - recentResults_.begin()), newListStamp());
        recentResults_.insert(at, std::move(result));
    }
    emit recentResultsChanged();
}

}  // namespace orvane
