#pragma once
// The outbox: one directory per recording under $XDG_DATA_HOME/orvane/outbox, named by the
// job's upper-case UUID, holding "job.json", the audio and the texts. The store is the only
// writer. An operation on one job reads its record from disk and writes a changed record back
// whole and atomically.
//
// A Saved user's outbox holds one finished record per dictation for years, and a pass must not
// decode all of them. The listings keep the records that can still have work to do, and know
// every other folder as finished by its record's stamp (inode, size, times); a record is read
// again when its stamp moved or was too recent to be trusted, and the root's folders when the
// root's stamp moved. The questions a pass asks (due jobs, counts, dates, purges) look only at
// the records that can still have work to do. allJobs, deliveredResults and localExportItems
// look at every record: they read the finished ones again and let them go afterwards, as their
// callers keep what they need (a result's texts are read afresh each time too, except those
// read ahead at launch with their records, which the launch's listing of results takes).
//
// Thread-safe: one mutex is held for the whole of each operation, so a read-check-write of a
// record is never split by another operation of the same store. Nothing guards the folder
// against another process; the application runs as one.
//
// Removals are crash-safe: a job directory (or the whole outbox) is first renamed in one step
// to a hidden name and only then removed, so a kill mid-removal leaves a hidden folder that no
// listing reads, never a job directory missing part of its files. Launch recovery
// (recoverInterruptedJobs) sweeps what crashes leave behind.
//
// Failures: the store's own refusals throw OutboxStoreError; file-system failures pass through
// as std::filesystem::filesystem_error (a missing "job.json" too), record decoding failures as
// JsonDecodeError, and a record that cannot be encoded (a non-finite duration) as
// std::invalid_argument. A job's folder whose record names another id holds no such job:
// jobNotFound. Files written before a failing step stay.
//
// A folder is the job its name names, and only while its record carries that id: listing,
// loading, every change and removal go by this one rule.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "common/Clock.h"
#include "common/Date.h"
#include "common/Uuid.h"
#include "outbox/DeliveredResult.h"
#include "outbox/OutboxJob.h"
#include "outbox/OutboxStoreError.h"
#include "pipeline/records/PipelineProvenance.h"
#include "pipeline/routing/PipelineRoutingPolicy.h"

namespace orvane {

// A new job and the file the recorder records into.
struct PreparedRecording {
    OutboxJob job;
    std::filesystem::path audioURL;
};

class OutboxStore {
public:
    // Free bytes of the volume holding the given path; may throw; called from any thread.
    using CapacityProvider = std::function<int64_t(const std::filesystem::path&)>;

    // A new job needs at least this many free bytes.
    static constexpr int64_t minimumFreeBytes = 16 * 1024 * 1024;
    // A job waiting for an on-device model is due again after this.
    static constexpr std::chrono::seconds modelWaitInterval{15};

    // statvfs of the volume holding `path`: the bytes available to an unprivileged user.
    // A failing query throws filesystem_error; a figure that cannot be given as a signed
    // 64-bit count throws storageCapacityUnavailable.
    static int64_t defaultCapacityProvider(const std::filesystem::path& path);

    // The retry back-off for a job that has failed `retryCount` times before: 5 s doubling per
    // failure, at most 300 s.
    static std::chrono::duration<double> retryDelay(int64_t retryCount);

    // Without a root, $XDG_DATA_HOME/orvane/outbox. Touches no file. The clock dates every
    // change that is not given a time by its caller; it must outlive the store.
    explicit OutboxStore(std::optional<std::filesystem::path> rootURL = std::nullopt,
                         CapacityProvider capacityProvider = defaultCapacityProvider,
                         const Clock& clock = SystemClock::shared());

    // Writes once each kept stop (cancel) whose record can be written by now; the others stay
    // kept in the root for the next launch (one only this run held is kept there now if it can
    // be, else it is lost, which stderr says).
    virtual ~OutboxStore();
    OutboxStore(const OutboxStore&) = delete;
    OutboxStore& operator=(const OutboxStore&) = delete;

    const std::filesystem::path& rootURL() const { return rootURL_; }
    // The job's directory (not touched here).
    std::filesystem::path jobDirectory(const Uuid& id) const;

