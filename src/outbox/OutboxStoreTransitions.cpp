// The job state machine: moves between waiting, working and needing attention.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/AtomicFile.h"
#include "common/UniqueFd.h"
#include "outbox/OutboxStore.h"
#include "outbox/OutboxStoreFiles.h"
#include "outbox/OutboxStoreListing.h"

namespace orvane {

using State = OutboxJob::State;
using FailureStage = OutboxJob::FailureStage;
using Reason = OutboxJob::ProcessingReason;

namespace {

bool isOneOf(State state, std::initializer_list<State> states) {
    for (State s : states)
        if (s == state) return true;
    return false;
}

bool isAuthorizationFailure(const OutboxJob& job) {
    return job.state == State::actionRequired && job.failureStage == FailureStage::authorization;
}

void requireState(const OutboxJob& job, std::initializer_list<State> allowed, State target) {
    if (!isOneOf(job.state, allowed)) throw OutboxStoreError::invalidTransition(job.state, target);
}

void requireNotIn(const OutboxJob& job, std::initializer_list<State> refused, State target) {
    if (isOneOf(job.state, refused)) throw OutboxStoreError::invalidTransition(job.state, target);
}

// The count only grows; at the top of its range it stays there instead of overflowing.
void countFailure(OutboxJob& job) {
    if (job.retryCount < std::numeric_limits<int64_t>::max()) ++job.retryCount;
}

Date plus(Date date, std::chrono::duration<double> delay) {
    return date + std::chrono::duration_cast<Date::duration>(delay);
}

bool isUnderWay(State state) { return state == State::uploading || state == State::transcribing || state == State::cleaning; }

// A job left so by a process that ended: under way, or still recording.
bool wasInterrupted(const OutboxJob& job) { return job.state == State::recording || isUnderWay(job.state); }

// Whether what a try of a left-out folder needs first opens as what it must be: the folder
// while the launch's sweep of it is still to come, else its record, a regular file. Whatever
// another hand put there instead (a FIFO, a link, a device) costs one call: nothing waits for
// a writer or follows a final link. No failure to report: most such folders stay unusable for
// a long time. Made as text, as thousands of paths cost more than the calls.
bool opensForTry(const std::filesystem::path& root, const std::string& name, bool swept) {
    std::string probe = root.native();
    probe.append("/").append(name);
    if (swept) probe.append("/").append(outbox_files::kJobFilename);
    const int kind = swept ? 0 : O_DIRECTORY;
    const UniqueFd fd(::open(probe.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | kind));
    struct stat info {};
    return fd.get() >= 0 && ::fstat(fd.get(), &info) == 0 && (swept ? S_ISREG(info.st_mode) : S_ISDIR(info.st_mode));
}

// Adds to what a left-out folder needed what it needs now.
void addNeeds(auto& had, const auto& needs) {
    had.swept = had.swept && needs.swept;
    had.recover = had.recover || needs.recover;
    had.failedTry = had.failedTry || needs.failedTry;
    had.stop = had.stop || needs.stop;
}

// What cancel writes.
void stopJob(OutboxJob& job, Date now) {
    job.state = State::canceled;
    job.processingReason.reset();
    job.updatedAt = now;
}

// Whether a stop can still be written on the job.
bool stoppable(const OutboxJob& job) { return job.state != State::delivered && job.state != State::canceled; }

// Whether the record of a job a pass let go cannot be found because its folder is away. A
// missing entry is reported as an error beside its status: the status alone tells.
bool folderAway(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::symlink_status(folder, error).type() == std::filesystem::file_type::not_found;
}

constexpr std::initializer_list<State> kWaitingStates = {State::waitingForNetwork, State::waitingForModel,
                                                        State::retryScheduled, State::actionRequired};

}  // namespace

OutboxStore::~OutboxStore() {
    // Nothing else holds the store any more. Only the stops: the rest of what a folder needs
    // the next launch's recovery does as well.
    try {
        Lock lock(mutex_);
        for (const auto& [name, needs] : remembered_) {
            if (!needs.stop) continue;
            Remembered stopOnly{.stop = true};
            tryFolderLocked(name, stopOnly);
        }
        // Those still to be written are kept in the root for the next launch, where they can be.
        retryKeptStopsLocked();
        for (const std::string& name : keptStops_.unsaved)
            std::fprintf(stderr, "orvane: the stop of %s is lost: nothing could be written that keeps it\n",
                         (rootURL_ / name).c_str());
    } catch (...) {
        // out of memory: the stops not written yet are lost with the process
    }
}

void OutboxStore::updateJob(const Uuid& id, const std::function<void(OutboxJob&)>& change) {
    OutboxJob job = readJob(id);
    change(job);
    writeJob(job);
    // Its record could be read and written: a folder left out meanwhile (unreadable for a
    // moment while its job was under way, say) is usable again. One the launch could not
    // sweep waits for its sweep, and a stop not written yet for the pass to let its job go.
    const auto remembered = remembered_.find(id.upperString());
    if (remembered != remembered_.end() && remembered->second.swept && !remembered->second.stop)
        forgetLocked(remembered);
}

void OutboxStore::markWaitingForNetwork(const Uuid& id, std::optional<double> durationSeconds,
                                        std::optional<FailureStage> failureStage,
                                        std::optional<Reason> processingReason) {
    Lock lock(mutex_);
    updateJob(id, [&](OutboxJob& job) {
        requireNotIn(job, {State::delivered}, State::waitingForNetwork);
        job.state = State::waitingForNetwork;
        job.failureStage = failureStage;
        job.processingReason = processingReason;
        job.nextAttemptAt.reset();
        if (durationSeconds && std::isfinite(*durationSeconds) && *durationSeconds >= 0)
            job.durationSeconds = durationSeconds;
        job.updatedAt = clock_->now();
    });
    // Queued by the person (a pass never waits for this reason): a stop of theirs not written
    // yet gives way to their later choice.
    if (processingReason == Reason::queued) endKeptStopLocked(id.upperString());
}

void OutboxStore::markWaitingForModel(const Uuid& id, std::optional<FailureStage> failureStage,
                                      std::optional<Reason> processingReason, Date now) {
    Lock lock(mutex_);
    updateJob(id, [&](OutboxJob& job) {
        requireState(job,
                     {State::waitingForNetwork, State::waitingForModel, State::retryScheduled, State::uploading,
                      State::transcribing, State::cleaning, State::actionRequired},
                     State::waitingForModel);
        job.state = State::waitingForModel;
        job.failureStage = failureStage;
        job.processingReason = processingReason;
        job.nextAttemptAt = now + modelWaitInterval;
        job.updatedAt = clock_->now();
    });
}

void OutboxStore::useAutomaticProcessing(const Uuid& id) {
    Lock lock(mutex_);
    updateJob(id, [&](OutboxJob& job) {
        auto reason = job.processingReason ? job.processingReason->named() : std::nullopt;
        bool qualifies = job.state == State::actionRequired && job.processingPrivacy == ProcessingPrivacy::onDeviceOnly &&
                         reason &&
                         (*reason == Reason::preservationFailed || *reason == Reason::onDeviceUnavailable ||
                          *reason == Reason::transcriptTooLong || *reason == Reason::unsupportedLocale);
        if (!qualifies) throw OutboxStoreError(OutboxStoreError::Code::invalidAutomaticProcessingOverride);
        job.state = State::retryScheduled;
        job.failureStage.reset();
        job.processingReason = Reason::queued;
        job.nextAttemptAt = clock_->now();
        job.processingPrivacy = ProcessingPrivacy::automatic;
        job.updatedAt = clock_->now();
    });
}

void OutboxStore::markUploading(const Uuid& id) {
    Lock lock(mutex_);
    updateJob(id, [&](OutboxJob& job) {
        requireState(job, kWaitingStates, State::uploading);
        job.state = State::uploading;
        job.failureStage.reset();
        job.processingReason.reset();
        job.nextAttemptAt.reset();
        job.updatedAt = clock_->now();
    });
}

void OutboxStore::markTranscribing(const Uuid& id) {
    Lock lock(mutex_);
    updateJob(id, [&](OutboxJob& job) {
        requireState(job, {State::uploading}, State::transcribing);
        job.state = State::transcribing;
        job.updatedAt = clock_->now();
    });
}

void OutboxStore::markTranscribingOnDevice(const Uuid& id) {
    Lock lock(mutex_);
    updateJob(id, [&](OutboxJob& job) {
        requireState(job, kWaitingStates, State::transcribing);
        job.state = State::transcribing;
        job.failureStage.reset();
        job.processingReason.reset();
        job.nextAttemptAt.reset();
        job.updatedAt = clock_->now();
    });
}

void OutboxStore::markActionRequired(const Uuid& id, std::optional<FailureStage> failureStage,
                                     std::optional<Reason> processingReason) {
    Lock lock(mutex_);
    updateJob(id, [&](OutboxJob& job) {
        requireNotIn(job, {State::delivered}, State::actionRequired);
        job.state = State::actionRequired;
        job.failureStage = failureStage;
        job.processingReason = processingReason;
        job.nextAttemptAt.reset();
        countFailure(job);
        job.updatedAt = clock_->now();
    });
}

void OutboxStore::markEmptyCapture(const Uuid& id, double durationSeconds) {
    Lock lock(mutex_);
    updateJob(id, [&](OutboxJob& job) {
        requireState(job, {State::recording}, State::actionRequired);
        job.state = State::actionRequired;
        job.failureStage = FailureStage::emptyCapture;
        job.processingReason.reset();
        job.nextAttemptAt.reset();
        countFailure(job);
        // Stored as measured; a non-finite value makes the write fail.
        job.durationSeconds = durationSeconds;
        job.updatedAt = clock_->now();
    });
}

void OutboxStore::scheduleRetry(const Uuid& id, std::optional<FailureStage> failureStage, Date now) {
    Lock lock(mutex_);
    updateJob(id, [&](OutboxJob& job) {
        requireNotIn(job, {State::delivered, State::canceled}, State::retryScheduled);
        job.state = State::retryScheduled;
        job.failureStage = failureStage;
        job.processingReason.reset();
        job.nextAttemptAt = plus(now, retryDelay(job.retryCount));
        countFailure(job);
        job.updatedAt = now;
    });
}

void OutboxStore::scheduleAuthorizationRetry(const Uuid& id, Date now) {
    Lock lock(mutex_);
    updateJob(id, [&](OutboxJob& job) {
        requireNotIn(job, {State::delivered, State::canceled}, State::retryScheduled);
        job.state = State::retryScheduled;
        job.failureStage = FailureStage::authorization;
        job.processingReason = Reason::authorizationRefreshing;
        job.nextAttemptAt = now;
        countFailure(job);
        job.updatedAt = now;
    });
}

void OutboxStore::cancel(const Uuid& id) {
    Lock lock(mutex_);
    try {
        updateJob(id, [&](OutboxJob& job) {
            requireNotIn(job, {State::delivered, State::canceled}, State::canceled);
            stopJob(job, clock_->now());
        });
    } catch (const OutboxStoreError&) {
        throw;  // refused: nothing to keep
    } catch (...) {
        // Not written: the person's stop stands all the same, and is written once it can be,
        // by this run or a later one.
        keepLocked(id.upperString(), {.stop = true});
        keepStopLocked(id.upperString());
        throw;
    }
    // Written now: a stop kept from before is done.
    endKeptStopLocked(id.upperString());
}

// Bulk operations.

void OutboxStore::requeueAuthorizationFailures() {
    Lock lock(mutex_);
    for (OutboxJob& job : openJobsWhere(isAuthorizationFailure)) {
        job.state = State::waitingForNetwork;
        job.processingReason = Reason::queued;
        job.nextAttemptAt.reset();
        job.updatedAt = clock_->now();
        writeJob(job);
    }
}

void OutboxStore::scheduleAuthorizationRefresh() {
    Lock lock(mutex_);
    for (OutboxJob& job : openJobsWhere(isAuthorizationFailure)) {
        Date now = clock_->now();
        job.state = State::retryScheduled;
        job.processingReason = Reason::authorizationRefreshing;
        job.nextAttemptAt = now;
        job.updatedAt = now;
        writeJob(job);
    }
}

void OutboxStore::recoverJobLocked(OutboxJob& job) {
    settleLocked(job, {.recover = true});
    writeJob(job);
}

bool OutboxStore::settleLocked(OutboxJob& job, const Remembered& needs) const {
    const Date now = clock_->now();
    if (needs.stop && stoppable(job)) {
        stopJob(job, now);
        return true;
    }
    if (!needs.recover || !wasInterrupted(job)) return false;
    if (isUnderWay(job.state)) {
        job.failureStage = job.state == State::cleaning ? std::optional(FailureStage::cleanup) : std::nullopt;
        if (needs.failedTry) {
            // As a retry: the try that could not be written counts, and the next waits for it.
            job.state = State::retryScheduled;
            job.processingReason.reset();
            job.nextAttemptAt = plus(now, retryDelay(job.retryCount));
            countFailure(job);
        } else {
            job.state = State::waitingForNetwork;
            job.processingReason = Reason::queued;
            job.nextAttemptAt.reset();
        }
    } else {
        job.state = State::actionRequired;
        job.failureStage = FailureStage::capture;
        job.processingReason.reset();
    }
    job.updatedAt = now;
    return true;
}

bool OutboxStore::takeUpInterrupted(const Uuid& id, Interruption how) noexcept {
    Remembered owed{.recover = true, .failedTry = how == Interruption::failedTry};
    try {
        Lock lock(mutex_);
        const std::string name = id.upperString();
        auto remembered = remembered_.find(name);
        // One listed with only its clean-up left is taken up as any listed job, and stays named
        // for its clean-up: a failed try of it costs its own record, not a try of its folder
        // that would leave it out of the listings until one lists it again.
        if (remembered != remembered_.end() && remembered->second.listed) remembered = remembered_.end();
        if (remembered != remembered_.end()) {
            // A folder the launch has still to sweep is left to the try that sweeps it.
            if (!remembered->second.swept) {
                rememberLocked(name, owed);
                if (owed.failedTry) holdBackLocked(name);
                return true;
            }
            owed.stop = remembered->second.stop;
        }
        try {
            OutboxJob job = readJob(id);
            const bool write = settleLocked(job, owed);
            if (write) writeJob(job);
            // Not under way: the try failed before it could write that it began, and nothing
            // of it could be written since.
            else if (owed.failedTry) holdBackLocked(name);
            if (remembered != remembered_.end()) forgetLocked(remembered);
            // Written canceled, or finished meanwhile: the stop is done.
            if (owed.stop) dropKeptStopLocked(name);
            return write || remembered != remembered_.end();
        } catch (const OutboxStoreError&) {
            return false;  // its folder holds another job: not this one's to change
        } catch (const std::exception&) {
            // Away (moved out, or deleted): owed to the folder should it come back.
            if (folderAway(jobDirectory(id))) {
                oweLocked(name, owed);
                return false;
            }
            keepLocked(name, owed);
            return true;
        }
    } catch (...) {
        // Out of memory: the record is recovered at the next launch.
        return false;
    }
}

void OutboxStore::recoverInterruptedJobs(const std::set<Uuid>& startedHere) {
    Lock lock(mutex_);
    std::set<std::string> ours;
    for (const Uuid& id : startedHere) ours.insert(id.upperString());
    const std::vector<std::string> unswept = sweepCrashLeftoversLocked();
    // Known to the listing before they are remembered. A folder left unswept is left as it
    // is, its record too.
    refreshRootLocked();
    for (const std::string& name : unswept)
        if (!ours.contains(name)) rememberLocked(name, {.swept = false, .recover = true});
    // Only a job under way or still recording was interrupted, and such a job is never a
    // finished one: the open records are all to look at.
    const auto interrupted = [&](const OutboxJob& job) {
        return wasInterrupted(job) && !ours.contains(job.id.upperString());
    };
    for (OutboxJob& job : openJobsWhere(interrupted)) {
        try {
            recoverJobLocked(job);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "orvane: outbox job %s is left as it is at launch: %s\n", job.id.upperString().c_str(),
                         error.what());
            rememberLocked(job.id.upperString(), {.recover = true});
        }
    }
    // A record that cannot be read may be one a crash interrupted.
    for (auto& [name, needs] : remembered_)
        if (!ours.contains(name)) needs.recover = true;
}

