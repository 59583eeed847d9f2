#pragma once
// The readable export of all dictation history: one ZIP archive holding a JSON document per
// dictation, a manifest and the recordings' audio, written under the private temporary
// directory and handed back as a path for sharing; and the removal of such an archive.
//
// Thread-safe without a lock: the service keeps no state between calls, and each export works
// only in its own staging folder and partial archive, named by its own export id, so a
// removal may run while an export waits for its progress to be shown. Called from a worker
// thread, never from the UI thread.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "common/Clock.h"
#include "common/Uuid.h"
#include "export/DataExportProgress.h"
#include "export/ExportDocument.h"
#include "export/ExportFileManager.h"
#include "outbox/DeliveredResult.h"
#include "pipeline/records/SavedRecords.h"

namespace orvane {

// Where an export reports its progress: the owner publishes each value on its main thread
// and returns only once the value is set, so the export goes on after the owner shows it.
class DataExportProgressSink {
public:
    virtual ~DataExportProgressSink() = default;
    virtual void setExportProgress(const DataExportProgress& progress) = 0;
};

class DataExportService {
public:
    // The clock names archives and dates the manifest; each export draws its id from
    // `makeExportId`. The clock must outlive the service.
    explicit DataExportService(std::shared_ptr<ExportFileManager> fileManager = std::make_shared<ExportFileManager>(),
                               const Clock& clock = SystemClock::shared(),
                               std::function<Uuid()> makeExportId = &Uuid::random);

    // One document per dictation: the Saved items first, then each local job laid over the
    // Saved document of the same id (or a new one). Reads nothing, cannot fail, and leaves
    // audioFilename absent. Keys iterate in the order of the ids' upper-case text.
    static std::map<Uuid, ExportDocument> makeDocuments(const std::vector<LocalExportItem>& localItems,
                                                        const std::vector<DecryptedExportItem>& savedItems);
    // The same documents handed to `body` one at a time, in key order, each built just before,
    // with its position (1...count) and the count.
    static void forEachDocument(const std::vector<LocalExportItem>& localItems,
                                const std::vector<DecryptedExportItem>& savedItems,
                                const std::function<void(ExportDocument&, int64_t position, int64_t count)>& body);

    // Writes the archive and returns its path in the exports folder; the manifest's notes name
    // the documents whose texts the outbox could not read. Progress goes to `owner`:
    // gathering, preparing 1...n, addingAudio 1...m, finishing. Throws the first error met,
    // unchanged: a file error, a JSON encoding error, or a DataExportError of the ZIP writer.
    // After a failure no staging folder, partial archive or finished archive of this export
    // remains (a failure to create the folders leaves what existed before).
    std::filesystem::path exportArchive(const std::vector<LocalExportItem>& localItems,
                                        const std::vector<DecryptedExportItem>& savedItems,
                                        DataExportProgressSink& owner);

    // Deletes one of this service's finished archives: a "orvane-export-….zip" file directly
    // in the exports folder, judged after removing "." and ".." from the path. Anything else
    // throws DataExportError::invalidOwnedArchive and is left alone. An archive already gone
    // is success; a failed removal throws the file error.
    void removeOwnedArchive(const std::filesystem::path& archive);

    // Removes every staging folder, partial archive and finished archive an export of this
    // program left in its folders (a crash, a kill, a quit before the archive's expiry), each
    // matched by its exact name; links are removed, never followed. Tries them all, then
    // throws the first file error.
    void removeLeftovers();

private:
    std::shared_ptr<ExportFileManager> fileManager_;
    const Clock* clock_;
    std::function<Uuid()> makeExportId_;
};

}  // namespace orvane
