#include "outbox/OutboxStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string_view>

#include "common/AtomicFile.h"
#include "common/Paths.h"
#include "outbox/OutboxStoreFiles.h"
#include "outbox/OutboxStoreListing.h"

namespace orvane {

namespace fs = std::filesystem;
using State = OutboxJob::State;

namespace {

// Beside a folder whose job's stop is kept until its record can be written.
constexpr const char* kStopKept = "its recording will be stopped once it can be written";
// The same when nothing could be written that keeps the stop past this run.
constexpr const char* kStopHeldUntilQuit =
    "its recording will be stopped once it can be written; the stop could not be saved, so if orvane quits "
    "first, the recording will be processed after it opens again";

}  // namespace

int64_t OutboxStore::defaultCapacityProvider(const fs::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) outbox_files::fail("statvfs", path, errno);
    using Limit = std::numeric_limits<int64_t>;
    unsigned long long blocks = info.f_bavail, size = info.f_frsize;
    if (size == 0 || blocks > static_cast<unsigned long long>(Limit::max()) / size)
        throw OutboxStoreError(OutboxStoreError::Code::storageCapacityUnavailable);
    return static_cast<int64_t>(blocks * size);
}

std::chrono::duration<double> OutboxStore::retryDelay(int64_t retryCount) {
    double exponent = static_cast<double>(std::min<int64_t>(retryCount, 6));
    return std::chrono::duration<double>(std::min(5.0 * std::pow(2.0, exponent), 300.0));
}

OutboxStore::OutboxStore(std::optional<fs::path> rootURL, CapacityProvider capacityProvider, const Clock& clock)
    : rootURL_(rootURL ? std::move(*rootURL) : applicationSupportDirectory() / "outbox"),
      capacityProvider_(std::move(capacityProvider)),
      clock_(&clock),
      listing_(new Listing) {}

fs::path OutboxStore::jobDirectory(const Uuid& id) const { return rootURL_ / id.upperString(); }

// Reading and writing records.

OutboxJob OutboxStore::readJob(const Uuid& id) const {
    OutboxJob job = OutboxJob::decodeJson(outbox_files::readStoredFile(jobDirectory(id) / outbox_files::kJobFilename));
    // A record of another job in this folder (copied or edited by hand) is not this job, and
    // writing it back would put it in that job's folder.
    if (!outbox_files::holdsJob(id.upperString(), job)) throw OutboxStoreError(OutboxStoreError::Code::jobNotFound);
    return job;
}

namespace {

// A record of a transcription under way is put back to waiting by the launch recovery anyway:
// its loss in a power failure costs nothing, so the next synced write carries it.
RenameDurability recordDurability(const OutboxJob& job) {
    const bool underWay = job.state == State::uploading || job.state == State::transcribing;
    return underWay ? RenameDurability::deferred : RenameDurability::synced;
}

}  // namespace

void OutboxStore::writeJob(const OutboxJob& job) const {
    writeFileAtomically(jobDirectory(job.id) / outbox_files::kJobFilename, job.encodeJson(), recordDurability(job));
    forgetRecordLocked(job.id);
    // What it says now counts, not the failed tries held back while it could not be written.
    heldBack_.erase(job.id.upperString());
}

void OutboxStore::writeJobAt(int folder, const OutboxJob& job) const {
    writeFileAtomicallyAt(folder, outbox_files::kJobFilename, job.encodeJson(),
                          jobDirectory(job.id) / outbox_files::kJobFilename, recordDurability(job));
    forgetRecordLocked(job.id);
    heldBack_.erase(job.id.upperString());
}

OutboxJob OutboxStore::loadJob(const Uuid& id) {
    Lock lock(mutex_);
    return readJob(id);
}

fs::path OutboxStore::audioURL(const Uuid& id) {
    Lock lock(mutex_);
    return outbox_files::fileIn(jobDirectory(id), readJob(id).audioFilename);
}

void OutboxStore::ensureRootDirectory() {
    Lock lock(mutex_);
    ensureRootDirectoryLocked();
}

void OutboxStore::ensureRootDirectoryLocked() { createPrivateDirectories(rootURL_); }

