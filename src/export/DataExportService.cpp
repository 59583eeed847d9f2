/*
 * Packs documents, a manifest and audio into one ZIP archive, and clears away what exports leave
 * behind. exportArchive writes documents and manifest into a staging folder of its own, packs them
 * together with the audio into a partial file, and moves that to its final name once it is
 * complete. One export id names all three, so separate exports do not collide. removeLeftovers
 * goes by the shape of a name alone and cannot tell a running export from an abandoned one, so it
 * must not run during an export.
 */
#include "export/DataExportService.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "export/DataExportError.h"
#include "export/ExportNames.h"
#include "export/ZIPArchiveWriter.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

std::string audioLeftOutNote(int64_t count) {
    return count == 1 ? std::string("The audio of 1 recording was removed from this computer during the export and is "
                                    "not included.")
                      : "The audio of " + std::to_string(count) +
                            " recordings was removed from this computer during the export and is not included.";
}

// Names the documents of the recordings whose texts could not be read, so the person knows
// which of them lack what.
std::string textsLeftOutNote(const std::vector<std::string>& documents) {
    std::string note = "Text of " + std::to_string(documents.size()) +
                       (documents.size() == 1 ? " recording" : " recordings") +
                       " could not be read on this computer and is not included: ";
    for (size_t i = 0; i < documents.size(); ++i) note += (i == 0 ? "" : ", ") + documents[i];
    return note + ".";
}

}  // namespace

// The clock is kept by address and must outlive the service.
DataExportService::DataExportService(std::shared_ptr<ExportFileManager> fileManager, const Clock& clock,
                                     std::function<Uuid()> makeExportId)
    : fileManager_(std::move(fileManager)), clock_(&clock), makeExportId_(std::move(makeExportId)) {}

