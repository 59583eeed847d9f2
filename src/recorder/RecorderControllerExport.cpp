// The readable export of all data: gathering, writing the archive with published progress, and
// removing the archive again (by the user, before the next export, or 600 s after it was made).

#include "recorder/RecorderController.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <mutex>

#include "export/DataExportError.h"
#include "pipeline/PipelineClientError.h"
#include "platform/http/HttpSession.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

// A readable archive of everything does not stay on disk longer than this.
constexpr auto kExportLifetime = 600s;

const char* const kExportNeedsRepair = "Repair Saved access before exporting synced history. No export was created.";
const char* const kExportFailed =
    "Your complete export could not be prepared. Check your connection and try again; no partial file was kept.";
const char* const kExportTooLarge =
    "Your complete export is too large for one archive. No partial file was kept.";
const char* const kExportFilesFailed =
    "Your complete export could not be prepared because a file on this computer could not be read or written. Try "
    "again; no partial file was kept.";

// Only a failure of the service or the network is a matter of the connection.
const char* exportFailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpTransportError&) {
        return kExportFailed;
    } catch (const PipelineClientError&) {
        return kExportFailed;
    } catch (const DataExportError& error) {
        if (error.errorCase() == DataExportError::Case::archiveTooLarge) return kExportTooLarge;
    } catch (...) {
    }
    return kExportFilesFailed;
}
const char* const kExportNotRemoved =
    "The readable export could not be removed from this computer. Close and reopen orvane, then use Delete orvane "
    "data before handing the computer to anyone else.";

}  // namespace

// The export reports its progress on a worker thread and goes on only once the value is
// published on the main thread. The wait also ends when the published call is dropped unrun
// (the application going away), so an export never outlives it blocked.
class RecorderController::ExportProgressChannel final : public DataExportProgressSink {
public:
    ExportProgressChannel(RecorderController* owner, CancellationToken cancellation)
        : owner_(owner), cancellation_(std::move(cancellation)) {}

    void setExportProgress(const DataExportProgress& progress) override {
        // A wipe began: the export ends here, and the service removes what it wrote.
        cancellation_.throwIfCancelled();
        auto wait = std::make_shared<Wait>();
        auto release = std::make_shared<Release>(wait);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [owner = owner_, progress, release] {
                if (owner) owner->setExportProgress(progress);
            },
            Qt::QueuedConnection);
        release.reset();
        std::unique_lock lock(wait->mutex);
        wait->shown.wait(lock, [&] { return wait->done; });
    }

private:
    struct Wait {
        std::mutex mutex;
        std::condition_variable shown;
        bool done = false;
    };
    // Ends the wait when the last copy of the posted call goes, run or not.
    struct Release {
        explicit Release(std::shared_ptr<Wait> wait) : wait(std::move(wait)) {}
        ~Release() {
            std::lock_guard lock(wait->mutex);
            wait->done = true;
            wait->shown.notify_all();
        }
        std::shared_ptr<Wait> wait;
    };

    QPointer<RecorderController> owner_;
    CancellationToken cancellation_;
};

QCoro::Task<> RecorderController::exportData() {
    OwnerGuard self(this);
    if (exportProgress_) co_return;
    setDataLifecycleError(std::nullopt);
    setExportProgress(DataExportProgress::gathering());
    auto run = std::make_shared<CancellationSource>();
    runningExport_ = run;

    auto outbox = services_.outbox;
    auto saved = services_.saved;
    auto exporter = services_.exporter;
    std::exception_ptr failure;
    try {
        co_await removeReadableExport();
        if (!self) co_return;
        run->token().throwIfCancelled();

        auto gather = onWorker([outbox] { return outbox->localExportItems(); });
        std::vector<LocalExportItem> localItems = co_await gather;
        if (!self) co_return;
        run->token().throwIfCancelled();

        std::vector<DecryptedExportItem> savedItems;
        if (retention_ == OutboxJob::Retention::saved) {
            auto ask = onWorker([saved] { return saved->savedAccountDiffers(); });
            const bool stored = co_await ask;
            if (!self) co_return;
            if (stored) {
                auto fetch = onWorker([saved] { return saved->exportSaved(); });
                savedItems = co_await fetch;
                if (!self) co_return;
                run->token().throwIfCancelled();
            }
        }

        auto channel = std::make_shared<ExportProgressChannel>(this, run->token());
        auto write = onWorker([exporter, channel, localItems = std::move(localItems), savedItems = std::move(savedItems)] {
            return exporter->exportArchive(localItems, savedItems, *channel);
        });
        const std::filesystem::path archive = co_await write;
        if (!self) co_return;
        if (run->isCancelled()) {
            // Finished after a wipe began: nothing readable is published or left behind.
            auto remove = onWorker([exporter, archive] { exporter->removeOwnedArchive(archive); });
            try {
                co_await remove;
            } catch (...) {
                // the wipe's sweep of the export folders takes it
            }
            if (!self) co_return;
            throw CancellationError();
        }
        setExportURL(archive);
        scheduleExportExpiry(archive);
        if (runningExport_ == run) runningExport_.reset();
        setExportProgress(std::nullopt);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (runningExport_ == run) runningExport_.reset();
    if (run->isCancelled()) {
        // Ended by a deletion of everything, which reports its own outcome.
        setExportProgress(std::nullopt);
        co_return;
    }

    // Only a refused credential is a matter of Saved access; any other failure is not
    // repaired there, Saved on or off.
    if (isSavedAuthorizationFailure(failure)) {
        markSavedAccessNeedsRepair(kExportNeedsRepair);
        setDataLifecycleError(std::string(kExportNeedsRepair));
    } else {
        setDataLifecycleError(std::string(exportFailureText(failure)));
    }
    setExportProgress(std::nullopt);
}

QCoro::Task<> RecorderController::removeReadableExport() {
    OwnerGuard self(this);
    if (exportExpiryTask_) {
        exportExpiryTask_->cancel();
        exportExpiryTask_.reset();
    }
    if (!exportURL_) co_return;
    const std::filesystem::path archive = *exportURL_;
    auto exporter = services_.exporter;
    auto remove = onWorker([exporter, archive] { exporter->removeOwnedArchive(archive); });
    co_await remove;
    if (!self) co_return;
    // An archive published meanwhile by a newer export stays.
    if (exportURL_ == archive) setExportURL(std::nullopt);
}

void RecorderController::scheduleExportExpiry(const std::filesystem::path& url) {
    if (exportExpiryTask_) exportExpiryTask_->cancel();
    auto slot = std::make_shared<TaskHandle>();
    exportExpiryTask_ = slot;
    runExportExpiry(slot, url);
}

QCoro::Task<> RecorderController::runExportExpiry(TaskSlot slot, std::filesystem::path url) {
    OwnerGuard self(this);
    const CancellationToken token = slot->cancellation.token();
    co_await platform_.scheduler->sleepFor(kExportLifetime, token);
    if (slot->cancellation.isCancelled() || !self) co_return;
    if (exportURL_ != url) co_return;
    bool removed = true;
    try {
        co_await removeReadableExport();
    } catch (...) {
        removed = false;
    }
    if (!self) co_return;
    if (!removed) setDataLifecycleError(std::string(kExportNotRemoved));
}

}  // namespace orvane