    // Creation and listing.

    // Creates the job directory and its record in state `recording`; needs at least
    // minimumFreeBytes free (insufficientStorage otherwise). When the first record cannot be
    // written the new directory is removed again, so it never blocks the listings.
    PreparedRecording prepareRecording(OutboxJob::Retention retention, OutboxJob::RequestedOutput requestedOutput,
                                       ProcessingPrivacy processingPrivacy, const std::string& localeIdentifier,
                                       const PipelineRoutingPolicy& routingPolicy);

    // Every job, oldest createdAt first. A folder whose record is missing, unreadable or
    // undecodable, or names another id than the folder's name (a copy of a job's folder, a
    // record replaced by hand), is left out, left untouched and reported: on stderr when first
    // met, and through unreadableEntries.
    std::vector<OutboxJob> allJobs();
    // Reads and decodes, ahead of the listings that need them, the records the store has not
    // read yet (at launch: every one). The reading and decoding happen outside the store's lock,
    // which is taken only briefly for each few records read, so other operations (a recording
    // started meanwhile) go on; what it read is kept as a listing would keep it, with the texts
    // of each delivered record for the next listing of results to take. It also takes over an
    // older run's file of kept stops (see cancel), read and made into entries off the lock: its
    // stops hold from the first listing on, and the file goes once each is kept by an entry of
    // its own; a launch cut off meanwhile keeps the entries made, and the next makes the rest.
    void readRecordsAhead();
    // The folders named for the person to look at, in path order. What is left of a removal
    // that could not finish (set aside under a hidden name, see removeJobDirectory) is named,
    // with what stands in the way, until a try removes it; so is a finished job the expiry
    // could not remove, until it does (purgeExpiredLocalData). Most are left out of the
    // listings: those without a readable record of their own, those whose launch recovery is not
    // finished, and those whose record could not be written (takeUpInterrupted). One whose
    // record reads and writes but whose launch clean-up cannot be done (a file of another user
    // in it) is listed, its job taken by passes, and named only for its clean-up. Each is tried
    // again now and then: a few left out by each listing, all by retryUnreadableEntries; a job in a folder
    // left out is listed, and taken by a pass, only once its folder can be used again (one whose
    // stop is kept is listed stopped meanwhile, see cancel).
    std::vector<std::filesystem::path> unreadableEntries();
    // The same with what stands in the way, shared: the list is made again only when it
    // changes, as copying thousands of paths costs more than a listing.
    struct NamedFolders {
        std::vector<std::filesystem::path> paths;
        // Beside each path, in words: what stands in the way of the clean-up of a folder whose
        // job is listed all the same, or what becomes of a job whose stop is kept; empty for the
        // others.
        std::vector<std::string> obstacles;
        // How many of the paths are what is left of removals (see removeJobDirectory): the
        // others hold nothing the program removed.
        size_t leftovers = 0;
        // Folders away from the root (moved out) whose records are owed something, in path
        // order: not named, but looked for again (retryUnreadableEntries) until they are back.
        std::vector<std::filesystem::path> awaited;
        // The folders, in path order, whose job's stop only this run holds, as nothing could be
        // written that keeps it (a read-only disk): a quit before their records can be written
        // loses the stop, and the next launch takes the job as its record says. Each one in the
        // root is named too, saying so.
        std::vector<std::filesystem::path> stopsLostByAQuit;
    };
    using EntryList = std::shared_ptr<const NamedFolders>;
    EntryList sharedUnreadableEntries();
    // Tries every folder unreadableEntries names again, and looks for the awaited ones; answers
    // whether any of them is no longer named (usable again, or gone) or no longer left out of
    // the listings, or is back.
    bool retryUnreadableEntries();
    // How a pass let go of a job without writing what became of it.
    enum class Interruption {
        // Given up: stopped, deleted, or ended with every job by a deletion of all data.
        givenUp,
        // What became of it could not be written (its folder unusable when an answer came).
        failedTry,
    };
    // A pass is done with this job and wrote nothing of its end. A record that still says it is
    // under way is then one that nothing works on: interrupted work, which goes back to waiting
    // as the launch's recovery puts it (after a failed try, counted as one, with the back-off of
    // retries); or, when the person's stop of it could not be written (cancel), it ends canceled.
    // A record that cannot be read or written now is left out and named until it can; one whose
    // folder is away meanwhile is taken up when a listing finds the folder back. A failed try
    // that left its record waiting, as nothing could be written, holds the job back all the
    // same: the listings of unfinished and runnable jobs show it as a retry with the back-off of
    // retries until a record of it is written. Answers whether anything was written or named.
    // Never throws.
    bool takeUpInterrupted(const Uuid& id, Interruption how) noexcept;
    // Every job neither recording nor delivered, oldest first.
    std::vector<OutboxJob> unfinishedJobs();
    // The unfinished jobs a processing pass may take at `now`: every job waiting for the
    // network, and jobs waiting for a model or a retry whose next attempt has come.
    std::vector<OutboxJob> runnableJobs(Date now);
    // The earliest nextAttemptAt of any unfinished job, canceled and actionRequired included.
    std::optional<Date> earliestNextAttempt();

