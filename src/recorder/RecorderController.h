#pragma once
// The centre of the application: one main-thread object that records into the outbox, drives
// the recording state machine, runs processing passes, delivers finished text by paste or copy
// and publishes everything the views show.
//
// Threads: every member is touched on the main thread only. Each asynchronous routine is a
// coroutine on the main thread; a blocking service call is awaited on a worker thread and the
// routine resumes on the main thread with its result or its exception. After every await a
// routine checks that the controller still exists before it touches it. Timers and sleeps go
// through the injected scheduler on the injected clock.
//
// Every published property notifies on every write, equal values included.
//
// The routines live in one source file per concern: RecorderController.cpp (construction,
// announcements, the processor's event channel), ...Startup.cpp, ...Recording.cpp,
// ...Meter.cpp, ...Pass.cpp (passes and processor events), ...Delivery.cpp, ...Lists.cpp
// (outbox list, recent results, local expiry), ...Saved.cpp (Saved access and history),
// ...SavedSync.cpp (queued Saved deletions, Saved sync), ...Export.cpp and ...Wipe.cpp (the
// readable export, the deletion of everything).

#include <QObject>
#include <QPointer>
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "async/OwnerGuard.h"
#include "async/Scheduler.h"
#include "async/WorkerPool.h"
#include "common/Cancellation.h"
#include "common/Clock.h"
#include "common/Date.h"
#include "common/Uuid.h"
#include "export/DataExportProgress.h"
#include "identity/IdentityWireRecords.h"
#include "outbox/DeliveredResult.h"
#include "outbox/OutboxJob.h"
#include "pipeline/records/SavedRecords.h"
#include "platform/audio/AudioPreviewPlaying.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/audio/MicrophonePermission.h"
#include "platform/desktop/AccessibilityTrust.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/ClipboardWriting.h"
#include "platform/desktop/HapticFeedback.h"
#include "platform/desktop/PrivacySettingsDestination.h"
#include "platform/desktop/SettingsPaneOpener.h"
#include "platform/desktop/Shortcut.h"
#include "platform/desktop/TextInsertion.h"
#include "platform/login_item/LoginItem.h"
#include "platform/network/NetworkPathMonitor.h"
#include "platform/power/PowerState.h"
#include "platform/settings/UserDefaults.h"
#include "platform/settings/StoredSettings.h"
#include "processing/processor/OutboxProcessorEvent.h"
#include "recorder/CountedWorkerCall.h"
#include "recorder/RecorderDataExport.h"
#include "recorder/RecorderOutbox.h"
#include "recorder/RecorderProcessor.h"
#include "recorder/RecorderSaved.h"
#include "recorder/RecorderSavedSetup.h"
#include "recorder/RecorderServiceClient.h"
#include "recorder/RecorderTextVersions.h"
#include "recorder/RecorderTypes.h"

namespace orvane {

// The services the controller works with, built once by the application.
struct RecorderServices {
    std::shared_ptr<RecorderOutbox> outbox;
    std::shared_ptr<RecorderProcessor> processor;
    std::shared_ptr<RecorderPipeline> pipeline;
    std::shared_ptr<RecorderIdentity> identity;
    std::shared_ptr<RecorderSaved> saved;
    std::shared_ptr<RecorderDataExport> exporter;
    std::shared_ptr<RecorderTextVersions> versions;
    std::shared_ptr<RecorderSavedSetup> savedSetup;
};

// The desktop as the controller reaches it.
struct RecorderPlatform {
    const Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;
    // Where the blocking service calls run; outlives the controller.
    WorkerPool* workers = nullptr;
    std::shared_ptr<AudioRecorderFactory> recorders;
    std::shared_ptr<MicrophonePermission> microphone;
    std::shared_ptr<AudioPreviewPlayerFactory> previewPlayers;
    std::shared_ptr<ClipboardWriting> clipboard;
    std::shared_ptr<TextInsertionTargetProviding> textInsertion;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<NetworkPathMonitor> network;
    std::shared_ptr<PowerState> power;
    std::shared_ptr<SettingsPaneOpener> settingsOpener;
    std::shared_ptr<LoginItem> loginItem;
    std::shared_ptr<AccessibilityTrust> accessibility;
    std::shared_ptr<Announcer> announcer;
    std::shared_ptr<HapticFeedback> haptics;
    // Where the routing-policy cache lives (the application-support folder).
    std::filesystem::path applicationSupportDirectory;
    // The user's current locale identifier ("en_US").
    std::function<std::string()> localeIdentifier;
};

class RecorderController : public QObject {
    Q_OBJECT
public:
    using State = RecorderState;
    using JobList = std::vector<OutboxJob>;
    using ResultList = std::vector<DeliveredResult>;
    using LevelList = std::vector<double>;
    using HistoryList = std::vector<PipelineHistoryItem>;
    using AudioSizes = std::map<Uuid, int64_t>;
    using JobIDSet = std::set<Uuid>;
    using OptionalText = std::optional<std::string>;
    using OptionalRetention = std::optional<OutboxJob::Retention>;
    using OptionalUuid = std::optional<Uuid>;
    using OptionalJobState = std::optional<OutboxJob::State>;
    using OptionalProgress = std::optional<ProcessingProgress>;
    using OptionalCopyReceipt = std::optional<CopyReceipt>;
    using OptionalRequestedOutput = std::optional<OutboxJob::RequestedOutput>;
    using OptionalDeletionReceipt = std::optional<AccountDeletionReceipt>;
    using OptionalPath = std::optional<std::filesystem::path>;
    using OptionalExportProgress = std::optional<DataExportProgress>;
    using OptionalFraction = std::optional<double>;
    using OptionalPrivacyDestination = std::optional<PrivacySettingsDestination>;
    using OptionalPriorResultNotice = std::optional<PriorResultNotice>;

    // The level display: 21 values from the floor 0.08 to 1.
    static constexpr size_t kLevelCount = 21;
    static constexpr double kLevelFloor = 0.08;
    // A recording shorter than this is an empty capture.
    static constexpr double kEmptyCaptureSeconds = 0.45;
    // The permission prompt counts as unanswered after this.
    static constexpr std::chrono::seconds kPermissionTimeout{8};
    static constexpr std::chrono::seconds kCopyReceiptLifetime{3};
    static constexpr double kLongSessionSeconds = 720;

    static LevelList restingLevels() { return LevelList(kLevelCount, kLevelFloor); }

