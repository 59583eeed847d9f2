// The job state machine: moves between waiting, working and needing attention.
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "outbox/OutboxStore.h"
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

constexpr std::initializer_list<State> kWaitingStates = {State::waitingForNetwork, State::waitingForModel,
                                                        State::retryScheduled, State::actionRequired};

}  // namespace

void OutboxStore::updateJob(const Uuid& id, const std::function<void(OutboxJob&)>& change) {
    OutboxJob job = readJob(id);
    change(job);
    writeJob(job);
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
    updateJob(id, [&](OutboxJob& job) {
        requireNotIn(job, {State::delivered, State::canceled}, State::canceled);
        job.state = State::canceled;
        job.processingReason.reset();
        job.updatedAt = clock_->now();
    });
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
    if (isUnderWay(job.state)) {
        job.failureStage = job.state == State::cleaning ? std::optional(FailureStage::cleanup) : std::nullopt;
        job.state = State::waitingForNetwork;
        job.processingReason = Reason::queued;
        job.nextAttemptAt.reset();
    } else {
        job.state = State::actionRequired;
        job.failureStage = FailureStage::capture;
        job.processingReason.reset();
    }
    job.updatedAt = clock_->now();
    writeJob(job);
}

void OutboxStore::recoverInterruptedJobs(const std::set<Uuid>& startedHere) {
    Lock lock(mutex_);
    unrecovered_.clear();
    std::set<std::string> ours;
    for (const Uuid& id : startedHere) ours.insert(id.upperString());
    // Folder name -> swept.
    std::map<std::string, bool> unrecovered;
    for (std::string& name : sweepCrashLeftoversLocked())
        if (!ours.contains(name)) unrecovered.emplace(std::move(name), false);
    // Only a job under way or still recording was interrupted, and such a job is never a
    // finished one: the open records are all to look at. A folder left unswept is left as it
    // is, its record too.
    const auto interrupted = [&](const OutboxJob& job) {
        const std::string name = job.id.upperString();
        return wasInterrupted(job) && !ours.contains(name) && !unrecovered.contains(name);
    };
    for (OutboxJob& job : openJobsWhere(interrupted)) {
        try {
            recoverJobLocked(job);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "orvane: outbox job %s is left as it is at launch: %s\n", job.id.upperString().c_str(),
                         error.what());
            unrecovered.emplace(job.id.upperString(), true);
        }
    }
    // A record that cannot be read may be one a crash interrupted.
    for (const std::filesystem::path& entry : leftOutEntries_)
        if (!ours.contains(entry.filename().string())) unrecovered.emplace(entry.filename().string(), true);
    unrecovered_ = std::move(unrecovered);
}

void OutboxStore::finishRecoveryLocked() {
    for (auto left = unrecovered_.begin(); left != unrecovered_.end();) {
        auto& [name, swept] = *left;
        const auto known = listing_->folders.find(name);
        if (known == listing_->folders.end()) {
            left = unrecovered_.erase(left);
            continue;
        }
        if (!swept) {
            try {
                sweepJobFolderLocked(name);
                swept = true;
            } catch (const std::filesystem::filesystem_error&) {
                ++left;
                continue;
            }
        }
        ListedFolder& folder = known->second;
        refreshFolderLocked(folder, true);
        bool recovered = false;
        if (folder.job && outbox_files::holdsJob(folder.name, *folder.job)) {
            OutboxJob job = *folder.job;
            try {
                if (wasInterrupted(job)) recoverJobLocked(job);
                recovered = true;
            } catch (const std::exception&) {
                // tried again by the next listing
            }
        }
        left = recovered ? unrecovered_.erase(left) : std::next(left);
    }
}

}  // namespace orvane