    OutboxJob loadJob(const Uuid& id);
    // The job directory joined with the record's audioFilename; existence is not tested.
    std::filesystem::path audioURL(const Uuid& id);
    // Creates the root and any missing parents (0700); an existing root is left alone.
    void ensureRootDirectory();

    // State machine. Each refuses a state the move does not allow with.
    // invalidTransition(from: current, to: target) before writing anything.

    void markWaitingForNetwork(const Uuid& id, std::optional<double> durationSeconds,
                               std::optional<OutboxJob::FailureStage> failureStage,
                               std::optional<OutboxJob::ProcessingReason> processingReason);
    void markWaitingForModel(const Uuid& id, std::optional<OutboxJob::FailureStage> failureStage,
                             std::optional<OutboxJob::ProcessingReason> processingReason, Date now);
    // Only for an actionRequired, on-device-only job held up by a reason that automatic
    // processing can overcome; invalidAutomaticProcessingOverride otherwise.
    void useAutomaticProcessing(const Uuid& id);
    void markUploading(const Uuid& id);
    void markTranscribing(const Uuid& id);
    void markTranscribingOnDevice(const Uuid& id);
    void markActionRequired(const Uuid& id, std::optional<OutboxJob::FailureStage> failureStage,
                            std::optional<OutboxJob::ProcessingReason> processingReason);
    void markEmptyCapture(const Uuid& id, double durationSeconds);
    void scheduleRetry(const Uuid& id, std::optional<OutboxJob::FailureStage> failureStage, Date now);
    void scheduleAuthorizationRetry(const Uuid& id, Date now);
    // A stop whose record cannot be written is kept: the folder is named, saying so, its job is
    // listed as it will be (canceled) while its record reads, no pass takes it, and it ends
    // canceled once its record can be written (unless it was delivered meanwhile, or queued
    // again by markWaitingForNetwork with the reason queued). It is kept in the root too, beside
    // the deletion queue, so it holds across a quit and a launch whatever the folder's state:
    // the next store honours it before any listing or launch recovery takes the job. Keeping it
    // there takes no room for data, so a full disk keeps it; where nothing can be written (a
    // read-only disk) only this run holds it, which the named folders say (stopsLostByAQuit),
    // and it is kept there as soon as that can be done. The failure is still thrown.
    void cancel(const Uuid& id);

    // Bulk moves over allJobs, oldest first; the first failing write stops the operation and
    // the jobs already written stay changed.
    void requeueAuthorizationFailures();
    void scheduleAuthorizationRefresh();
    // At launch: first sweeps what an interrupted process leaves behind (folders set aside for
    // removal, staging folders of job creations that never finished, temporary files of
    // interrupted atomic writes in the root, the deletion queue and the job directories) and
    // nothing else; then working jobs go back to waiting for the network (a cleaning job keeps
    // the stage cleanup so it resumes from its raw transcript); a job still recording needs
    // the user. The jobs of `startedHere`, which this process started, are left alone whatever
    // their state and date: they are under way, not interrupted.
    // It goes folder by folder: a job folder it cannot open or sweep, or whose interrupted job
    // it cannot read or rewrite, is left as it is, named (on stderr and in unreadableEntries),
    // and its recovery is finished by the first try that can; the other folders are recovered
    // all the same. Only a root that cannot be read or made fails it.
    void recoverInterruptedJobs(const std::set<Uuid>& startedHere = {});