void OutboxStore::rememberLocked(const std::string& name, const Remembered& needs) {
    const auto known = listing_->folders.find(name);
    if (known == listing_->folders.end()) return;
    const auto [entry, added] = remembered_.try_emplace(name, needs);
    Remembered& had = entry->second;
    if (!added) addNeeds(had, needs);
    // Whatever it was listed with, it is left out now.
    if (added || had.listed) rememberedPaths_.reset();
    had.listed = false;
    known->second.remembered = true;
    classifyLocked(known->second);
}

bool OutboxStore::retryUnreadableEntries() {
    // Which folders open at all is asked outside the lock, a call each: a dictation's store
    // calls need not wait for thousands of them. Nothing is read or written here.
    std::vector<std::pair<std::string, bool>> left;
    bool changed = false;
    {
        Lock lock(mutex_);
        const size_t before = remembered_.size();
        refreshRootLocked();
        changed = remembered_.size() < before;
        left.reserve(remembered_.size());
        for (const auto& [name, needs] : remembered_) left.emplace_back(name, needs.swept);
    }
    std::erase_if(left, [&](const auto& folder) { return !opensForTry(rootURL_, folder.first, folder.second); });
    Lock lock(mutex_);
    for (auto leftover = leftovers_.begin(); leftover != leftovers_.end();) {
        std::optional<std::string> obstacle = removeLeftoverLocked(leftover->first);
        if (obstacle && *obstacle == leftover->second) {
            ++leftover;
            continue;
        }
        if (obstacle)
            (leftover++)->second = std::move(*obstacle);
        else
            leftover = leftovers_.erase(leftover);
        rememberedPaths_.reset();
        changed = true;
    }
    // A finished job the expiry could not remove, gone by other hands, is named no more.
    for (auto overdue = overdue_.begin(); overdue != overdue_.end();) {
        std::error_code error;
        const std::filesystem::file_type type = std::filesystem::symlink_status(rootURL_ / overdue->first, error).type();
        if (type != std::filesystem::file_type::not_found && (error || type == std::filesystem::file_type::directory)) {
            ++overdue;
            continue;
        }
        overdue = overdue_.erase(overdue);
        rememberedPaths_.reset();
        changed = true;
    }
    for (const auto& [name, swept] : left) {
        const auto entry = remembered_.find(name);
        if (entry == remembered_.end()) continue;
        switch (tryFolderLocked(name, entry->second)) {
            case Tried::unchanged: continue;
            case Tried::listed: break;
            case Tried::usable: forgetLocked(entry); break;
        }
        changed = true;
    }
    // After the folders: a stop written there needs keeping no more.
    return retryKeptStopsLocked() || changed;
}