    // Reads the settings and starts the start-up task at once. The services and the platform
    // layers must outlive the controller's pending work only through their shared owners.
    RecorderController(RecorderServices services, RecorderPlatform platform, QObject* parent = nullptr);
    ~RecorderController() override;

    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY pendingCountChanged)
    Q_PROPERTY(JobList waitingJobs READ waitingJobs NOTIFY waitingJobsChanged)
    Q_PROPERTY(ResultList recentResults READ recentResults NOTIFY recentResultsChanged)
    Q_PROPERTY(OutboxJob::Retention retention READ retention NOTIFY retentionChanged)
    Q_PROPERTY(bool incognitoNext READ incognitoNext NOTIFY incognitoNextChanged)
    Q_PROPERTY(OptionalRetention recordingRetention READ recordingRetention NOTIFY recordingRetentionChanged)
    Q_PROPERTY(OptionalRetention processingRetention READ processingRetention NOTIFY processingRetentionChanged)
    Q_PROPERTY(HistoryList historyItems READ historyItems NOTIFY historyItemsChanged)
    Q_PROPERTY(OptionalText historyError READ historyError NOTIFY historyErrorChanged)
    Q_PROPERTY(bool historyNeedsAuthorizationRepair READ historyNeedsAuthorizationRepair NOTIFY historyNeedsAuthorizationRepairChanged)
    Q_PROPERTY(bool isLoadingHistory READ isLoadingHistory NOTIFY isLoadingHistoryChanged)
    Q_PROPERTY(bool hasLoadedHistory READ hasLoadedHistory NOTIFY hasLoadedHistoryChanged)
    Q_PROPERTY(OptionalText savedSetupError READ savedSetupError NOTIFY savedSetupErrorChanged)
    Q_PROPERTY(OptionalText activityCleanupNotice READ activityCleanupNotice NOTIFY activityCleanupNoticeChanged)
    // The outbox's notice naming the folders its listing leaves out, for as long as there are any.
    Q_PROPERTY(OptionalText outboxAttention READ outboxAttention NOTIFY outboxAttentionChanged)
    Q_PROPERTY(bool isConfiguringSaved READ isConfiguringSaved NOTIFY isConfiguringSavedChanged)
    Q_PROPERTY(Shortcut shortcut READ shortcut NOTIFY shortcutChanged)
    Q_PROPERTY(bool hotKeyConflict READ hotKeyConflict NOTIFY hotKeyConflictChanged)
    Q_PROPERTY(bool incognitoHotKeyAvailable READ incognitoHotKeyAvailable NOTIFY incognitoHotKeyAvailableChanged)
    Q_PROPERTY(double elapsedTime READ elapsedTime NOTIFY elapsedTimeChanged)
    Q_PROPERTY(LevelList levels READ levels NOTIFY levelsChanged)
    Q_PROPERTY(double acousticEnvelope READ acousticEnvelope NOTIFY acousticEnvelopeChanged)
    Q_PROPERTY(RecordingInteractionPhase recordingInteractionPhase READ recordingInteractionPhase NOTIFY recordingInteractionPhaseChanged)
    Q_PROPERTY(OptionalUuid activeProcessingJobID READ activeProcessingJobID NOTIFY activeProcessingJobIDChanged)
    Q_PROPERTY(OptionalJobState activeProcessingStage READ activeProcessingStage NOTIFY activeProcessingStageChanged)
    Q_PROPERTY(OptionalProgress processingProgress READ processingProgress NOTIFY processingProgressChanged)
    Q_PROPERTY(OptionalUuid playingJobID READ playingJobID NOTIFY playingJobIDChanged)
    Q_PROPERTY(OptionalCopyReceipt copyReceipt READ copyReceipt NOTIFY copyReceiptChanged)
    Q_PROPERTY(OptionalRequestedOutput activeRequestedOutput READ activeRequestedOutput NOTIFY activeRequestedOutputChanged)
    Q_PROPERTY(AudioSizes pendingAudioBytes READ pendingAudioBytes NOTIFY pendingAudioBytesChanged)
    // The waiting jobs whose audio file was missing when their sizes were measured.
    Q_PROPERTY(JobIDSet jobsMissingAudio READ jobsMissingAudio NOTIFY jobsMissingAudioChanged)
    // The stopped jobs whose stop only this run holds (stopsLostByAQuit), as last reported.
    Q_PROPERTY(JobIDSet jobsWithStopHeldUntilQuit READ jobsWithStopHeldUntilQuit NOTIFY jobsWithStopHeldUntilQuitChanged)
    Q_PROPERTY(bool longSessionNotice READ longSessionNotice NOTIFY longSessionNoticeChanged)
    Q_PROPERTY(int pendingDeletionCount READ pendingDeletionCount NOTIFY pendingDeletionCountChanged)
    Q_PROPERTY(bool isDeletingEverything READ isDeletingEverything NOTIFY isDeletingEverythingChanged)
    Q_PROPERTY(OptionalDeletionReceipt deletionReceipt READ deletionReceipt NOTIFY deletionReceiptChanged)
    Q_PROPERTY(OptionalText dataLifecycleError READ dataLifecycleError NOTIFY dataLifecycleErrorChanged)
    Q_PROPERTY(OptionalPath exportURL READ exportURL NOTIFY exportURLChanged)
    Q_PROPERTY(OptionalExportProgress exportProgress READ exportProgress NOTIFY exportProgressChanged)
    Q_PROPERTY(ProcessingPrivacy processingPrivacy READ processingPrivacy NOTIFY processingPrivacyChanged)
    Q_PROPERTY(OptionalFraction modelPreparationProgress READ modelPreparationProgress NOTIFY modelPreparationProgressChanged)
    Q_PROPERTY(int pendingSyncCount READ pendingSyncCount NOTIFY pendingSyncCountChanged)
    Q_PROPERTY(bool launchAtLoginEnabled READ launchAtLoginEnabled NOTIFY launchAtLoginEnabledChanged)
    Q_PROPERTY(bool launchAtLoginNeedsApproval READ launchAtLoginNeedsApproval NOTIFY launchAtLoginNeedsApprovalChanged)
    Q_PROPERTY(OptionalText launchAtLoginError READ launchAtLoginError NOTIFY launchAtLoginErrorChanged)
    Q_PROPERTY(bool shouldOfferLaunchAtLogin READ shouldOfferLaunchAtLogin NOTIFY shouldOfferLaunchAtLoginChanged)
    Q_PROPERTY(bool isRetryingAll READ isRetryingAll NOTIFY isRetryingAllChanged)
    Q_PROPERTY(bool hasRecoveredOutbox READ hasRecoveredOutbox NOTIFY hasRecoveredOutboxChanged)
    Q_PROPERTY(OptionalPrivacyDestination failedPrivacySettingsDestination READ failedPrivacySettingsDestination NOTIFY failedPrivacySettingsDestinationChanged)
    Q_PROPERTY(bool accessibilityEnabled READ accessibilityEnabled NOTIFY accessibilityEnabledChanged)
    Q_PROPERTY(OptionalPriorResultNotice priorResultNotice READ priorResultNotice NOTIFY priorResultNoticeChanged)
    Q_PROPERTY(OptionalText activeDeliveryTargetName READ activeDeliveryTargetName NOTIFY activeDeliveryTargetNameChanged)
    Q_PROPERTY(bool pasteAtCursorEnabled READ pasteAtCursorEnabled NOTIFY pasteAtCursorEnabledChanged)
    // Where a settings file that could not be read was set aside, until the person has closed
    // the notice that says so; meanwhile recordings are processed on this computer only, unless
    // they have chosen otherwise since. Empty when what is stored in its place is no name the
    // settings give to a file they set aside: the notice then names none.
    Q_PROPERTY(OptionalText unreadableSettingsKeptAs READ unreadableSettingsKeptAs NOTIFY unreadableSettingsKeptAsChanged)
    // A choice of the settings page's behaviour card that could not be stored, so was not taken.
    Q_PROPERTY(OptionalText unsavedChoiceError READ unsavedChoiceError NOTIFY unsavedChoiceErrorChanged)