    // Stage outputs and delivery. Chunk index and count must satisfy.
    // 0 <= index < count (std::invalid_argument otherwise).

    std::optional<OutboxChunkCheckpoint> loadChunkCheckpoint(const Uuid& id, int64_t index, int64_t count);
    void saveChunkCheckpoint(const OutboxChunkCheckpoint& checkpoint, const Uuid& id, int64_t index, int64_t count);
    void saveRawTranscript(const std::string& raw, const OutboxStageMetadata& metadata, const Uuid& id);
    // The stored raw transcript as read (untrimmed), the job back in cleaning.
    std::string resumeCleanup(const Uuid& id);
    // The version text, kind and provenance are given all three or none (incompleteTextVersion).
    // Answers the delivered result as written, without reading the record back: its raw
    // transcript is read before anything is written (none stored: empty).
    DeliveredResult markDelivered(const std::string& cleaned, const std::optional<std::string>& versionText,
                       std::optional<OutboxTextVersion::Kind> versionKind,
                       const std::optional<PipelineVersionProvenance>& versionProvenance,
                       OutboxTextVersion::SyncState baseSyncState,
                       const std::optional<OutboxStageMetadata>& cleanupMetadata,
                       std::optional<PipelineCleanupFallback> cleanupFallback, const Uuid& id);

    // Delivered results and text versions.

    // The delivered job with its raw, clean and version texts; resultNotDelivered otherwise.
    DeliveredResult deliveredResult(const Uuid& id);
    // Adds a later version of a delivered job's text, stored trimmed; a more literal version
    // must pass the faithfulness check against the raw transcript (invalidTextVersion).
    // `now` dates the version and the record.
    DeliveredResult addTextVersion(const std::string& text, OutboxTextVersion::Kind kind,
                                   const std::optional<PipelineVersionProvenance>& provenance, const Uuid& id,
                                   Date now);
    // Every delivered result, in the order of deliveredBefore. One whose texts cannot be read is
    // listed without them (textsUnreadable).
    std::vector<DeliveredResult> deliveredResults();
    // Those of `ids` that name a delivered result, as deliveredResults shows them and in its
    // order; the others are left out. Reads only the records of `ids`.
    std::vector<DeliveredResult> deliveredResults(const std::vector<Uuid>& ids);
    // Every job with whatever texts and audio it has, in the order of allJobs; a text that
    // cannot be read is left out and named in its item (unreadableTexts).
    std::vector<LocalExportItem> localExportItems();

    // Saved sync bookkeeping. Payloads are opaque bytes, written once and kept until the.
    // service has them, so an interrupted upload is sent again with the same bytes.

    std::optional<Bytes> pendingBaseMutation(const Uuid& id);
    // The stored payload if there is one, else `payload`, now stored.
    Bytes storeBaseMutation(const Bytes& payload, const Uuid& id);
    DeliveredResult markBaseSynced(const Uuid& id);
    std::optional<Bytes> pendingVersionMutation(const Uuid& versionID, const Uuid& id);
    Bytes storeVersionMutation(const Bytes& payload, const Uuid& versionID, const Uuid& id);
    DeliveredResult markTextVersionSynced(const Uuid& versionID, const Uuid& id);
    // Delivered Saved results with something still to send, in the order of allJobs. One whose
    // texts cannot be read cannot be sent: it is left out and holds back no other.
    std::vector<DeliveredResult> pendingSavedSyncResults();
    // Their number: only the results with something to send have their texts read.
    int64_t pendingSavedSyncCount();