void OutboxStore::keepLocked(const std::string& name, Remembered needs) {
    // A folder made since the listing last read the root is met now.
    if (!listing_->folders.contains(name) && !folderAway(rootURL_ / name)) {
        try {
            refreshRootLocked();
        } catch (const std::exception&) {
            // the next listing that can read the root finds it
        }
    }
    if (listing_->folders.contains(name))
        rememberLocked(name, needs);
    else
        oweLocked(name, needs);
}

void OutboxStore::oweLocked(const std::string& name, const Remembered& needs) {
    const auto [entry, added] = owed_.try_emplace(name, needs);
    if (!added) addNeeds(entry->second, needs);
    // Looked for from now on.
    if (added) rememberedPaths_.reset();
}

void OutboxStore::holdBackLocked(const std::string& name) {
    HeldBack& held = heldBack_[name];
    held.since = clock_->now();
    if (held.tries < std::numeric_limits<int64_t>::max()) ++held.tries;
}

void OutboxStore::showHeldBackLocked(OutboxJob& job) const {
    const auto held = heldBack_.find(job.id.upperString());
    // Only a job a pass would take is held back: one stopped or set aside meanwhile by hand is
    // shown as it is.
    if (held == heldBack_.end() || !isOneOf(job.state, {State::waitingForNetwork, State::waitingForModel,
                                                        State::retryScheduled}))
        return;
    // As settleLocked writes a failed try, once for each.
    const int64_t before = job.retryCount;
    job.retryCount = before > std::numeric_limits<int64_t>::max() - held->second.tries
                         ? std::numeric_limits<int64_t>::max()
                         : before + held->second.tries;
    job.state = State::retryScheduled;
    job.processingReason.reset();
    job.nextAttemptAt = plus(held->second.since, retryDelay(job.retryCount - 1));
}