    const State& state() const { return state_; }
    int pendingCount() const { return pendingCount_; }
    const JobList& waitingJobs() const { return waitingJobs_; }
    const ResultList& recentResults() const { return recentResults_; }
    // One stamp per entry of recentResults and of historyItems, in list order
    // (common/ListStamps.h): a reader that keeps what it derived from an entry rereads only the
    // entries whose stamp changed.
    const std::vector<uint64_t>& recentResultStamps() const { return recentResultStamps_; }
    const std::vector<uint64_t>& historyItemStamps() const { return historyItemStamps_; }
    const OutboxJob::Retention& retention() const { return retention_; }
    bool incognitoNext() const { return incognitoNext_; }
    const OptionalRetention& recordingRetention() const { return recordingRetention_; }
    const OptionalRetention& processingRetention() const { return processingRetention_; }
    const HistoryList& historyItems() const { return historyItems_; }
    const OptionalText& historyError() const { return historyError_; }
    bool historyNeedsAuthorizationRepair() const { return historyNeedsAuthorizationRepair_; }
    bool isLoadingHistory() const { return isLoadingHistory_; }
    bool hasLoadedHistory() const { return hasLoadedHistory_; }
    const OptionalText& savedSetupError() const { return savedSetupError_; }
    const OptionalText& activityCleanupNotice() const { return activityCleanupNotice_; }
    const OptionalText& outboxAttention() const { return outboxAttention_; }
    bool isConfiguringSaved() const { return isConfiguringSaved_; }
    const Shortcut& shortcut() const { return shortcut_; }
    bool hotKeyConflict() const { return hotKeyConflict_; }
    bool incognitoHotKeyAvailable() const { return incognitoHotKeyAvailable_; }
    double elapsedTime() const { return elapsedTime_; }
    const LevelList& levels() const { return levels_; }
    double acousticEnvelope() const { return acousticEnvelope_; }
    const RecordingInteractionPhase& recordingInteractionPhase() const { return recordingInteractionPhase_; }
    const OptionalUuid& activeProcessingJobID() const { return activeProcessingJobID_; }
    const OptionalJobState& activeProcessingStage() const { return activeProcessingStage_; }
    const OptionalProgress& processingProgress() const { return processingProgress_; }
    const OptionalUuid& playingJobID() const { return playingJobID_; }
    const OptionalCopyReceipt& copyReceipt() const { return copyReceipt_; }
    const OptionalRequestedOutput& activeRequestedOutput() const { return activeRequestedOutput_; }
    const AudioSizes& pendingAudioBytes() const { return pendingAudioBytes_; }
    const JobIDSet& jobsMissingAudio() const { return jobsMissingAudio_; }
    const JobIDSet& jobsWithStopHeldUntilQuit() const { return jobsWithStopHeldUntilQuit_; }
    bool longSessionNotice() const { return longSessionNotice_; }
    int pendingDeletionCount() const { return pendingDeletionCount_; }
    bool isDeletingEverything() const { return isDeletingEverything_; }
    const OptionalDeletionReceipt& deletionReceipt() const { return deletionReceipt_; }
    const OptionalText& dataLifecycleError() const { return dataLifecycleError_; }
    const OptionalPath& exportURL() const { return exportURL_; }
    const OptionalExportProgress& exportProgress() const { return exportProgress_; }
    const ProcessingPrivacy& processingPrivacy() const { return processingPrivacy_; }
    const OptionalFraction& modelPreparationProgress() const { return modelPreparationProgress_; }
    int pendingSyncCount() const { return pendingSyncCount_; }
    bool launchAtLoginEnabled() const { return launchAtLoginEnabled_; }
    bool launchAtLoginNeedsApproval() const { return launchAtLoginNeedsApproval_; }
    const OptionalText& launchAtLoginError() const { return launchAtLoginError_; }
    bool shouldOfferLaunchAtLogin() const { return shouldOfferLaunchAtLogin_; }
    bool isRetryingAll() const { return isRetryingAll_; }
    bool hasRecoveredOutbox() const { return hasRecoveredOutbox_; }
    const OptionalPrivacyDestination& failedPrivacySettingsDestination() const { return failedPrivacySettingsDestination_; }
    bool accessibilityEnabled() const { return accessibilityEnabled_; }
    const OptionalPriorResultNotice& priorResultNotice() const { return priorResultNotice_; }
    const OptionalText& activeDeliveryTargetName() const { return activeDeliveryTargetName_; }
    bool pasteAtCursorEnabled() const { return pasteAtCursorEnabled_; }
    const OptionalText& unreadableSettingsKeptAs() const { return unreadableSettingsKeptAs_; }
    const OptionalText& unsavedChoiceError() const { return unsavedChoiceError_; }