    // Removes a delivered job, as removeJobDirectory does. Its Saved copy is queued for deletion
    // first whenever the copy may exist on the service: the base is synced, or its upload may
    // have begun (the base payload file exists); while the job stays whole, a queuing made here
    // is taken back.
    void deleteDeliveredJob(const Uuid& id);
    // Queues the deletion of a Saved item; the first queuing wins.
    void queueSavedDeletion(const Uuid& id, Date queuedAt);
    // Queued deletions, oldest first. An entry of the queue that is not a regular file of its
    // own (a FIFO, a link, a folder) is left alone.
    std::vector<PendingSavedDeletion> pendingSavedDeletions();
    void removePendingSavedDeletion(const Uuid& id);

    // Local data expiry and removal.

    // Local copies live 24 hours after delivery.
    static constexpr std::chrono::seconds localRetention{86400};
    // What the expiry could not remove when it was due is tried again this long after.
    static constexpr std::chrono::seconds expiryRetryInterval{60};

    // Removes what is due at `now`: the whole directory of a job that was not saved, only the
    // audio of a Saved job (which is then marked purged). Answers the jobs it changed, a job
    // gone with something of it left (named, see removeJobDirectory) among them. A job it cannot
    // remove (its record, or a Saved job's audio, cannot go) is left as it is and named with what
    // stands in the way (unreadableEntries), and tried again once expiryRetryInterval has passed;
    // the other jobs go on.
    std::vector<Uuid> purgeExpiredLocalData(Date now);
    // When the next delivered job becomes due (possibly in the past), if any; for one the expiry
    // could not remove, when it is to be tried again.
    std::optional<Date> nextAudioPurgeDates();
    // Size of the job's audio file in bytes.
    int64_t audioFileSize(const Uuid& id);
    // Removes the job's directory if present. A directory of that name that does not hold the
    // job (its record unreadable or naming another id) stays, jobNotFound is thrown, and the
    // next listing names the directory (unreadableEntries). While its record cannot go (a folder
    // made read-only), nothing of it goes: the directory stays whole under its name and the
    // failure is thrown as a filesystem_error. Otherwise the job is gone, and whatever else
    // cannot be removed (a file of another user, a read-only folder in it) does not stop the
    // rest: what is left of it is named until it is removed (see unreadableEntries), and while a
    // file of the job's own (its audio, the audio cut from it, its texts) is among it,
    // removalUnfinished is thrown. A job gone is neither named nor awaited any more, and a stop
    // kept for it is dropped.
    void removeJobDirectory(const Uuid& id);
    // Removes the whole outbox, deletion queue and kept stops included, and leaves an empty
    // root; does nothing when there is no root. Nothing of it is named or awaited afterwards.
    void removeAllData();

protected:
    // The second step of every removal: removes a folder already renamed to its hidden name.
    // Tests override it to inject a fault between the rename and the removal.
    virtual void removeHiddenDirectory(const std::filesystem::path& hidden);
    // Called when a try of a folder left out of the listings has opened it, before it reads or
    // writes anything there. Tests override it to change what the root holds under that name.
    virtual void openedForTry(const std::string& name) { (void)name; }
    // Called when markDelivered has written the delivered record, with the store locked. Tests
    // override it to change the folder before anything could read the record back.
    virtual void wroteDelivered(const Uuid& id) { (void)id; }
    // Called by readRecordsAhead off the store's lock after each share of an older run's kept
    // stops it made into entries, with how many. Tests override it to act while the rest waits.
    virtual void tookOverKeptStops(size_t made) { (void)made; }

private:
    using Lock = std::lock_guard<std::mutex>;

    // The one removal of a job, for every road (Delete, Delete recording, the expiry): renames
    // the job's directory to a hidden name in the root in one step, then removes its record
    // first and the rest after. A missing directory is no failure. While the record cannot go,
    // nothing else goes: the directory is put back whole under its name and the failure is
    // thrown as a filesystem_error. Once it went, the job is gone (neither named nor awaited, see
    // forgetRemovedLocked); when something else cannot go, everything else goes, and what is
    // left stays set aside, named and tried again (leftovers_), with removalUnfinished thrown
    // while any file of the job's own (audio, cut audio, texts) is among it.
    void removeDirectoryCrashSafely(const OutboxJob& job);
    // Removes what it can of the folder `name` set aside for removal; answers what stands in the
    // way of the rest, in words (empty when that cannot be said), or none when it is gone.
    std::optional<std::string> removeLeftoverLocked(const std::string& name) noexcept;
    // The same for the whole root, set aside beside it; false when there was no root.
    bool removeRootCrashSafely();
    // Answers the names of the job folders it could not open or sweep; it goes on with the
    // others.
    std::vector<std::string> sweepCrashLeftoversLocked();
    // Sweeps the open job folder `folder` (named `name`) as the launch does; answers what stands
    // in the way, in words, when it cannot.
    std::optional<std::string> sweepJobFolderLocked(int folder, const std::string& name) const;
    // Writes what launch recovery makes of an interrupted job.
    void recoverJobLocked(OutboxJob& job);