// Creation.

PreparedRecording OutboxStore::prepareRecording(OutboxJob::Retention retention,
                                                OutboxJob::RequestedOutput requestedOutput,
                                                ProcessingPrivacy processingPrivacy,
                                                const std::string& localeIdentifier,
                                                const PipelineRoutingPolicy& routingPolicy) {
    Lock lock(mutex_);
    ensureRootDirectoryLocked();
    const std::optional<outbox_files::FileStamp> rootBefore = outbox_files::stampOf(rootURL_);

    int64_t available = capacityProvider_(rootURL_);
    if (available < minimumFreeBytes) throw OutboxStoreError::insufficientStorage(available, minimumFreeBytes);

    OutboxJob job;
    job.id = Uuid::random();
    job.createdAt = clock_->now();
    job.updatedAt = job.createdAt;
    job.audioFilename = "audio.m4a";
    job.rawTranscriptFilename = "raw.txt";
    job.cleanedTextFilename = "cleaned.txt";
    job.retention = retention;
    job.requestedOutput = requestedOutput;
    job.processingPrivacy = processingPrivacy;
    job.localeIdentifier = localeIdentifier;
    job.routingPolicyVersion = routingPolicy.version;
    job.routingPolicy = routingPolicy;
    job.state = State::recording;
    job.retryCount = 0;
    job.allowsExpensiveNetworkUpload = false;
    job.baseSyncState = OutboxTextVersion::SyncState::notApplicable;

    // The directory is made and given its record under a hidden name, then renamed into
    // place, so a listing never meets a job directory without a record, even after a crash.
    fs::path directory = jobDirectory(job.id);
    fs::path staging = rootURL_ / (std::string(outbox_files::kStagingPrefix) + job.id.lowerString());
    if (::mkdir(staging.c_str(), 0700) != 0) outbox_files::fail("mkdir", staging, errno);
    try {
        writeFileAtomically(staging / outbox_files::kJobFilename, job.encodeJson());
        // Never replaces: an existing job directory is a failure.
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, directory.c_str(), RENAME_NOREPLACE) != 0)
            outbox_files::fail("rename", directory, errno);
    } catch (...) {
        // A failed first write leaves nothing behind that could block the listings.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
    syncDirectory(rootURL_);

    // A listing that was current before this job knows the root again with the job's folder
    // added, so the next one need not read a Saved user's thousands of folders again.
    Listing& listing = *listing_;
    if (listing.rootStamp && listing.rootStamp == rootBefore) {
        const std::string name = job.id.upperString();
        const auto known = listing.folders.try_emplace(name).first;
        ListedFolder& folder = known->second;
        folder.name = known->first;
        folder.listedIn = listing.generation;
        listing.open.insert(&folder);
        listing.rootStamp = outbox_files::stampOf(rootURL_);
    }
    return {job, directory / job.audioFilename};
}

// Listing.

std::vector<OutboxJob> OutboxStore::allJobs() {
    Lock lock(mutex_);
    return allJobsLocked();
}

// In name order, which is path order below one root.
std::vector<fs::path> OutboxStore::unreadableEntries() { return sharedUnreadableEntries()->paths; }