    // Writing a property always notifies. The views and the application shell write only
    // the few the controller does not own (pasteAtCursorEnabled, shouldOfferLaunchAtLogin,
    // dataLifecycleError, unsavedChoiceError, incognitoHotKeyAvailable, recordingInteractionPhase).
    void setState(State value) { state_ = std::move(value); emit stateChanged(); }
    void setPendingCount(int value) { pendingCount_ = value; emit pendingCountChanged(); }
    void setWaitingJobs(JobList value) { waitingJobs_ = std::move(value); emit waitingJobsChanged(); }
    void setRecentResults(ResultList value);
    void setRetention(OutboxJob::Retention value) { retention_ = std::move(value); emit retentionChanged(); }
    void setRecordingRetention(OptionalRetention value) { recordingRetention_ = std::move(value); emit recordingRetentionChanged(); }
    void setProcessingRetention(OptionalRetention value) { processingRetention_ = std::move(value); emit processingRetentionChanged(); }
    void setHistoryItems(HistoryList value);
    void setHistoryError(OptionalText value) { historyError_ = std::move(value); emit historyErrorChanged(); }
    void setHistoryNeedsAuthorizationRepair(bool value) { historyNeedsAuthorizationRepair_ = value; emit historyNeedsAuthorizationRepairChanged(); }
    void setIsLoadingHistory(bool value) { isLoadingHistory_ = value; emit isLoadingHistoryChanged(); }
    void setHasLoadedHistory(bool value) { hasLoadedHistory_ = value; emit hasLoadedHistoryChanged(); }
    void setSavedSetupError(OptionalText value) { savedSetupError_ = std::move(value); emit savedSetupErrorChanged(); }
    void setActivityCleanupNotice(OptionalText value) { activityCleanupNotice_ = std::move(value); emit activityCleanupNoticeChanged(); }
    void setOutboxAttention(OptionalText value) { outboxAttention_ = std::move(value); emit outboxAttentionChanged(); }
    void setIsConfiguringSaved(bool value) { isConfiguringSaved_ = value; emit isConfiguringSavedChanged(); }
    void setShortcutValue(Shortcut value) { shortcut_ = std::move(value); emit shortcutChanged(); }
    void setHotKeyConflict(bool value) { hotKeyConflict_ = value; emit hotKeyConflictChanged(); }
    void setIncognitoHotKeyAvailable(bool value) { incognitoHotKeyAvailable_ = value; emit incognitoHotKeyAvailableChanged(); }
    void setElapsedTime(double value) { elapsedTime_ = value; emit elapsedTimeChanged(); }
    void setLevels(LevelList value) { levels_ = std::move(value); emit levelsChanged(); }
    void setAcousticEnvelope(double value) { acousticEnvelope_ = value; emit acousticEnvelopeChanged(); }
    void setRecordingInteractionPhase(RecordingInteractionPhase value) { recordingInteractionPhase_ = std::move(value); emit recordingInteractionPhaseChanged(); }
    void setActiveProcessingJobID(OptionalUuid value) { activeProcessingJobID_ = std::move(value); emit activeProcessingJobIDChanged(); }
    void setActiveProcessingStage(OptionalJobState value) { activeProcessingStage_ = std::move(value); emit activeProcessingStageChanged(); }
    void setProcessingProgress(OptionalProgress value) { processingProgress_ = std::move(value); emit processingProgressChanged(); }
    void setPlayingJobID(OptionalUuid value) { playingJobID_ = std::move(value); emit playingJobIDChanged(); }
    void setCopyReceiptValue(OptionalCopyReceipt value) { copyReceipt_ = std::move(value); emit copyReceiptChanged(); }
    void setActiveRequestedOutput(OptionalRequestedOutput value) { activeRequestedOutput_ = std::move(value); emit activeRequestedOutputChanged(); }
    void setPendingAudioBytes(AudioSizes value) { pendingAudioBytes_ = std::move(value); emit pendingAudioBytesChanged(); }
    void setJobsMissingAudio(JobIDSet value) { jobsMissingAudio_ = std::move(value); emit jobsMissingAudioChanged(); }
    void setJobsWithStopHeldUntilQuit(JobIDSet value) {
        jobsWithStopHeldUntilQuit_ = std::move(value);
        emit jobsWithStopHeldUntilQuitChanged();
    }
    void setLongSessionNotice(bool value) { longSessionNotice_ = value; emit longSessionNoticeChanged(); }
    void setPendingDeletionCount(int value) { pendingDeletionCount_ = value; emit pendingDeletionCountChanged(); }
    void setIsDeletingEverything(bool value) { isDeletingEverything_ = value; emit isDeletingEverythingChanged(); }
    void setDeletionReceipt(OptionalDeletionReceipt value) { deletionReceipt_ = std::move(value); emit deletionReceiptChanged(); }
    void setDataLifecycleError(OptionalText value) { dataLifecycleError_ = std::move(value); emit dataLifecycleErrorChanged(); }
    void setExportURL(OptionalPath value) { exportURL_ = std::move(value); emit exportURLChanged(); }
    void setExportProgress(OptionalExportProgress value) { exportProgress_ = std::move(value); emit exportProgressChanged(); }
    void setProcessingPrivacyValue(ProcessingPrivacy value) { processingPrivacy_ = std::move(value); emit processingPrivacyChanged(); }
    void setModelPreparationProgress(OptionalFraction value) { modelPreparationProgress_ = std::move(value); emit modelPreparationProgressChanged(); }
    void setPendingSyncCount(int value) { pendingSyncCount_ = value; emit pendingSyncCountChanged(); }
    void setLaunchAtLoginEnabled(bool value) { launchAtLoginEnabled_ = value; emit launchAtLoginEnabledChanged(); }
    void setLaunchAtLoginNeedsApproval(bool value) { launchAtLoginNeedsApproval_ = value; emit launchAtLoginNeedsApprovalChanged(); }
    void setLaunchAtLoginError(OptionalText value) { launchAtLoginError_ = std::move(value); emit launchAtLoginErrorChanged(); }
    void setShouldOfferLaunchAtLogin(bool value) { shouldOfferLaunchAtLogin_ = value; emit shouldOfferLaunchAtLoginChanged(); }
    void setIsRetryingAll(bool value) { isRetryingAll_ = value; emit isRetryingAllChanged(); }
    void setHasRecoveredOutbox(bool value) { hasRecoveredOutbox_ = value; emit hasRecoveredOutboxChanged(); }
    void setFailedPrivacySettingsDestination(OptionalPrivacyDestination value) { failedPrivacySettingsDestination_ = std::move(value); emit failedPrivacySettingsDestinationChanged(); }
    void setAccessibilityEnabled(bool value) { accessibilityEnabled_ = value; emit accessibilityEnabledChanged(); }
    void setPriorResultNotice(OptionalPriorResultNotice value) { priorResultNotice_ = std::move(value); emit priorResultNoticeChanged(); }
    void setActiveDeliveryTargetName(OptionalText value) { activeDeliveryTargetName_ = std::move(value); emit activeDeliveryTargetNameChanged(); }
    void setPasteAtCursorEnabled(bool value) { pasteAtCursorEnabled_ = value; emit pasteAtCursorEnabledChanged(); }
    void setUnreadableSettingsKeptAs(OptionalText value) { unreadableSettingsKeptAs_ = std::move(value); emit unreadableSettingsKeptAsChanged(); }
    void setUnsavedChoiceError(OptionalText value) { unsavedChoiceError_ = std::move(value); emit unsavedChoiceErrorChanged(); }