    // What a folder left out of the listings still needs before it can be used.
    struct Remembered {
        // The launch's sweep of it is done.
        bool swept = true;
        // A job under way in it was interrupted (by the end of an earlier run, or by a pass
        // that could not write what became of it): it goes back to waiting.
        bool recover = false;
        // Its record reads and writes, only its sweep could not be done: it is listed meanwhile
        // and named with what stands in the way.
        bool listed = false;
        std::string obstacle = {};
        // The recovery is of a failed try: counted, with the back-off of retries.
        bool failedTry = false;
        // The person's stop of its job could not be written: the try writes it.
        bool stop = false;
    };
    using RememberedFolders = std::map<std::string, Remembered>;
    // Leaves the listed folder `name` out of the listings until a try finds it usable; what it
    // needs adds to what it needed. A folder the listing does not know is gone: nothing to name.
    void rememberLocked(const std::string& name, const Remembered& needs);
    // Lists the folder again; answers the entry after it.
    RememberedFolders::iterator forgetLocked(RememberedFolders::iterator entry);
    // Tries at most `count` remembered folders left out of the listings, in turn after those
    // tried last.
    void tryRememberedLocked(size_t count);
    // What a try makes of a remembered folder: still left out (or nothing changed), listed with
    // only its clean-up left, or usable (or gone) and no longer named.
    enum class Tried { unchanged, listed, usable };
    // Tries the remembered folder, finishing what it needs. Everything it reads and writes goes
    // through the folder it opened, never through an entry put in its place meanwhile.
    Tried tryFolderLocked(const std::string& name, Remembered& needs);
    // What a job that nothing works on becomes by what its folder still needs (a stop, a
    // recovery, a write); false: nothing to write. The one rule for a job let go by a pass, and
    // for a left-out folder found usable.
    bool settleLocked(OutboxJob& job, const Remembered& needs) const;
    // Leaves the folder `name` out until a try finds it usable, or, while it is away, keeps
    // what it needs until a listing finds it back.
    void keepLocked(const std::string& name, Remembered needs);
    // What the record of the folder `name`, away from the root, is owed, until it is back.
    void oweLocked(const std::string& name, const Remembered& needs);
    // A failed try of the job in folder `name` could not be written: it is held back.
    void holdBackLocked(const std::string& name);
    // A listed folder is gone; what its record is still owed waits for it to come back.
    void folderGoneLocked(const std::string& name);
    // A folder appeared in the root: one that was away with something owed is left out until
    // a try gives its record what it is owed.
    void folderBackLocked(const std::string& name);
    // The program removed the folder `name`: it is neither named nor awaited, nor held back,
    // and a stop kept for it is dropped.
    void forgetRemovedLocked(const std::string& name);

