#pragma once
// What the controller uses of the readable export, and the adapter over the export service.
// Blocking calls, made from worker threads; failures are the export's own exceptions.

#include <filesystem>
#include <memory>
#include <vector>

#include "export/DataExportService.h"
#include "outbox/DeliveredResult.h"
#include "pipeline/records/SavedRecords.h"

namespace orvane {

class RecorderDataExport {
public:
    virtual ~RecorderDataExport() = default;
    // Writes the archive and answers its path; progress goes to `owner` as it is made.
    virtual std::filesystem::path exportArchive(const std::vector<LocalExportItem>& localItems,
                                                const std::vector<DecryptedExportItem>& savedItems,
                                                DataExportProgressSink& owner) = 0;
    // Removes one of the export's own archives; one already gone is no error.
    virtual void removeOwnedArchive(const std::filesystem::path& archive) = 0;
    // Removes what exports of earlier runs left behind; throws the first file error.
    virtual void removeLeftovers() = 0;
};

class DataExportServiceAdapter final : public RecorderDataExport {
public:
    explicit DataExportServiceAdapter(std::shared_ptr<DataExportService> service) : service_(std::move(service)) {}

    std::filesystem::path exportArchive(const std::vector<LocalExportItem>& localItems,
                                        const std::vector<DecryptedExportItem>& savedItems,
                                        DataExportProgressSink& owner) override {
        return service_->exportArchive(localItems, savedItems, owner);
    }
    void removeOwnedArchive(const std::filesystem::path& archive) override { service_->removeOwnedArchive(archive); }
    void removeLeftovers() override { service_->removeLeftovers(); }

private:
    std::shared_ptr<DataExportService> service_;
};

}  // namespace orvane