    // Said where a choice was made when it could not be stored, so it was not taken either.
    static constexpr const char* kChoiceNotSaved = "That change could not be saved, so it was undone.";

    // Derived values.

    // The retention the views show: the recording's while one runs, else the processed job's.
    OptionalRetention activeRetention() const;
    QuitProtectionSnapshot quitProtectionSnapshot() const;
    bool isRecording() const { return activeRecorder_ != nullptr; }
    double meteringFramesPerSecond() const { return meteringFramesPerSecond_; }
    // Blocking service calls awaited and not yet back on the main thread. The count outlives
    // the controller for the calls it leaves behind.
    std::shared_ptr<const int> workerCallsInFlight() const { return workerCallsInFlight_; }
    bool quitConfirmationAccepted() const { return quitConfirmationAccepted_; }
    // The person's stops that only this run holds, as nothing could be written that keeps them
    // (the outbox's named folders, as last reported): a quit before their records can be written
    // loses them, and the next launch processes their recordings.
    int64_t stopsLostByAQuit() const {
        return static_cast<int64_t>(reportedUnreadableEntries_->stopsLostByAQuit.size());
    }
    // The settings the controller was built with; the panel keeps its own few flags there.
    const std::shared_ptr<UserDefaults>& userDefaults() const { return platform_.defaults; }

    // Recording.

    // The press: starts a recording, or stops the running one. Returns when that has ended.
    QCoro::Task<> toggleRecording(bool reduce = false, bool incognito = false);
    void setIncognitoNext(bool on);
    QCoro::Task<> stopRecording(bool announce);
    QCoro::Task<> finishRecordingBeforeQuit();
    QCoro::Task<> discardRecording();
    void openPrivacySettings(PrivacySettingsDestination destination);

    // Processing and delivery.

    QCoro::Task<> runProcessingPass();
    QCoro::Task<> handleProcessorEvent(OutboxProcessorEvent event);
    // Marks the last copy for a few seconds.
    void setCopyReceipt(const Uuid& itemID, CopyVariant variant);
    // Copies a newly made version of a result and shows it; true when it is on the clipboard.
    bool deliverUpdatedVersion(const std::string& text, const DeliveredResult& result, CopyVariant variant);

    // Activity actions.

    // Puts back in the queue those of `jobs` that need the user, then runs a pass.
    QCoro::Task<> queueSelected(std::vector<OutboxJob> jobs);
    QCoro::Task<> retryAll();
    QCoro::Task<> queueRecording(Uuid id);
    QCoro::Task<> switchToAutomatic(Uuid id);
    QCoro::Task<> stopProcessing(Uuid id);
    // Plays the recording's audio, or stops it when it is the one playing.
    QCoro::Task<> playRecording(Uuid id);
    void stopPlayback();
    QCoro::Task<> deleteRecordings(std::vector<OutboxJob> jobs);
    QCoro::Task<> deleteResult(Uuid id);
    QCoro::Task<> deleteHistoryItem(Uuid id);
    QCoro::Task<> clearActivity();
    // Clears what the controller keeps about removed jobs and results.
    void cleanUpRemovedItems(const std::set<Uuid>& jobIDs, const std::set<Uuid>& resultIDs);
    // Replaces the retry task with one that sends the queued Saved deletions at once, reloads
    // the outbox and leaves the next attempt to the wake-up.
    void startSavedDeletionRetry();

    // Lists.

    QCoro::Task<> refreshOutbox();
    // Given `changed`, only the results of those jobs and of the jobs the purge changes are read
    // again; the others stay as published. A Saved user's outbox keeps a result per dictation.
    QCoro::Task<> refreshRecentResults(std::optional<std::vector<Uuid>> changed = std::nullopt);
    void scheduleLocalExpiry(std::optional<Date> date);

    // Settings and permissions.

    // The processing picker: stores the choice and runs a pass under it; a choice that cannot be
    // stored is not taken (unsavedChoiceError says so).
    void setProcessingPrivacy(ProcessingPrivacy privacy);
    // The person closed the notice of the settings file set aside: it goes for good, and the
    // stored processing choice (the default unless they chose since) applies again.
    void acknowledgeUnreadableSettings();
    // The shortcut picker: the choice is taken and stored only when its hot keys registered and
    // it could be stored.
    void setShortcut(Shortcut choice);
    // Installed by the application shell at launch: registers the hot keys of a choice and
    // answers whether that worked.
    void setShortcutRegistration(std::function<bool(Shortcut)> registration);
    // The application shell, once at launch, right after installing the registration.
    void registerCurrentShortcut();
    void setLaunchAtLogin(bool on);
    // Asks for the paste permission, then opens its settings whatever the answer.
    void requestAccessibilityPermission();
    // Shows the permission card while the microphone or the disclosure is not settled.
    void refreshPermissionState();

    // Saved on and off.

    // The settings page's Saved switch; failures end in savedSetupError.
    QCoro::Task<> enableSaved(bool enabled);
    // Replaces the Saved account by the one reached through another passkey.
    QCoro::Task<> switchSavedPasskey();

    // Text versions.