    // Stops kept in the root (cancel), each an empty entry named for its job's folder
    // (outbox_files::kKeptStopPrefix). keptStopsFile is where an older run kept them all in one
    // file, read by the first listing and taken over by readRecordsAhead.
    std::filesystem::path keptStopsFile() const;
    // The stops an older run kept in that file, none when nothing stands at its name. Read only
    // when it is a file of the outbox's own, never through a link; made private first, as the
    // launch makes every file of the outbox (the person's own made unreadable is read then). One
    // that cannot be read holds no stops. Touches nothing the lock guards.
    std::optional<std::vector<std::string>> readOlderKeptStops() const;
    // Once per store, with the kept stops' entries the root's listing met: the stops kept by an
    // earlier run are remembered (or owed, for a folder away), so no listing or recovery takes
    // their jobs.
    void readKeptStopsLocked(const std::vector<std::string>& entries);
    // The stops of an older run's file whose folders are in the root are added to `read`, and
    // those without an entry are left for takeOverOlderKeptStops to make; a stop of a folder gone
    // has nothing left to stop. Whatever else stands at the file's name (a FIFO, a link, a
    // folder) is neither read nor followed, and goes as well: what cannot be removed is named
    // until it can be.
    void takeOverOlderKeptStopsLocked(std::vector<std::string>& read);
    // Makes the entries left to make a share at a time outside the lock, then finishes.
    void takeOverOlderKeptStops();
    // Once every entry left to make is made: one sync of the root keeps them all, and the older
    // file goes. While one could not be made, the file stays for the next launch to read again.
    void finishOlderKeptStopsLocked();
    // Keeps the stop of the job in folder `name` in the root too.
    void keepStopLocked(const std::string& name);
    // Makes the entry of the kept stop `name`; false, with the stop held by this run only
    // (unsaved), when it cannot be made.
    bool saveKeptStopLocked(const std::string& name);
    // Removes the root's entry `name` (a kept stop's, or the older file); what cannot be removed
    // is named, saying so, until a try removes it.
    bool removeKeptStopEntryLocked(const std::string& name);
    // Tries again to keep the stops held by this run only, and to remove what is named; answers
    // whether anything changed.
    bool retryKeptStopsLocked();
    // The stop of the job in folder `name` is written, moot, or given way: its entry goes.
    void dropKeptStopLocked(const std::string& name);
    // The person's later choice (queued again, stopped again and written) ends a kept stop.
    void endKeptStopLocked(const std::string& name);

    void ensureRootDirectoryLocked();
    std::vector<OutboxJob> allJobsLocked();
    std::vector<OutboxJob> unfinishedJobsLocked();

    struct ListedFolder;
    struct Listing;
    struct DeliveredTexts;
    // The listed jobs, oldest createdAt first, brought up to date with the root and with every
    // record, or only with those that can still have work to do; what is left out is reported.
    // The pointers stay valid until the next listing.
    std::vector<ListedFolder*> listedJobsLocked(bool everyRecord);
    // Adds to `jobs` each job whose stop is kept and whose record reads, as it will be.
    void listKeptStopsLocked(std::vector<ListedFolder*>& jobs);
    // Reads the root's folder list again when it may have changed.
    void refreshRootLocked();
    // The listed jobs among `ids`, in that order, each record brought up to date.
    std::vector<ListedFolder*> listedFoldersLocked(const std::vector<Uuid>& ids);
    // Reads the folder's record again when its stamp moved, or when `needRecord` and the record
    // is not held.
    void refreshFolderLocked(ListedFolder& folder, bool needRecord) const;
    // Lets go of the records (and texts) of those of `folders` that are finished.
    void releaseFinishedLocked(const std::vector<ListedFolder*>& folders) const;
    void classifyLocked(ListedFolder& folder) const;
    // The jobs that can still have work to do and pass `keep`, copied, oldest first.
    std::vector<OutboxJob> openJobsWhere(const std::function<bool(const OutboxJob&)>& keep);
    // The store changed this record, or found it no longer holds its job: the next listing
    // reads it.
    void forgetRecordLocked(const Uuid& id) const;
    // The delivered result of a listed job, its texts read from their files.
    DeliveredResult listedResultLocked(ListedFolder& folder) const;
    // The delivered results of these listed jobs, in the order of deliveredBefore, with `room`
    // for as many more.
    std::vector<DeliveredResult> deliveredInOrderLocked(const std::vector<ListedFolder*>& listed,
                                                        size_t room = 0) const;