void OutboxStore::folderGoneLocked(const std::string& name) {
    heldBack_.erase(name);
    const auto entry = remembered_.find(name);
    if (entry == remembered_.end()) return;
    if (entry->second.stop || entry->second.recover) oweLocked(name, entry->second);
    remembered_.erase(entry);
    rememberedPaths_.reset();
}

void OutboxStore::folderBackLocked(const std::string& name) {
    const auto owed = owed_.find(name);
    if (owed == owed_.end()) return;
    const Remembered needs = owed->second;
    owed_.erase(owed);
    rememberedPaths_.reset();
    rememberLocked(name, needs);
}

void OutboxStore::listKeptStopsLocked(std::vector<ListedFolder*>& jobs) {
    for (const auto& [name, needs] : remembered_) {
        // Also while the launch could not sweep its folder: a record that reads is shown.
        if (!needs.stop) continue;
        const auto known = listing_->folders.find(name);
        if (known == listing_->folders.end()) continue;
        ListedFolder& folder = known->second;
        refreshFolderLocked(folder, true);
        // What is held is not the record on disk: read again at the next listing.
        folder.stamp.reset();
        if (!folder.job || !outbox_files::holdsJob(folder.name, *folder.job)) continue;
        if (stoppable(*folder.job)) stopJob(*folder.job, folder.job->updatedAt);
        jobs.push_back(&folder);
    }
}