OutboxStore::EntryList OutboxStore::sharedUnreadableEntries() {
    Lock lock(mutex_);
    if (!rememberedPaths_) {
        auto named = std::make_shared<NamedFolders>();
        // The few named beside the left-out folders: what is left of removals, an odd entry where
        // stops are kept, and finished jobs the expiry could not remove (unless left out, which
        // says more), by name.
        std::map<std::string_view, const std::string*> others;
        for (const auto& [name, obstacle] : leftovers_) others.emplace(name, &obstacle);
        for (const auto& [name, obstacle] : keptStops_.unremoved) others.emplace(name, &obstacle);
        for (const auto& [name, overdue] : overdue_)
            if (!remembered_.contains(name)) others.emplace(name, &overdue.obstacle);
        named->paths.reserve(remembered_.size() + others.size());
        named->obstacles.reserve(remembered_.size() + others.size());
        named->leftovers = leftovers_.size();
        // Both in name order: merged, they stay in path order.
        auto other = others.begin();
        const auto nameOthersBefore = [&](const std::string* name) {
            for (; other != others.end() && (!name || other->first < *name); ++other) {
                named->paths.push_back(rootURL_ / other->first);
                named->obstacles.push_back(*other->second);
            }
        };
        for (const auto& [name, needs] : remembered_) {
            nameOthersBefore(&name);
            named->paths.push_back(rootURL_ / name);
            // A folder left out is plain to see; one whose job goes on, or will end stopped,
            // needs the reason.
            named->obstacles.push_back(needs.listed ? needs.obstacle
                                       : !needs.stop ? std::string()
                                       : keptStops_.unsaved.contains(name) ? std::string(kStopHeldUntilQuit)
                                                                           : std::string(kStopKept));
        }
        nameOthersBefore(nullptr);
        named->awaited.reserve(owed_.size());
        for (const auto& [name, needs] : owed_) named->awaited.push_back(rootURL_ / name);
        for (const std::string& name : keptStops_.unsaved) named->stopsLostByAQuit.push_back(rootURL_ / name);
        rememberedPaths_ = std::move(named);
    }
    return rememberedPaths_;
}

std::vector<OutboxJob> OutboxStore::unfinishedJobs() {
    Lock lock(mutex_);
    return unfinishedJobsLocked();
}

std::vector<OutboxJob> OutboxStore::runnableJobs(Date now) {
    Lock lock(mutex_);
    std::vector<OutboxJob> jobs = unfinishedJobsLocked();
    std::erase_if(jobs, [now](const OutboxJob& job) {
        switch (job.state) {
            case State::waitingForNetwork: return false;
            case State::waitingForModel:
            case State::retryScheduled: return !job.nextAttemptAt || *job.nextAttemptAt > now;
            default: return true;
        }
    });
    return jobs;
}

std::optional<Date> OutboxStore::earliestNextAttempt() {
    Lock lock(mutex_);
    std::optional<Date> earliest;
    for (const OutboxJob& job : unfinishedJobsLocked())
        if (job.nextAttemptAt && (!earliest || *job.nextAttemptAt < *earliest)) earliest = job.nextAttemptAt;
    return earliest;
}

// Delivered results.

DeliveredResult OutboxStore::deliveredResult(const Uuid& id) {
    Lock lock(mutex_);
    return deliveredResultLocked(id);
}

DeliveredResult OutboxStore::deliveredResultLocked(const Uuid& id) const { return deliveredResultOf(readJob(id)); }

OutboxStore::DeliveredTexts OutboxStore::readDeliveredTexts(const OutboxJob& job) const {
    const fs::path directory = jobDirectory(job.id);
    DeliveredTexts texts;
    texts.raw = outbox_files::readText(outbox_files::fileIn(directory, job.rawTranscriptFilename));
    texts.cleaned = outbox_files::readText(outbox_files::fileIn(directory, job.cleanedTextFilename));
    texts.versions.reserve(job.textVersions.size());
    for (const OutboxTextVersion& version : job.textVersions)
        texts.versions.push_back(outbox_files::readText(outbox_files::fileIn(directory, version.filename)));
    return texts;
}

DeliveredResult OutboxStore::deliveredResultOf(OutboxJob job) const {
    if (job.state != State::delivered) throw OutboxStoreError(OutboxStoreError::Code::resultNotDelivered);
    DeliveredTexts texts = readDeliveredTexts(job);
    return withTexts(std::move(job), std::move(texts));
}

DeliveredResult OutboxStore::withoutTexts(OutboxJob job) {
    DeliveredResult result;
    result.job = std::move(job);
    result.textsUnreadable = true;
    return result;
}

DeliveredResult OutboxStore::withTexts(OutboxJob job, DeliveredTexts texts) {
    DeliveredResult result;
    result.raw = std::move(texts.raw);
    result.cleaned = std::move(texts.cleaned);
    result.versions.reserve(texts.versions.size());
    for (size_t k = 0; k < texts.versions.size(); ++k)
        result.versions.push_back({job.textVersions[k], std::move(texts.versions[k])});
    result.job = std::move(job);
    return result;
}

}  // namespace orvane
