#pragma once
// What the Activity views read and call: the controller's published values as one snapshot,
// the controller's operations, and the desktop services the rows and sheets use themselves.
// The application's backend sits over RecorderController; tests give their own.

#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "activity/ActivityController.h"
#include "activity/ActivityPage.h"
#include "activity/ActivitySearchIndex.h"
#include "activity/ActivityTexts.h"
#include "async/Scheduler.h"
#include "pipeline/records/SavedRecords.h"
#include "platform/desktop/ClipboardWriting.h"
#include "platform/desktop/HapticFeedback.h"
#include "platform/desktop/Shortcut.h"

namespace orvane::activity {

using SavedItem = PipelineHistoryItem;

// The published values the page, its rows and its sheets read.
struct ActivityPublished {
    ActivitySources<SavedItem> sources;
    std::optional<Uuid> activeProcessingJobID;
    std::optional<ChunkProgress> processingProgress;
    std::map<Uuid, int64_t> pendingAudioBytes;
    std::optional<Uuid> playingJobID;
    std::optional<CopyReceipt> copyReceipt;
    Shortcut shortcut = Shortcut::optionSpace;
    std::optional<std::string> activityCleanupNotice;
    std::optional<std::string> savedSetupError;
    bool isConfiguringSaved = false;
    bool isRetryingAll = false;
};

class ActivityBackend : public QObject, public ActivityController<SavedItem> {
    Q_OBJECT
public:
    explicit ActivityBackend(QObject* parent = nullptr) : QObject(parent) {
        connect(this, &ActivityBackend::finishedListsChanged, this, [this] { searchIndex_.sourcesChanged(); });
    }

    // Valid until the next publishedChanged; read it again after that.
    virtual const ActivityPublished& published() const = 0;
    virtual Scheduler& scheduler() = 0;
    virtual ClipboardWriting& clipboard() = 0;
    virtual HapticFeedback& haptics() = 0;

    // The search index over the finished lists. It lives as long as the backend, not the page,
    // so each opening of the page starts from what the openings before built; it follows every
    // new list from here even while no page is open. The page builds it while shown. It stays
    // when the page closes (about half the size of the texts): the page is opened again often,
    // and rebuilding it costs more than a keystroke may take.
    ActivitySearchIndex& searchIndex() { return searchIndex_; }
    const ActivitySearchIndex& searchIndex() const { return searchIndex_; }

signals:
    // Any published value changed.
    void publishedChanged();
    // The finished lists (the recent results or the Saved history) were published anew; comes
    // before its publishedChanged. Other values (a progress tick, a copy receipt) change often
    // and leave the lists as they were.
    void finishedListsChanged();

private:
    ActivitySearchIndex searchIndex_;
};

}  // namespace orvane::activity