// Returns only when the archive is in place, otherwise throws. Progress runs from gathering
// through one step per document and one per audio file to finishing; rounds repeated because of
// lost audio report nothing further.
fs::path DataExportService::exportArchive(const std::vector<LocalExportItem>& localItems,
                                          const std::vector<DecryptedExportItem>& savedItems,
                                          DataExportProgressSink& owner) {
    owner.setExportProgress(DataExportProgress::gathering());

    const Uuid exportId = makeExportId_();
    const fs::path temporary = fileManager_->temporaryDirectory();
    const fs::path staging = temporary / export_names::kStagingRootName / export_names::partialName(exportId);
    const fs::path exports = temporary / export_names::kExportsFolderName;

    fileManager_->createPrivateDirectory(staging);
    // The cleanup at the end of this method is not in force yet, so this step undoes the staging
    // folder itself. A failure to remove it is swallowed, and the caller sees why the exports
    // folder could not be made.
    try {
        fileManager_->createPrivateDirectory(exports);
    } catch (...) {
        // The staging folder was made for this export alone; it does not outlive it.
        try {
            fileManager_->removeItem(staging);
        } catch (...) {
        }
        throw;
    }
    const fs::path partial = exports / export_names::partialName(exportId);

    // A job still being recorded has no finished audio yet: it is not part of the export.
    std::vector<LocalExportItem> finishedItems;
    finishedItems.reserve(localItems.size());
    // The texts the outbox could not read are left out of their documents, which say the rest.
    std::vector<std::string> textsLeftOut;
    for (const LocalExportItem& item : localItems) {
        if (item.job.state == OutboxJob::State::recording) continue;
        finishedItems.push_back(item);
        if (!item.unreadableTexts.empty()) textsLeftOut.push_back(export_names::documentArchivePath(item.job.id));
    }
    // Sorted by path, so the note does not depend on the order of localItems.
    std::sort(textsLeftOut.begin(), textsLeftOut.end());

    // Set once the archive stands under its final name. If removing the staging folder then fails,
    // the handler below knows to delete the archive as well.
    std::optional<fs::path> finished;
    try {
        std::vector<std::pair<Uuid, fs::path>> audio;
        for (const LocalExportItem& item : finishedItems)
            if (item.audioURL) audio.emplace_back(item.job.id, *item.audioURL);
        // A document names its audio from the start, so each is written once, in its final form.
        std::set<Uuid> withAudio;
        for (const auto& [id, source] : audio) withAudio.insert(id);

        std::vector<ZIPArchiveWriter::Entry> entries;
        ExportArchiveManifest manifest;
        // Only the path and the file of each document outlive the callback. The same path goes
        // into the archive entries and the manifest, which keeps the two lists in step.
        forEachDocument(finishedItems, savedItems, [&](ExportDocument& document, int64_t k, int64_t documentCount) {
            owner.setExportProgress(DataExportProgress::preparing(k, documentCount));
            if (withAudio.contains(document.id)) document.audioFilename = export_names::audioArchivePath(document.id);
            const fs::path file = staging / export_names::documentFileName(document.id);
            fileManager_->writeFile(file, encodeExportJson(document.toJson()));
            const std::string path = export_names::documentArchivePath(document.id);
            entries.push_back({path, file});
            manifest.dictationFiles.push_back(path);
        });

        manifest.exportedAt = clock_->now();
        int64_t audioLeftOut = 0;
        // Runs again after each round of lost audio, so it rebuilds the notes from nothing: when
        // audioLeftOut goes from 1 to 3, the manifest ends up with a single audio note that says
        // 3. The export time is set once, outside, and stays the same.
        const auto writeManifest = [&] {
            manifest.notes.clear();
            if (!textsLeftOut.empty()) manifest.notes.push_back(textsLeftOutNote(textsLeftOut));
            if (audioLeftOut > 0) manifest.notes.push_back(audioLeftOutNote(audioLeftOut));
            fileManager_->writeFile(staging / export_names::kManifestName, encodeExportJson(manifest.toJson()));
        };
        writeManifest();
        // The entry refers to the staging file, so rewriting that file changes what the next round
        // packs without touching the entry.
        entries.push_back({export_names::kManifestName, staging / export_names::kManifestName});

        const int64_t audioCount = static_cast<int64_t>(audio.size());
        int64_t k = 0;
        // Audio is listed here, not copied into staging. Its original file has to last until the
        // archive is written, which is why the loop below copes with files that vanish.
        for (const auto& [id, source] : audio) {
            owner.setExportProgress(DataExportProgress::addingAudio(++k, audioCount));
            entries.push_back({export_names::audioArchivePath(id), source});
        }

        owner.setExportProgress(DataExportProgress::finishing());
        // Audio that the day-old purge or a delete removed after it was gathered is left out and
        // counted in the manifest's notes; any other failure ends the export. Each round drops at
        // least one entry, so this ends.
        for (;;) {
            // Three documents that all have audio make 7 entries: 3 documents, the manifest and 3
            // audio files. If one audio file vanishes, the first write fails, 6 entries go into
            // the second, and the manifest reports 1 recording.
            try {
                ZIPArchiveWriter::write(entries, partial);
                break;
            } catch (...) {
                // The exception is not examined. A failure is put down to lost audio when at least
                // one source no longer exists; with none missing, another round would have nothing
                // to drop, so the failure is passed on.
                std::set<fs::path> gone;
                for (const auto& [id, source] : audio)
                    if (!fileManager_->fileExists(source)) gone.insert(source);
                if (gone.empty()) throw;
                // The failed write may have left a cut-off file under this name.
                if (fileManager_->fileExists(partial)) fileManager_->removeItem(partial);
                // Matched by source path, so the documents and the manifest, whose sources lie in
                // staging, stay listed.
                std::erase_if(entries, [&](const ZIPArchiveWriter::Entry& entry) { return gone.count(entry.sourceURL) > 0; });
                // Collected before `audio` is pruned, since that list is what links a lost path to
                // its recording. Being a set, it counts recordings: two lost files of one id add
                // 1.
                std::set<Uuid> goneIds;
                for (const auto& [id, source] : audio)
                    if (gone.count(source) > 0) goneIds.insert(id);
                audioLeftOut += static_cast<int64_t>(goneIds.size());
                std::erase_if(audio, [&](const auto& pair) { return gone.count(pair.second) > 0; });
                // Documents are not kept: the ones that named a lost audio file are made again
                // and rewritten without it.
                forEachDocument(finishedItems, savedItems, [&](ExportDocument& document, int64_t, int64_t) {
                    if (goneIds.count(document.id) == 0) return;
                    withAudio.erase(document.id);
                    // Overwrites the same staging file, so the document's existing entry stays
                    // valid.
                    fileManager_->writeFile(staging / export_names::documentFileName(document.id),
                                            encodeExportJson(document.toJson()));
                });
                writeManifest();
            }
        }

        // Reads the clock anew, so the time in the name can be later than the manifest's export
        // time, which was taken before packing.
        const fs::path archive = exports / export_names::archiveName(clock_->now(), exportId);
        if (fileManager_->fileExists(archive)) fileManager_->removeItem(archive);
        // Both paths lie in the exports folder, and the final name appears only after the ZIP has
        // been written in full.
        fileManager_->moveItem(partial, archive);
        finished = archive;
        fileManager_->removeItem(staging);
        return archive;
    } catch (...) {
        // Nothing of a failed export stays, not even an archive already moved into place.
        std::vector<fs::path> leftovers{staging, partial};
        if (finished) leftovers.push_back(*finished);
        // Each removal has its own try, so one that fails does not keep the others from running or
        // replace the error the caller receives.
        for (const fs::path& leftover : leftovers) {
            try {
                if (fileManager_->fileExists(leftover)) fileManager_->removeItem(leftover);
            } catch (...) {
            }
        }
        throw;
    }
}

