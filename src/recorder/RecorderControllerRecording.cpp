// The press, the start road (disclosure, microphone permission, the job and the recorder),
// and the four ends of a recording: stop, finish before quitting, discard and interruption.

#include "recorder/RecorderController.h"

#include <QCoroSignal>

#include <memory>

#include "outbox/OutboxStoreError.h"
#include "pipeline/routing/PipelineRoutingPolicy.h"

namespace orvane {

namespace {

const char* const kPermissionUnfinished =
    "Microphone permission did not finish. No recording was started. Open Microphone Settings, allow orvane, then "
    "record again.";
const char* const kStorageTooLow = "Storage is too low to start safely. Free some space, then record again.";
const char* const kStartFailed = "Recording could not start. Any outbox entry remains safe on this computer.";
// Shown when the recorder refused to start but its job could still be marked as needing action. If
// that marking fails too, or no job could be prepared, the user gets kStartFailed, or
// kStorageTooLow when space was the reason.
const char* const kStartFailedEntryNeedsAttention = "Recording could not start. Its protected outbox entry needs attention.";
const char* const kStopWithoutRecording = "Recording state was interrupted. The outbox will recover on next launch.";
const char* const kNothingRecorded = "Nothing was recorded. The audio file is safe in Activity\u2014play it or delete it.";
const char* const kEntryNeedsAttention = "Your audio is on this computer, but its outbox entry needs attention.";
const char* const kDiscardFailed =
    "The recording stopped, but could not be discarded. Its audio remains safe in Activity.";
const char* const kInterrupted = "Recording was interrupted. Your partial audio is safe on this computer.";

}  // namespace

// One press either starts or stops, decided by the phase, which runs idle, starting, recording,
// stopping and back to idle. The phase is changed before each co_await, so a second press that
// arrives while a start or stop is suspended meets one of the first two cases and is dropped.
QCoro::Task<> RecorderController::toggleRecording(bool reduce, bool incognito) {
    OwnerGuard self(this);
    switch (recordingInteractionPhase_) {
        case RecordingInteractionPhase::starting:
        case RecordingInteractionPhase::stopping: co_return;
        case RecordingInteractionPhase::recording:
            if (!activeRecorder_) co_return;
            setRecordingInteractionPhase(RecordingInteractionPhase::stopping);
            co_await stopRecording(true);
            if (!self) co_return;
            setRecordingInteractionPhase(RecordingInteractionPhase::idle);
            co_return;
        case RecordingInteractionPhase::idle: break;
    }
    // Nothing new is recorded into an outbox that is being deleted, or will be.
    if (isDeletingEverything_ || accountDeletionPending_) co_return;
    // A new recording withdraws the consent that finishRecordingBeforeQuit noted for an earlier
    // one.
    quitConfirmationAccepted_ = false;
    if (incognito) setIncognitoNext(true);
    setRecordingInteractionPhase(RecordingInteractionPhase::starting);
    co_await startRecording(reduce);
    if (!self) co_return;
    // startRecording returns nothing, so the live recorder tells how it ended: present means
    // recording; a refused permission, the disclosure or a failure leaves it empty and the phase
    // goes back to idle. The signal must come after this line, because finishRecordingBeforeQuit
    // wakes on it and tests the phase again.
    setRecordingInteractionPhase(activeRecorder_ ? RecordingInteractionPhase::recording : RecordingInteractionPhase::idle);
    emit recordingStartEnded();
}

// The one-time incognito choice has a meaning only while recordings are normally saved. With any
// other retention a request to turn it on leaves it off, and beginRecording then uses retention_
// as it is.
void RecorderController::setIncognitoNext(bool on) {
    if (retention_ == OutboxJob::Retention::saved) {
        setIncognitoNextValue(on);
        if (on) performHaptic(HapticPattern::levelChange);
    } else {
        setIncognitoNextValue(false);
    }
}

QCoro::Task<> RecorderController::startRecording(bool reduce) {
    OwnerGuard self(this);
    // A setting that was never stored counts as not accepted. The first press therefore only shows
    // the disclosure and returns; a second press, made while the state is still
    // permissionRequired, stores the acceptance and goes on to the microphone check.
    if (!platform_.defaults->boolValue(settings_keys::processingDisclosure).value_or(false)) {
        if (!state_.is(State::Case::permissionRequired)) {
            setState(State::permissionRequired());
            co_return;
        }
        // The disclosure is on screen and the user pressed record again: that accepts it.
        platform_.defaults->setBool(settings_keys::processingDisclosure, true);
    }
    switch (platform_.microphone->state()) {
        case MicrophonePermissionState::granted: co_await beginRecording(reduce); co_return;
        case MicrophonePermissionState::undetermined: {
            setState(State::permissionRequired());
            bool granted = co_await requestMicrophonePermission();
            if (!self) co_return;
            if (granted) {
                co_await beginRecording(reduce);
                co_return;
            }
            // A false answer has two sources, a refusal or the time limit, and the permission read
            // again tells them apart. Granted or undetermined means the prompt was not answered in
            // time: a user who allows access after the limit gets kPermissionUnfinished and has to
            // press record again. Denied is a real refusal.
            MicrophonePermissionState now = platform_.microphone->state();
            if (now == MicrophonePermissionState::granted || now == MicrophonePermissionState::undetermined) {
                setFailedPrivacySettingsDestination(PrivacySettingsDestination::microphone);
                setState(State::failed(kPermissionUnfinished));
            } else {
                setState(State::permissionDenied());
            }
            co_return;
        }
        case MicrophonePermissionState::denied: setState(State::permissionDenied()); co_return;
    }
}

// The system prompt raced against a limit: an answer after the limit no longer starts a
// recording. The prompt cannot be withdrawn, so the race still ends only once it is answered.
struct PermissionRace {
    // The outcome, set once by whichever side comes first. An answer of true followed by the end
    // of the timeout stays true; a timeout followed by an answer of true stays false.
    std::optional<bool> first;
    bool answered = false;
    bool timeoutEnded = false;
    CancellationSource timeout;
    // The suspended requestMicrophonePermission, empty until it really waits. There is no lock
    // here, so answer and endTimeout must run on the same thread as the waiting coroutine.
    std::coroutine_handle<> waiter;

