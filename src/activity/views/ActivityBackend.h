#pragma once
// What the Activity views read and call: the controller's published values as one snapshot,
// the controller's operations, and the desktop services the rows and sheets use themselves.
// The application's backend sits over RecorderController; tests give their own.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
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
    // Waiting jobs whose audio file is not there: their rows neither call it safe nor play it.
    std::set<Uuid> jobsMissingAudio;
    // Stopped jobs whose stop only this run holds: their rows say what a quit would do.
    std::set<Uuid> jobsWithStopHeldUntilQuit;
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
        indexBuild_.setInterval(0);  // runs when no other event waits
        connect(&indexBuild_, &QTimer::timeout, this, &ActivityBackend::buildIndexSlice);
        connect(this, &ActivityBackend::finishedListsChanged, this, [this] {
            searchIndex_.sourcesChanged();
            indexBuild_.start();
        });
        // The lists a backend publishes as it is made are indexed from the first idle moment.
        indexBuild_.start();
    }

    // Valid until the next publishedChanged; read it again after that.
    virtual const ActivityPublished& published() const = 0;
    virtual Scheduler& scheduler() = 0;
    virtual ClipboardWriting& clipboard() = 0;
    virtual HapticFeedback& haptics() = 0;

    // The search index over the finished lists (about half the size of their texts). It lives
    // as long as the backend, not the page, and is brought in line with every new list in
    // idle slices whether a page is open or not: the first keystroke of the first opening
    // after launch, and of every later one, finds it ready, as building it within a keystroke
    // costs far more than a keystroke may take.
    ActivitySearchIndex& searchIndex() { return searchIndex_; }
    const ActivitySearchIndex& searchIndex() const { return searchIndex_; }
    // Text one idle slice of the index build reads: a few milliseconds, so input (or a
    // recording's work on this thread) waits no longer than that for it.
    static constexpr size_t kIndexSliceBytes = 1'000'000;

signals:
    // Any published value changed.
    void publishedChanged();
    // The finished lists (the recent results or the Saved history) were published anew; comes
    // before its publishedChanged. Other values (a progress tick, a copy receipt) change often
    // and leave the lists as they were.
    void finishedListsChanged();

private:
    // One slice; the timer stops once the index is in line, so nothing wakes while the lists
    // stay as they are.
    void buildIndexSlice() {
        const auto& sources = published().sources;
        if (searchIndex_.prepare(sources.recentResults.items(), sources.historyItems.items(), kIndexSliceBytes,
                                 {sources.recentResultStamps.items(), sources.historyItemStamps.items()}))
            indexBuild_.stop();
    }

    ActivitySearchIndex searchIndex_;
    QTimer indexBuild_{this};
};

}  // namespace orvane::activity