    // A correction, a shorter and a more literal version of a local result; each answers whether
    // the new text is on the clipboard and throws what its steps throw. `cancel` reaches the
    // service requests; a cancelled action copies and announces nothing and throws
    // CancellationError.
    QCoro::Task<bool> saveManualEdit(std::string text, DeliveredResult result, CancellationToken cancel = {});
    QCoro::Task<bool> reduceResult(DeliveredResult result, CancellationToken cancel = {});
    QCoro::Task<bool> moreLiteralResult(DeliveredResult result, CancellationToken cancel = {});
    // The same for a Saved item; each answers the updated item (the correction also whether its
    // text was copied) and throws what its steps throw.
    QCoro::Task<std::pair<PipelineHistoryItem, bool>> saveManualEditForHistoryItem(std::string text,
                                                                                   PipelineHistoryItem item,
                                                                                   CancellationToken cancel = {});
    QCoro::Task<PipelineHistoryItem> reduceHistoryItem(PipelineHistoryItem item, CancellationToken cancel = {});
    QCoro::Task<PipelineHistoryItem> moreLiteralHistoryItem(PipelineHistoryItem item, CancellationToken cancel = {});

    // Desktop signals.

    // The application became active: the paste permission may have changed.
    void applicationDidBecomeActive();
    // The power or thermal state changed.
    void resourceStateDidChange();

    // Saved access, history, deletions and sync.

    // The Activity page's repair: enrols Saved again, puts the recordings that failed on
    // authorization back in the queue, runs a pass and checks the history.
    QCoro::Task<> repairSavedAccess();
    // Refreshes the history when a Saved account is stored; otherwise settles the history
    // flags as having nothing to load. A question that fails is asked again 15 s later.
    QCoro::Task<> checkSavedHistory();
    // Loads the Saved history and publishes it; never throws. With `allowCredentialReset`, an
    // authorization failure renews the credentials once and loads again.
    virtual QCoro::Task<> refreshHistory(bool allowCredentialReset);
    // The one way into the repair state; no timed history retry runs while in it.
    void markSavedAccessNeedsRepair(const std::string& message);
    // Starts the 15 s history retry unless one is already waiting.
    void scheduleHistoryRetry();
    // Resets the installation's service credentials; true when that worked.
    QCoro::Task<bool> renewInstallationCredentials();
    // Renews the credentials when `error` is an authorization failure; true when renewed.
    QCoro::Task<bool> renewCredentialsIfUnauthorized(std::exception_ptr error);
    // Puts a synced result in place of the listed and shown one of the same job.
    void replaceDeliveredResult(const DeliveredResult& result);
    // Puts `fresh`, the current results of the `changed` jobs, in place of what recentResults
    // holds of those jobs.
    void mergeRecentResults(const std::vector<Uuid>& changed, ResultList fresh);
    // Puts `result` in place of the listed one of its job, or first when none is listed.
    void putRecentResult(const DeliveredResult& result);
    // Takes the results of these jobs out of recentResults.
    void removeRecentResults(const std::set<Uuid>& ids);

    // Export and deletion of everything.

    // Writes the readable archive of all local and Saved data and publishes its path.
    QCoro::Task<> exportData();
    // Removes the published archive; throws what the removal throws (the path stays published).
    QCoro::Task<> removeReadableExport();
    // Deletes the Saved account, then everything on this computer.
    QCoro::Task<> deleteAllData();

    // The earlier of two optional dates.
    static std::optional<Date> earliestDate(std::optional<Date> a, std::optional<Date> b);
    // Samples per second of the level meter for a power and thermal state.
    static double meterRate(ThermalState thermalState, bool lowPowerModeEnabled);

signals:
    void stateChanged();
    void pendingCountChanged();
    void waitingJobsChanged();
    void recentResultsChanged();
    void retentionChanged();
    void incognitoNextChanged();
    void recordingRetentionChanged();
    void processingRetentionChanged();
    void historyItemsChanged();
    void historyErrorChanged();
    void historyNeedsAuthorizationRepairChanged();
    void isLoadingHistoryChanged();
    void hasLoadedHistoryChanged();
    void savedSetupErrorChanged();
    void activityCleanupNoticeChanged();
    void outboxAttentionChanged();
    void isConfiguringSavedChanged();
    void shortcutChanged();
    void hotKeyConflictChanged();
    void incognitoHotKeyAvailableChanged();
    void elapsedTimeChanged();
    void levelsChanged();
    void acousticEnvelopeChanged();
    void recordingInteractionPhaseChanged();
    void activeProcessingJobIDChanged();
    void activeProcessingStageChanged();
    void processingProgressChanged();
    void playingJobIDChanged();
    void copyReceiptChanged();
    void activeRequestedOutputChanged();
    void pendingAudioBytesChanged();
    void jobsMissingAudioChanged();
    void jobsWithStopHeldUntilQuitChanged();
    void longSessionNoticeChanged();
    void pendingDeletionCountChanged();
    void isDeletingEverythingChanged();
    void deletionReceiptChanged();
    void dataLifecycleErrorChanged();
    void exportURLChanged();
    void exportProgressChanged();
    void processingPrivacyChanged();
    void modelPreparationProgressChanged();
    void pendingSyncCountChanged();
    void launchAtLoginEnabledChanged();
    void launchAtLoginNeedsApprovalChanged();
    void launchAtLoginErrorChanged();
    void shouldOfferLaunchAtLoginChanged();
    void isRetryingAllChanged();
    void hasRecoveredOutboxChanged();
    void failedPrivacySettingsDestinationChanged();
    void accessibilityEnabledChanged();
    void priorResultNoticeChanged();
    void activeDeliveryTargetNameChanged();
    void pasteAtCursorEnabledChanged();
    void unreadableSettingsKeptAsChanged();
    void unsavedChoiceErrorChanged();
    // A press's start road has ended, with a recorder running or not: once per start, after the
    // phase has left `starting` (the phase itself may change twice on the way).
    void recordingStartEnded();

protected:
    // The pass's Saved steps and the local wipe; tests of other routines script them away.
    virtual QCoro::Task<std::optional<Date>> sendPendingSavedDeletions();
    virtual QCoro::Task<std::optional<Date>> syncSavedResults();
    virtual void refreshLaunchAtLoginStatus();
    // Removes the readable export, the outbox and every local trace of Saved, then resets the
    // published lists and Saved state; throws the first error of its steps.
    virtual QCoro::Task<> wipeLocalData(std::optional<AccountDeletionReceipt> receipt);

private:
    // A cancellable main-thread task kept in a field; cancelling never clears the field.
    struct TaskHandle {
        CancellationSource cancellation;
        // The processing wake-up this task owes: its own date, or one it took over.
        std::optional<Date> wakeUp;
        void cancel() { cancellation.cancel(); }
    };
    using TaskSlot = std::shared_ptr<TaskHandle>;

