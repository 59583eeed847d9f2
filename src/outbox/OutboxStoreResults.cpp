// Delivered results, their later text versions, and every job's texts for export.
#include <algorithm>
#include <iterator>

#include "common/AtomicFile.h"
#include "common/UnicodeText.h"
#include "outbox/OutboxStore.h"
#include "outbox/OutboxStoreFiles.h"
#include "outbox/OutboxStoreListing.h"
#include "text/FaithfulnessCheck.h"

namespace orvane {

namespace fs = std::filesystem;
using State = OutboxJob::State;
using Kind = OutboxTextVersion::Kind;
using SyncState = OutboxTextVersion::SyncState;

DeliveredResult OutboxStore::addTextVersion(const std::string& text, Kind kind,
                                            const std::optional<PipelineVersionProvenance>& provenance, const Uuid& id,
                                            Date now) {
    Lock lock(mutex_);
    OutboxJob job = readJob(id);
    if (job.state != State::delivered) throw OutboxStoreError(OutboxStoreError::Code::resultNotDelivered);
    std::string trimmed = trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) throw OutboxStoreError(OutboxStoreError::Code::emptyTextVersion);

    fs::path directory = jobDirectory(id);
    if (kind == Kind::moreLiteral) {
        std::string raw = outbox_files::readText(outbox_files::fileIn(directory, job.rawTranscriptFilename));
        if (!isFaithfulTransformation(raw, trimmed)) throw OutboxStoreError(OutboxStoreError::Code::invalidTextVersion);
    }

    OutboxTextVersion version;
    version.id = Uuid::random();
    version.kind = kind;
    version.createdAt = now;
    version.filename = "version-" + version.id.lowerString() + ".txt";
    version.provenance = provenance;
    version.syncState = job.retention == OutboxJob::Retention::saved ? SyncState::pending : SyncState::notApplicable;

    fs::path file = directory / version.filename;
    if (outbox_files::exists(file)) throw OutboxStoreError(OutboxStoreError::Code::textVersionAlreadyExists);
    writeFileAtomically(file, trimmed);

    job.textVersions.push_back(std::move(version));
    job.updatedAt = now;
    writeJob(job);
    return deliveredResultLocked(id);
}

std::vector<DeliveredResult> OutboxStore::deliveredResults() {
    Lock lock(mutex_);
    const std::vector<ListedFolder*> listed = listedJobsLocked(true);
    // Room for the results that come next: the first of them (the first dictation after a
    // launch) then moves no long history to new memory while its text is being pasted.
    return deliveredInOrderLocked(listed, listed.size() / 16 + 16);
}

std::vector<DeliveredResult> OutboxStore::deliveredResults(const std::vector<Uuid>& ids) {
    Lock lock(mutex_);
    return deliveredInOrderLocked(listedFoldersLocked(ids));
}

std::vector<DeliveredResult> OutboxStore::deliveredInOrderLocked(const std::vector<ListedFolder*>& listed,
                                                                 size_t room) const {
    std::vector<ListedFolder*> jobs;
    jobs.reserve(listed.size());
    std::copy_if(listed.begin(), listed.end(), std::back_inserter(jobs),
                 [](const ListedFolder* folder) { return folder->job->state == State::delivered; });
    std::sort(jobs.begin(), jobs.end(),
              [](const ListedFolder* a, const ListedFolder* b) { return deliveredBefore(*a->job, *b->job); });
    std::vector<DeliveredResult> results;
    results.reserve(jobs.size() + room);
    // A result whose texts cannot be read (missing, not UTF-8, or another kind of entry or a
    // link in a file's place) is listed without them: one such entry hides no other result.
    // Any other failure fails the listing; the records read so far are let go first.
    try {
        for (ListedFolder* folder : jobs) {
            try {
                results.push_back(listedResultLocked(*folder));
            } catch (const fs::filesystem_error&) {
                results.push_back(withoutTexts(*folder->job));
            }
        }
    } catch (...) {
        releaseFinishedLocked(listed);
        throw;
    }
    releaseFinishedLocked(listed);
    return results;
}

std::vector<LocalExportItem> OutboxStore::localExportItems() {
    Lock lock(mutex_);
    std::vector<LocalExportItem> items;
    for (OutboxJob& job : allJobsLocked()) {
        fs::path directory = jobDirectory(job.id);
        LocalExportItem item;
        // A text that cannot be read is left out and named in the item; the rest of the job, and
        // every other job, is exported. A raw or clean text not written yet is no loss.
        const auto readText = [&](const std::string& name, bool written) -> std::optional<std::string> {
            try {
                const fs::path file = outbox_files::fileIn(directory, name);
                return written ? outbox_files::readText(file) : outbox_files::readTextIfExists(file);
            } catch (const fs::filesystem_error&) {
                item.unreadableTexts.push_back(name);
                return std::nullopt;
            }
        };
        for (const OutboxTextVersion& version : job.textVersions)
            if (std::optional<std::string> text = readText(version.filename, true))
                item.versions.push_back({version.id, version.kind, version.createdAt, std::move(*text), version.provenance});
        item.raw = readText(job.rawTranscriptFilename, false);
        item.cleaned = readText(job.cleanedTextFilename, false);
        fs::path audio = outbox_files::fileIn(directory, job.audioFilename);
        // Only a recording's own file: nothing another hand put in its place is read.
        std::error_code error;
        const fs::file_status status = fs::symlink_status(audio, error);
        if (error && error != std::errc::no_such_file_or_directory) outbox_files::fail("status", audio, error.value());
        if (fs::is_regular_file(status)) item.audioURL = audio;
        item.job = std::move(job);
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace orvane