    void answer(bool granted) {
        if (answered) return;
        answered = true;
        if (!first) first = granted;
        // Ends the sleep early so that the waiter need not sit out the whole limit. `answered` and
        // `first` are set before this, so they already hold should the cancelled sleep call
        // endTimeout from inside this call.
        timeout.cancel();
        resumeWhenBothEnded();
    }
    void endTimeout() {
        if (!first) first = false;
        timeoutEnded = true;
        resumeWhenBothEnded();
    }
    void resumeWhenBothEnded() {
        // The handle is taken out before it is resumed. When cancel leads straight into
        // endTimeout, both callers get here with both flags set, and the second must find no
        // handle, since resuming a coroutine twice is undefined behaviour.
        if (answered && timeoutEnded && waiter) std::exchange(waiter, nullptr).resume();
    }
};

namespace {

// Awaits the end of both sides of the race. It holds a plain pointer, so the awaiting coroutine
// must keep the race alive; requestMicrophonePermission does so with the shared pointer in its own
// frame.
struct BothEnded {
    PermissionRace* race;
    // Without this test a race that ended before the await would hang: nobody would be left to
    // resume the stored handle.
    bool await_ready() const noexcept { return race->answered && race->timeoutEnded; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiter = handle; }
    void await_resume() const noexcept {}
};

QCoro::Task<> permissionTimeout(std::shared_ptr<PermissionRace> race, Scheduler* scheduler) {
    const CancellationToken token = race->timeout.token();
    // The result of the sleep is ignored on purpose: run out or cancelled, it must report its end,
    // because the waiter needs both sides. endTimeout changes the outcome only if no answer has
    // come.
    co_await scheduler->sleepFor(RecorderController::kPermissionTimeout, token);
    race->endTimeout();
}

}  // namespace

QCoro::Task<bool> RecorderController::requestMicrophonePermission() {
    auto race = std::make_shared<PermissionRace>();
    std::function<void(bool)> completion = [race](bool granted) { race->answer(granted); };
    platform_.microphone->request(std::move(completion));
    // The task is not awaited. A QCoro task starts running at the call and goes on by itself, and
    // its own shared pointer keeps the race alive. An answer given during request above is already
    // recorded by now, with no waiter to resume yet.
    permissionTimeout(race, platform_.scheduler);
    co_await BothEnded{race.get()};
    co_return race->first.value_or(false);
}

// Prepares a job on disk, makes a recorder for its audio file and starts it, in that order, so
// that audio never exists without a job that names it. The members that mark a recording as live
// are filled in last; every earlier failure ends in `fail`.
QCoro::Task<> RecorderController::beginRecording(bool reduce) {
    OwnerGuard self(this);
    std::optional<Uuid> createdJob;
    // The one-time choice wins over the standing retention. It is cleared further down, once the
    // job exists, so a preparation that fails leaves it on for the next attempt.
    const OutboxJob::Retention retention = incognitoNext_ ? OutboxJob::Retention::incognito : retention_;
    const OutboxJob::RequestedOutput requestedOutput =
        reduce ? OutboxJob::RequestedOutput::reduce : OutboxJob::RequestedOutput::clean;
    const ProcessingPrivacy privacy = processingPrivacy_;
    const std::string locale = platform_.localeIdentifier ? platform_.localeIdentifier() : std::string();
    const PipelineRoutingPolicy policy = PipelineRoutingPolicy::forNewJob(platform_.applicationSupportDirectory);

    // Every failure of the start clears the same things; `refresh` says whether the outbox
    // list is reloaded afterwards.
    auto fail = [this, self, &createdJob](const char* sentence, bool markJob, bool refresh) -> QCoro::Task<> {
        // Marking needs activeJobID_, which is set only after the preparation, so a failed
        // preparation passes false. `createdJob` is captured by reference, which holds because
        // each caller awaits this coroutine within the frame that owns the variable.
        if (markJob && activeJobID_) {
            Uuid id = *activeJobID_;
            auto outbox = services_.outbox;
            try {
                auto work1 = onWorker([outbox, id] {
                    outbox->markActionRequired(id, OutboxJob::FailureStage::capture, std::nullopt);
                });
                co_await work1;
            } catch (...) {
            }
            if (!self) co_return;
            automaticDeliveryJobIDs_.erase(id);
        }
        if (createdJob) automaticDeliveryJobIDs_.erase(*createdJob);
        activeJobID_.reset();
        setActiveRequestedOutput(std::nullopt);
        setRecordingRetention(std::nullopt);
        setActiveDeliveryTargetName(std::nullopt);
        setState(State::failed(sentence));
        if (refresh) co_await refreshOutbox();
    };

    PreparedRecording prepared;
    std::exception_ptr prepareError;
    auto outbox = services_.outbox;
    try {
        auto work2 = onWorker([outbox, retention, requestedOutput, privacy, locale, policy] {
            return outbox->prepareRecording(retention, requestedOutput, privacy, locale, policy);
        });
        prepared = co_await work2;
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the error is kept and examined
        // after it. The flags `marked`, `queued` and `removed` in this file serve the same need.
        prepareError = std::current_exception();
    }
    if (!self) co_return;
    if (prepareError) {
        bool tooLow = false;
        try {
            std::rethrow_exception(prepareError);
        } catch (const OutboxStoreError& error) {
            tooLow = error.code() == OutboxStoreError::Code::insufficientStorage;
        } catch (...) {
        }
        co_await fail(tooLow ? kStorageTooLow : kStartFailed, false, true);
        co_return;
    }

    createdJob = prepared.job.id;
    setRecordingRetention(prepared.job.retention);
    if (incognitoNext_) setIncognitoNextValue(false);
    // Set before the recorder is made, so that `fail` can find the job and mark it if making or
    // starting the recorder goes wrong.
    activeJobID_ = prepared.job.id;
    setActiveRequestedOutput(prepared.job.requestedOutput);

    std::unique_ptr<AudioRecorder> recorder;
    try {
        // The callback holds the guard rather than a bare pointer, so a report that arrives after
        // the controller is gone does nothing. An exception from here and an empty recorder are
        // treated alike below.
        recorder = platform_.recorders->makeRecorder(
            prepared.audioURL, AudioRecorderSettings{},
            [self](const AudioRecorderFinishReport& report) {
                if (self) self->recorderDidFinish(report);
            });
    } catch (...) {
    }
    if (!recorder) {
        co_await fail(kStartFailed, true, true);
        co_return;
    }
    if (!recorder->record()) {
        recorder.reset();
        Uuid id = prepared.job.id;
        bool marked = true;
        try {
            auto work3 = onWorker([outbox, id] {
                outbox->markActionRequired(id, OutboxJob::FailureStage::capture, std::nullopt);
            });
            co_await work3;
        } catch (...) {
            marked = false;
        }
        if (!self) co_return;
        if (marked) {
            automaticDeliveryJobIDs_.erase(id);
            co_await fail(kStartFailedEntryNeedsAttention, false, false);
        } else {
            co_await fail(kStartFailed, true, true);  // the second marking's failure is dropped
        }
        co_return;
    }

    // From here to the end nothing is awaited, so the recorder, the phase and the state change
    // together as far as other coroutines on this thread can see. activeRecorder_ is filled only
    // now, after record() succeeded, because other methods take its presence to mean that audio is
    // being captured.
    activeRecorder_ = std::move(recorder);
    automaticDeliveryJobIDs_.insert(prepared.job.id);
    // The person dictates again, perhaps somewhere else: earlier results are no longer theirs
    // to paste where the focus cannot be told.
    setAsideIndistinctDeliveryTargets(std::nullopt);
    setPriorResultNotice(std::nullopt);
    setElapsedTime(0);
    // sampleMeter raises this notice once per recording and tests it first, so it has to be
    // lowered for each new one.
    setLongSessionNotice(false);
    setLevels(restingLevels());
    scheduleMeterTimer();
    setRecordingInteractionPhase(RecordingInteractionPhase::recording);
    setState(State::recording());
    performHaptic(HapticPattern::levelChange);
    announce("Recording started.");
}

// Ends the recorder, then writes the outcome to the job: an empty capture, or audio queued for
// processing. `announceStop` decides more than the spoken message: with false, as before quitting,
// no processing pass is started and the job stays queued in the outbox.
QCoro::Task<> RecorderController::stopRecording(bool announceStop) {
    OwnerGuard self(this);
    if (!activeRecorder_ || !activeJobID_) {
        setState(State::failed(kStopWithoutRecording));
        co_return;
    }
    // Read before stop() and before the recorder is released; it chooses the branch below and is
    // stored with the job.
    const double duration = activeRecorder_->currentTime();
    activeRecorder_->stop();
    resetMeter();
    const Uuid id = *activeJobID_;
    rememberDeliveryTarget(id);
    // The live members are cleared before the first co_await. A discard or an unexpected-stop
    // report that runs while the worker writes then finds no active recording and returns, so the
    // job gets one ending.
    activeRecorder_.reset();
    activeJobID_.reset();
    setActiveRequestedOutput(std::nullopt);
    setRecordingRetention(std::nullopt);

    auto outbox = services_.outbox;
    if (duration < kEmptyCaptureSeconds) {
        bool marked = true;
        try {
            auto work4 = onWorker([outbox, id, duration] { outbox->markEmptyCapture(id, duration); });
            co_await work4;
        } catch (...) {
            marked = false;
        }
        if (!self) co_return;
        if (marked) {
            automaticDeliveryJobIDs_.erase(id);
            setState(State::failed(kNothingRecorded));
            announce("Nothing was recorded. Audio remains safe in Activity.");
        } else {
            // The same write is kept for retryRecordUpdates, with the id and duration captured by
            // value because this frame will be gone by then.
            keepRecordUpdate(id, [id, duration](RecorderOutbox& o) { o.markEmptyCapture(id, duration); });
            setState(State::failed(kEntryNeedsAttention));
        }
        co_await refreshOutbox();
        co_return;
    }

    bool queued = true;
    try {
        auto work5 = onWorker([outbox, id, duration] {
            outbox->markWaitingForNetwork(id, duration, std::nullopt, OutboxJob::ProcessingReason::queued);
        });
        co_await work5;
    } catch (...) {
        queued = false;
    }
    if (!self) co_return;
    if (!queued) {
        keepRecordUpdate(id, [id, duration](RecorderOutbox& o) {
            o.markWaitingForNetwork(id, duration, std::nullopt, OutboxJob::ProcessingReason::queued);
        });
        setState(State::failed(kEntryNeedsAttention));
        co_await refreshOutbox();
        co_return;
    }
    setState(State::safeOnMac());
    performHaptic(HapticPattern::levelChange);
    if (announceStop) {
        announce("Recording stopped. Audio is safe. Processing started.");
        // The pass runs beside the refresh below instead of holding it up. The guard is a
        // parameter and not a capture: parameters are copied into the coroutine's frame, while the
        // captures of this temporary lambda would be destroyed at the end of the statement, with
        // the pass still suspended.
        [](OwnerGuard<RecorderController> controller) -> QCoro::Task<> {
            if (controller) co_await controller->runProcessingPass();
        }(self);
    }
    co_await refreshOutbox();
}

QCoro::Task<> RecorderController::finishRecordingBeforeQuit() {
    OwnerGuard self(this);
    quitConfirmationAccepted_ = true;
    // A start under way may already have put its job on disk, saying "recording": it is let
    // end, and what it started is secured below, so the job is not left behind like that.
    while (self && recordingInteractionPhase_ == RecordingInteractionPhase::starting)
        co_await qCoro(this, &RecorderController::recordingStartEnded);
    // The loop also ends when the controller is gone, so this has to be tested before any member
    // is read.
    if (!self) co_return;
    // The live recorder counts, whatever `state` shows meanwhile (a list refresh or a failure
    // may have replaced it): the quit guard counts it the same way.
    if (!activeRecorder_) co_return;
    setRecordingInteractionPhase(RecordingInteractionPhase::stopping);
    co_await stopRecording(false);
    if (!self) co_return;
    setRecordingInteractionPhase(RecordingInteractionPhase::idle);
}

// Stops the recording and deletes its job folder. A removal that leaves remains behind counts as
// removed; with any other failure the job is kept and marked as needing action. The outbox is
// listed again either way, which is also what gets remains named.
QCoro::Task<> RecorderController::discardRecording() {
    OwnerGuard self(this);
    if (!activeRecorder_ || !activeJobID_) co_return;
    activeRecorder_->stop();
    resetMeter();
    const Uuid id = *activeJobID_;
    activeRecorder_.reset();
    activeJobID_.reset();
    automaticDeliveryJobIDs_.erase(id);
    setActiveRequestedOutput(std::nullopt);
    setRecordingRetention(std::nullopt);
    setActiveDeliveryTargetName(std::nullopt);
    setRecordingInteractionPhase(RecordingInteractionPhase::idle);

    auto outbox = services_.outbox;
    bool removed = true;
    try {
        auto work6 = onWorker([outbox, id] {
            try {
                outbox->removeJobDirectory(id);
            } catch (const OutboxStoreError& error) {
                // Gone all the same: what is left of it is named on the card.
                if (error.code() != OutboxStoreError::Code::removalUnfinished) throw;
            }
        });
        co_await work6;
    } catch (...) {
        removed = false;
    }
    if (!self) co_return;
    if (removed) {
        setState(State::idle());
        performHaptic(HapticPattern::alignment);
    } else {
        // The job is still on disk, so it is marked in place of being left as a running recording.
        // A failure of this marking is dropped; the user sees kDiscardFailed in both cases.
        try {
            auto work7 = onWorker([outbox, id] {
                outbox->markActionRequired(id, OutboxJob::FailureStage::capture, std::nullopt);
            });
            co_await work7;
        } catch (...) {
        }
        if (!self) co_return;
        setState(State::failed(kDiscardFailed));
    }
    co_await refreshOutbox();
}

// Finish reports arrive on the main thread. Only an unsuccessful end of the recorder that is
// running now counts: a late report of an earlier recorder must not end a newer recording.
void RecorderController::recorderDidFinish(const AudioRecorderFinishReport& report) {
    if (report.successfully) return;
    // Not awaited, as this callback cannot suspend; the task runs on by itself and guards against
    // the controller's end.
    recorderDidStopUnexpectedly(report.recorder);
}

QCoro::Task<> RecorderController::recorderDidStopUnexpectedly(AudioRecorderId recorder) {
    OwnerGuard self(this);
    // For example, if recorder A fails late while recorder B is running, the ids differ and B goes
    // on untouched.
    if (!activeJobID_ || !activeRecorder_ || activeRecorder_->id() != recorder) co_return;
    const Uuid id = *activeJobID_;
    auto outbox = services_.outbox;
    // Unlike stopRecording, this leaves the live members in place while the worker writes, so a
    // stop or discard can still act in the meantime. That is why the job id is compared again
    // after the await; an empty activeJobID_ also counts as different.
    bool marked = true;
    try {
        auto work8 = onWorker([outbox, id] {
            outbox->markActionRequired(id, OutboxJob::FailureStage::capture, std::nullopt);
        });
        co_await work8;
    } catch (...) {
        marked = false;
    }
    if (!self) co_return;
    // A stop or a discard that ran meanwhile has already ended this recording.
    if (activeJobID_ != id) co_return;
    if (!marked)
        keepRecordUpdate(id, [id](RecorderOutbox& o) { o.markActionRequired(id, OutboxJob::FailureStage::capture, std::nullopt); });
    activeJobID_.reset();
    activeRecorder_.reset();
    setRecordingInteractionPhase(RecordingInteractionPhase::idle);
    resetMeter();
    setState(State::failed(kInterrupted));
    co_await refreshOutbox();
}

// A record that could not be rewritten when its recording ended (a full disk) would say
// "recording" until the next launch; its update is tried again at every pass until it holds.
void RecorderController::keepRecordUpdate(const Uuid& id, std::function<void(RecorderOutbox&)> update) {
    // One update is held per job: a later one for the same id replaces the earlier.
    pendingRecordUpdates_[id] = std::move(update);
}

// Called at the start of runProcessingPass, before the due jobs are listed, so a recording whose
// update succeeds here can be processed in that same pass.
QCoro::Task<> RecorderController::retryRecordUpdates() {
    if (pendingRecordUpdates_.empty()) co_return;
    OwnerGuard self(this);
    auto outbox = services_.outbox;
    // The worker gets its own copy of the updates, so entries can be added to the member while it
    // runs. Each update is tried by itself: with three held and the second failing, the first and
    // third are reported done and the second stays for the next pass.
    auto work9 = onWorker([outbox, updates = pendingRecordUpdates_] {
        std::vector<Uuid> done;
        for (const auto& [id, update] : updates) {
            try {
                update(*outbox);
                done.push_back(id);
            } catch (const std::filesystem::filesystem_error& error) {
                if (error.code() == std::errc::no_such_file_or_directory) done.push_back(id);  // deleted meanwhile
            } catch (...) {
            }
        }
        return done;
    });
    const std::vector<Uuid> done = co_await work9;
    if (!self) co_return;
    for (const Uuid& id : done) pendingRecordUpdates_.erase(id);
}

void RecorderController::openPrivacySettings(PrivacySettingsDestination destination) {
    // Cleared first, so that a destination from an earlier failure does not outlive a successful
    // opening; it is set again only if this attempt fails.
    setFailedPrivacySettingsDestination(std::nullopt);
    if (!platform_.settingsOpener->open(destination)) setFailedPrivacySettingsDestination(destination);
}

}  // namespace orvane