    class EventChannel;
    // On the pass's thread: hands the event to the main thread and waits for its handling.
    static void deliverEvent(const std::shared_ptr<EventChannel>& channel, const OutboxProcessorEvent& event);

    // Start-up and observers.
    void readStoredSettings();
    // The stored processing choice; absent or unknown: automatic.
    ProcessingPrivacy storedPrivacy();
    void observeResourceChanges();
    QCoro::Task<> startupTask();
    QCoro::Task<> readOutboxAhead();
    QCoro::Task<> resumePendingAccountDeletion();
    QCoro::Task<> recoverOutbox();
    void networkPathDidChange(NetworkPathStatus status);
    double currentMeterRate() const;
    QCoro::Task<> resumeAfterNetwork();

    // Recording.
    QCoro::Task<> startRecording(bool reduce);
    QCoro::Task<bool> requestMicrophonePermission();
    QCoro::Task<> beginRecording(bool reduce);
    void recorderDidFinish(const AudioRecorderFinishReport& report);
    QCoro::Task<> recorderDidStopUnexpectedly(AudioRecorderId recorder);
    void keepRecordUpdate(const Uuid& id, std::function<void(RecorderOutbox&)> update);
    QCoro::Task<> retryRecordUpdates();

    void setIncognitoNextValue(bool value) { incognitoNext_ = value; emit incognitoNextChanged(); }

    // Meter.
    void scheduleMeterTimer();
    QCoro::Task<> runMeter(TaskSlot slot, std::chrono::nanoseconds interval);
    void sampleMeter();
    void resetMeter();

    // Pass and events.
    QCoro::Task<bool> isNetworkSatisfied();
    void settleIdleState();
    // The job, its stage and both progresses are no longer shown as being processed.
    void clearActiveProcessingJob();
    // After a deletion of all data that a pass ended in: that pass's events went unheard, so
    // with no pass under way no job is shown as being processed.
    void forgetJobShownAfterDeletion(uint64_t deletionsBegunBefore);
    void scheduleRetryTask(std::optional<Date> date);
    QCoro::Task<> runWakeUp(TaskSlot slot, std::chrono::nanoseconds delay);
    QCoro::Task<> trackProcessingRetention(Uuid jobID);
    QCoro::Task<> handleDelivered(DeliveredResult result);
    // Pastes only into `dictatedInto`, and only while it still has the focus.
    QCoro::Task<bool> insertAtCursor(std::string text, std::shared_ptr<TextInsertionTarget> dictatedInto);
    // Keeps the window that has the focus as the one the job's text is meant for.
    void rememberDeliveryTarget(const Uuid& jobID);
    // Forgets the kept windows that cannot be told apart from others (see
    // TextInsertionTarget::tellsWindowsApart), of every job but `except`: their results no
    // longer come straight after their dictation, so they are copied, not pasted.
    void setAsideIndistinctDeliveryTargets(const std::optional<Uuid>& except);
    // A processor event about another job, or a failure of this one, means that a result did
    // not come straight.
    void noteProcessorEventForDeliveryTargets(const OutboxProcessorEvent& event);
    QCoro::Task<> expireCopyReceipt(TaskSlot slot, CopyReceipt receipt);

    // Saved history, deletions and sync; export and deletion of everything.
    QCoro::Task<> loadHistory();
    QCoro::Task<> runHistoryRetry(TaskSlot slot);
    QCoro::Task<> deleteAllDataSteps();
    // A recording runs or is being started: nothing may be wiped from under it.
    bool isRecordingOrStarting() const;
    // Returns once no recording runs, starts or stops any more (its audio then secured in the
    // outbox).
    QCoro::Task<> recordingEnded();
    // Cancels a running export and returns once it has ended, its files removed.
    QCoro::Task<> exportEnded();
    void scheduleExportExpiry(const std::filesystem::path& url);
    QCoro::Task<> runExportExpiry(TaskSlot slot, std::filesystem::path url);
    class ExportProgressChannel;

    // Activity actions.
    QCoro::Task<bool> requeueJob(Uuid id);
    // After a failed removal of a job: its cancel mark goes with that removal.
    QCoro::Task<> withdrawCancelMark(Uuid id);
    // A deletion's failure, said before the outbox notice while that names what a deletion left.
    void sayDeletionFailed(const std::string& text);
    // One of the sentences sayDeletionFailed says.
    static bool isDeletionFailure(const std::string& text);
    // The card shows the outbox notice (after a deletion's failure, if any).
    bool outboxNoticeShown() const {
        return outboxNoticeState_ && state_.is(State::Case::failed) && state_.text() == *outboxNoticeState_;
    }
    // After a job was stopped or deleted: a pass that gave it up ended early, so the jobs behind
    // it get another one, after the pass under way or now when one ended since
    // `passesEndedBefore`.
    QCoro::Task<> passAfterGivingUp(uint64_t passesEndedBefore);
    bool startPreview(AudioPreviewPlaying& player);
    void previewPlayerDidFinish(uint64_t generation);
    QCoro::Task<> runSavedDeletionRetry(TaskSlot slot);

    // Lists.
    struct PendingAudio {
        AudioSizes sizes;
        JobIDSet missing;
    };
    QCoro::Task<PendingAudio> measurePendingAudio(JobList jobs);
    void reportUnreadableOutboxEntries(OutboxStore::EntryList entries);
    // While the notice names folders, a task tries them again now and then.
    void keepRetryingUnreadableEntries();
    QCoro::Task<> runUnreadableRetry(TaskSlot slot);
    bool findsNamedJobsAgain(const JobList& jobs) const;
    QCoro::Task<> runLocalExpiry(TaskSlot slot, std::chrono::nanoseconds delay);

    // A blocking call on the worker pool, counted while in flight. Name it, then co_await it.
    template <typename Call>
    CountedWorkerCall<Call> onWorker(Call call) {
        return CountedWorkerCall<Call>(platform_.workers->run(std::move(call)), workerCallsInFlight_);
    }

    void announce(const std::string& text);
    void performHaptic(HapticPattern pattern);
    std::chrono::nanoseconds delayUntil(Date date) const;

    RecorderServices services_;
    RecorderPlatform platform_;