    OutboxJob readJob(const Uuid& id) const;
    // The job's record when its folder holds a readable record of that job (readJob succeeds).
    std::optional<OutboxJob> heldJobLocked(const Uuid& id) const;
    void writeJob(const OutboxJob& job) const;
    // The same through the job's open folder `folder`.
    void writeJobAt(int folder, const OutboxJob& job) const;
    DeliveredResult deliveredResultLocked(const Uuid& id) const;
    DeliveredResult deliveredResultOf(OutboxJob job) const;
    // The texts a delivered record names, read from their files (UTF-8 checked). Touches only
    // the job's folder: safe outside the lock.
    DeliveredTexts readDeliveredTexts(const OutboxJob& job) const;
    static DeliveredResult withTexts(OutboxJob job, DeliveredTexts texts);
    // The result of a delivered job whose texts could not be read, as the listings show it.
    static DeliveredResult withoutTexts(OutboxJob job);
    std::filesystem::path deletionsDirectory() const;
    std::filesystem::path deletionFile(const Uuid& id) const;
    std::filesystem::path baseMutationURL(const Uuid& id) const;
    std::filesystem::path versionMutationURL(const Uuid& id, const Uuid& versionID) const;
    void queueSavedDeletionLocked(const Uuid& id, Date queuedAt);
    std::filesystem::path checkpointPath(const Uuid& id, int64_t index, int64_t count, bool json) const;

    // Reads a job, lets `change` check it (throwing before anything is written) and change
    // it, then writes it back.
    void updateJob(const Uuid& id, const std::function<void(OutboxJob&)>& change);

    std::filesystem::path rootURL_;
    CapacityProvider capacityProvider_;
    const Clock* clock_;
    mutable std::mutex mutex_;
    // The folders left out of the listings, by name; guarded by mutex_.
    RememberedFolders remembered_;
    // What is left of removals that could not finish, by hidden name, with what stands in the
    // way; guarded by mutex_.
    std::map<std::string, std::string> leftovers_;
    // Finished jobs the expiry could not remove (or a Saved job's audio), by folder name: what
    // stands in the way, and when it was tried. Guarded by mutex_.
    struct Overdue {
        std::string obstacle;
        Date triedAt;
    };
    std::map<std::string, Overdue> overdue_;
    // The remembered folder tried last; guarded by mutex_.
    std::string triedLast_;
    // What the records of folders that were away when it was due are still owed, by folder
    // name; guarded by mutex_.
    RememberedFolders owed_;
    // Jobs whose failed tries could not be written, by folder name: when the last one failed
    // and how many there were. Guarded by mutex_; dropped when a record of the job is written.
    struct HeldBack {
        Date since;
        int64_t tries = 0;
    };
    mutable std::map<std::string, HeldBack> heldBack_;
    // The stops kept in the root; guarded by mutex_.
    struct KeptStops {
        // By folder name.
        std::set<std::string> names;
        // Those whose entry could not be made: only this run holds them.
        std::set<std::string> unsaved;
        // Entries of the root at a kept stop's name, or at the older file's, that are no longer
        // needed and could not be removed, by name, with what stands in the way.
        std::map<std::string, std::string> unremoved;
        void clear() {
            names.clear();
            unsaved.clear();
            unremoved.clear();
        }
    };
    KeptStops keptStops_;
    // An older run's file of kept stops being taken over: the stops whose entries are left to
    // make, in its order, the first `next` of them handed out, `out` shares of them being made
    // now. Guarded by mutex_.
    struct OlderKeptStops {
        std::vector<std::string> unmade;
        size_t next = 0;
        size_t out = 0;
        bool allKept = true;
    };
    std::optional<OlderKeptStops> olderKeptStops_;
    // What readRecordsAhead read at the older file's name before taking the lock, for the first
    // listing to take: the stops, or none when nothing stood there. Guarded by mutex_.
    std::optional<std::optional<std::vector<std::string>>> olderReadAhead_;
    // Whether the root's kept stops were read; guarded by mutex_.
    bool keptStopsRead_ = false;
    // The job as the passes are to see it while it is held back: a retry, counted and dated as
    // its record would say had its failed tries been written.
    void showHeldBackLocked(OutboxJob& job) const;
    // The paths of the remembered folders and what stands in the way, made again only when
    // they change; guarded by mutex_.
    EntryList rememberedPaths_;
    struct ListingDeleter {
        void operator()(Listing* listing) const;
    };
    // Guarded by mutex_.
    std::unique_ptr<Listing, ListingDeleter> listing_;
};

}  // namespace orvane