namespace {

// Whether `name` has the shape of `shape`, character for character: 'd' a digit, 'h' a
// lower-case and 'H' an upper-case hexadecimal digit, anything else itself.
bool matchesShape(const std::string& name, std::string_view shape) {
    // Equal lengths make the index valid in both strings and rule out anything extra before or
    // after the shape.
    if (name.size() != shape.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool digit = c >= '0' && c <= '9';
        // The literal parts of a shape must not contain d, h or H, which would match as classes.
        // Neither "orvane-export-" nor ".partial" does.
        switch (shape[i]) {
            case 'd': if (!digit) return false; break;
            case 'h': if (!digit && !(c >= 'a' && c <= 'f')) return false; break;
            case 'H': if (!digit && !(c >= 'A' && c <= 'F')) return false; break;
            default: if (c != shape[i]) return false; break;
        }
    }
    return true;
}

bool isPartialName(const std::string& name) { return matchesShape(name, "HHHHHHHH-HHHH-HHHH-HHHH-HHHHHHHHHHHH.partial"); }

// The id must be lower case here but upper case in a partial name. Digits are not checked as a
// date, so a month of 99 would match.
bool isArchiveName(const std::string& name) {
    return matchesShape(name, "orvane-export-dddd-dd-dd-ddddddZ-hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh.zip");
}

}  // namespace

void DataExportService::removeLeftovers() {
    const fs::path temporary = fileManager_->temporaryDirectory();
    std::exception_ptr firstFailure;
    // Failures are put aside so that one stubborn item stops neither the rest of its folder nor
    // the second folder; the first is thrown at the end.
    auto sweep = [&](const fs::path& folder, auto&& owned) {
        try {
            for (const std::string& name : fileManager_->folderEntries(folder)) {
                if (!owned(name)) continue;
                try {
                    fileManager_->removeItem(folder / name);
                } catch (...) {
                    if (!firstFailure) firstFailure = std::current_exception();
                }
            }
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    };
    sweep(temporary / export_names::kStagingRootName, isPartialName);
    // Finished archives go too, so a path returned earlier by exportArchive is no longer valid
    // after this.
    sweep(temporary / export_names::kExportsFolderName,
          [](const std::string& name) { return isPartialName(name) || isArchiveName(name); });
    if (firstFailure) std::rethrow_exception(firstFailure);
}

void DataExportService::removeOwnedArchive(const fs::path& archive) {
    fs::path exports = (fileManager_->temporaryDirectory() / export_names::kExportsFolderName).lexically_normal();
    // Normalising resolves ".." by text before the parent is compared: a path of the exports
    // folder followed by "../x.zip" ends up beside that folder and is refused. Symbolic links are
    // not followed here.
    const fs::path given = archive.lexically_normal();
    const std::string name = given.filename().string();
    const bool owned = given.is_absolute() && given.parent_path() == exports && given.extension() == ".zip" &&
                       name.starts_with(export_names::kArchivePrefix);
    if (!owned) throw DataExportError(DataExportError::Case::invalidOwnedArchive);
    // An archive that is already gone is no error, so the call can be repeated.
    if (fileManager_->fileExists(given)) fileManager_->removeItem(given);
}

}  // namespace orvane