    State state_ = State::idle();
    int pendingCount_ = 0;
    JobList waitingJobs_;
    // Outbox folders named for the user to look at that the user has been told about, sorted.
    OutboxStore::EntryList reportedUnreadableEntries_ = std::make_shared<const OutboxStore::NamedFolders>();
    // The sentence of the failed state the outbox notice set last: while `state` still shows it,
    // it follows the notice.
    std::optional<std::string> outboxNoticeState_;
    // The window each job of this run was dictated into, taken when its recording stopped.
    std::map<Uuid, std::shared_ptr<TextInsertionTarget>> deliveryTargets_;
    // Record updates of ended recordings that could not be written yet, by job.
    std::map<Uuid, std::function<void(RecorderOutbox&)>> pendingRecordUpdates_;
    ResultList recentResults_;
    std::vector<uint64_t> recentResultStamps_;
    OutboxJob::Retention retention_ = OutboxJob::Retention::notSaved;
    bool incognitoNext_ = false;
    OptionalRetention recordingRetention_ = std::nullopt;
    OptionalRetention processingRetention_ = std::nullopt;
    HistoryList historyItems_;
    std::vector<uint64_t> historyItemStamps_;
    OptionalText historyError_ = std::nullopt;
    bool historyNeedsAuthorizationRepair_ = false;
    bool isLoadingHistory_ = false;
    bool hasLoadedHistory_ = false;
    OptionalText savedSetupError_ = std::nullopt;
    OptionalText activityCleanupNotice_ = std::nullopt;
    OptionalText outboxAttention_ = std::nullopt;
    bool isConfiguringSaved_ = false;
    Shortcut shortcut_ = Shortcut::optionSpace;
    bool hotKeyConflict_ = false;
    bool incognitoHotKeyAvailable_ = false;
    double elapsedTime_ = 0;
    LevelList levels_ = restingLevels();
    double acousticEnvelope_ = kLevelFloor;
    RecordingInteractionPhase recordingInteractionPhase_ = RecordingInteractionPhase::idle;
    OptionalUuid activeProcessingJobID_ = std::nullopt;
    OptionalJobState activeProcessingStage_ = std::nullopt;
    OptionalProgress processingProgress_ = std::nullopt;
    OptionalUuid playingJobID_ = std::nullopt;
    OptionalCopyReceipt copyReceipt_ = std::nullopt;
    OptionalRequestedOutput activeRequestedOutput_ = std::nullopt;
    AudioSizes pendingAudioBytes_;
    JobIDSet jobsMissingAudio_;
    JobIDSet jobsWithStopHeldUntilQuit_;
    bool longSessionNotice_ = false;
    int pendingDeletionCount_ = 0;
    // Saved deletions a run is sending now; an overlapping run leaves them to it.
    std::set<Uuid> savedDeletionsSending_;
    bool isDeletingEverything_ = false;
    OptionalDeletionReceipt deletionReceipt_ = std::nullopt;
    OptionalText dataLifecycleError_ = std::nullopt;
    OptionalPath exportURL_ = std::nullopt;
    OptionalExportProgress exportProgress_ = std::nullopt;
    ProcessingPrivacy processingPrivacy_ = ProcessingPrivacy::automatic;
    OptionalFraction modelPreparationProgress_ = std::nullopt;
    int pendingSyncCount_ = 0;
    bool launchAtLoginEnabled_ = false;
    bool launchAtLoginNeedsApproval_ = false;
    OptionalText launchAtLoginError_ = std::nullopt;
    bool shouldOfferLaunchAtLogin_ = true;
    bool isRetryingAll_ = false;
    bool hasRecoveredOutbox_ = false;
    OptionalPrivacyDestination failedPrivacySettingsDestination_ = std::nullopt;
    bool accessibilityEnabled_ = false;
    OptionalPriorResultNotice priorResultNotice_ = std::nullopt;
    OptionalText activeDeliveryTargetName_ = std::nullopt;
    bool pasteAtCursorEnabled_ = true;
    OptionalText unreadableSettingsKeptAs_ = std::nullopt;
    OptionalText unsavedChoiceError_ = std::nullopt;

    bool quitConfirmationAccepted_ = false;
    std::unique_ptr<AudioRecorder> activeRecorder_;
    std::unique_ptr<AudioPreviewPlaying> previewPlayer_;
    // Counts the installed players, so a late end of a replaced one is told apart.
    uint64_t previewGeneration_ = 0;
    // Cut short when the controller goes.
    CancellationSource retryAllHold_;
    std::optional<Uuid> activeJobID_;
    std::set<Uuid> automaticDeliveryJobIDs_;
    std::optional<Uuid> processingRetentionJobID_;
    // Jobs the person stopped in this run and has not put back in the queue: what the processor
    // still sends of them after the press does not show them under way again.
    std::set<Uuid> stoppedJobIDs_;
    TaskSlot meterTimer_;
    TaskSlot retryTask_;
    TaskSlot historyRetryTask_;
    TaskSlot exportExpiryTask_;
    TaskSlot localExpiryTask_;
    TaskSlot copyReceiptTask_;
    TaskSlot unreadableRetryTask_;
    double meteringFramesPerSecond_ = 24;
    std::shared_ptr<EventChannel> events_;
    // Processor passes of this controller under way and ended, and whether another one must
    // follow them: a job was stopped or deleted meanwhile (the processor ends such a pass
    // early), or a listing found a job again that they did not take.
    int processorPassesInFlight_ = 0;
    uint64_t processorPassesEnded_ = 0;
    bool passAgain_ = false;
    // Deletions of all data begun in this run.
    uint64_t deletionsBegun_ = 0;
    // An account deletion was found pending at start-up: presses are ignored until it is settled.
    bool accountDeletionPending_ = false;
    // Cancels the export under way, if any; a wipe ends it before it removes anything.
    std::shared_ptr<CancellationSource> runningExport_;
    std::shared_ptr<int> workerCallsInFlight_ = std::make_shared<int>(0);

    // Settings, Saved on and off, text versions.
    std::function<bool(Shortcut)> shortcutRegistration_;
    // Stores "save-history" and publishes the retention the next start reads: `saved` once
    // stored, else what is stored still. Answers whether that is `saved`.
    bool storeSavedChoice(bool saved);
    // Sends a new version of a Saved local result at once; throws only CancellationError (the
    // stored result then shown in the list).
    QCoro::Task<DeliveredResult> syncSavedTextVersion(DeliveredResult result, CancellationToken cancel);
    // Puts an updated Saved item in the list and starts a pass that sends what stays pending.
    void applyUpdatedHistoryItem(const PipelineHistoryItem& item);
    // Copies a Saved item's new text and marks it; true when it is on the clipboard.
    bool copyHistoryText(const std::string& text, const Uuid& itemID, CopyVariant variant);
};

}  // namespace orvane