OutboxStore::RememberedFolders::iterator OutboxStore::forgetLocked(RememberedFolders::iterator entry) {
    const auto known = listing_->folders.find(entry->first);
    if (known != listing_->folders.end()) {
        known->second.remembered = false;
        classifyLocked(known->second);
    }
    rememberedPaths_.reset();
    return remembered_.erase(entry);
}

void OutboxStore::tryRememberedLocked(size_t count) {
    // Only folders left out: one listed with only its clean-up left gains nothing from a
    // listing's try, and is tried with the others by retryUnreadableEntries.
    size_t looked = 0;
    const size_t all = remembered_.size();
    auto entry = remembered_.upper_bound(triedLast_);
    for (; count > 0 && looked < all && !remembered_.empty(); ++looked) {
        if (entry == remembered_.end()) entry = remembered_.begin();
        if (entry->second.listed) {
            ++entry;
            continue;
        }
        --count;
        triedLast_ = entry->first;
        if (tryFolderLocked(entry->first, entry->second) != Tried::usable)
            ++entry;
        else
            entry = forgetLocked(entry);
    }
}

OutboxStore::Tried OutboxStore::tryFolderLocked(const std::string& name, Remembered& needs) {
    const auto known = listing_->folders.find(name);
    if (known == listing_->folders.end()) return Tried::usable;  // gone
    if (!opensForTry(rootURL_, name, needs.swept)) return Tried::unchanged;
    // Opened once, the folder itself and never a link: whatever is put in its place meanwhile
    // (a link to a copy elsewhere, by another process of the same user) is neither read nor
    // written, so nothing outside the outbox is ever changed from here.
    const UniqueFd root(::open(rootURL_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return Tried::unchanged;
    const UniqueFd folder(::openat(root.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return Tried::unchanged;
    openedForTry(name);
    ListedFolder& listed = known->second;
    try {
        if (!needs.swept) {
            std::optional<std::string> obstacle = sweepJobFolderLocked(folder.get(), name);
            if (!obstacle) {
                needs.swept = true;
                if (needs.listed) return Tried::usable;
            } else if (*obstacle != needs.obstacle) {
                needs.obstacle = std::move(*obstacle);
                if (needs.listed) rememberedPaths_.reset();
            }
            // A job listed meanwhile goes on as it is; only its clean-up was tried.
            if (needs.listed) return Tried::unchanged;
        }
        OutboxJob job = OutboxJob::decodeJson(
            readFileAt(folder.get(), outbox_files::kJobFilename, rootURL_ / name / outbox_files::kJobFilename));
        if (!outbox_files::holdsJob(name, job)) return Tried::unchanged;
        // The record as it is now says what was interrupted: a job stopped or finished
        // meanwhile is left as it is.
        if (settleLocked(job, needs)) writeJobAt(folder.get(), job);
        // Written canceled, or finished meanwhile: the stop is done.
        if (needs.stop) dropKeptStopLocked(name);
        // The next listing reads it again, as it reads every changed record.
        listed.job = std::make_unique<OutboxJob>(std::move(job));
        listed.stamp.reset();
        listed.texts.reset();
    } catch (const std::exception&) {
        return Tried::unchanged;
    }
    if (needs.swept) return Tried::usable;
    // A record that reads and writes and is not interrupted needs no clean-up to be sent: the
    // job is listed, and the folder stays named while its clean-up cannot be done.
    needs.recover = false;
    needs.failedTry = false;
    needs.stop = false;
    needs.listed = true;
    listed.remembered = false;
    classifyLocked(listed);
    rememberedPaths_.reset();
    return Tried::listed;
}

}  // namespace orvane
