#pragma once
// The Activity page for its QML view: the page's own state, what it derives from the
// controller's published values (the state to show, the search row, the empty card, the list
// of pieces) and its actions. The controller is the application's RecorderController, or any
// ActivityBackend. A change of the published values rebuilds the page once per turn of the
// event loop; the page's own changes rebuild it at once.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

#include "activity/ActivityCalendar.h"
#include "activity/ActivityFormat.h"
#include "activity/ActivityPage.h"
#include "activity/ActivityPageActions.h"
#include "activity/views/ActivityBackend.h"
#include "activity/views/ActivityRowsModel.h"
#include "async/Scheduler.h"
#include "common/Cancellation.h"

namespace orvane::activity {

class ResultSheetModel;
class SavedResultSheetModel;

// The backend of a controller object: the object itself when it is an ActivityBackend, else
// the one backend kept for a RecorderController; none for anything else.
ActivityBackend* activityBackendFor(QObject* controller);

class ActivityPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
    Q_PROPERTY(QString content READ content NOTIFY changed)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    Q_PROPERTY(int dateRange READ dateRange WRITE setDateRange NOTIFY changed)
    Q_PROPERTY(QStringList dateOptions READ dateOptions CONSTANT)
    Q_PROPERTY(bool showsSearch READ showsSearch NOTIFY changed)
    Q_PROPERTY(bool showsDatePicker READ showsDatePicker NOTIFY changed)
    Q_PROPERTY(QVariantMap emptyCard READ emptyCard NOTIFY changed)
    Q_PROPERTY(orvane::activity::ActivityRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(QObject* sheet READ sheet NOTIFY changed)
    // The page can be seen: only then are the relative times kept current.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
public:
    explicit ActivityPageModel(QObject* parent = nullptr);
    ~ActivityPageModel() override;

    QObject* controller() const { return controllerObject_; }
    void setController(QObject* controller);
    // For tests: the backend, the calendar and the formats the page uses.
    void setBackend(ActivityBackend* backend, ActivityCalendar calendar, ActivityFormat format);

    bool shown() const { return shown_; }
    void setShown(bool shown);

    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool on);
    // "loading", "empty", "noMatches", "list", "result" or "savedResult"; "" without a controller.
    QString content() const { return content_; }
    QString searchText() const { return QString::fromStdString(state_->searchText); }
    void setSearchText(const QString& text);
    int dateRange() const { return static_cast<int>(state_->dateRange); }
    void setDateRange(int range);
    QStringList dateOptions() const;
    bool showsSearch() const { return showsSearch_; }
    bool showsDatePicker() const { return showsDatePicker_; }
    QVariantMap emptyCard() const { return emptyCard_; }
    ActivityRowsModel* rows() { return &rows_; }
    QObject* sheet() const;
    const ActivityPageState& state() const { return *state_; }
    // The backend's search index (an empty one without a backend).
    const ActivitySearchIndex& searchIndex() const;

    // The page came on screen: the Saved history is checked once.
    Q_INVOKABLE void appear();
    // Done: the page asks its owner to close it.
    Q_INVOKABLE void close();
    // Closes the page, then starts a recording (after a short pause unless motion is reduced).
    Q_INVOKABLE void recordNow();
    Q_INVOKABLE void emptyPrimaryAction();
    Q_INVOKABLE void clearFilters();
    Q_INVOKABLE void showMoreWaiting();
    Q_INVOKABLE void showMoreFinished();

    Q_INVOKABLE void toggleSelecting();
    Q_INVOKABLE void toggleSelected(const QString& id);
    Q_INVOKABLE void toggleSelectionIfSelecting(const QString& id);
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void selectVisible();
    Q_INVOKABLE void exitSelection();
    Q_INVOKABLE void retrySelected();
    Q_INVOKABLE void deleteSelected();
    Q_INVOKABLE void deleteMatching();
    Q_INVOKABLE void retryAll();

    Q_INVOKABLE void playJob(const QString& id);
    Q_INVOKABLE void jobStateAction(const QString& id);
    Q_INVOKABLE void deleteJob(const QString& id);
    Q_INVOKABLE void openResult(const QString& id);
    Q_INVOKABLE void copyResult(const QString& id);
    Q_INVOKABLE void deleteResult(const QString& id);
    Q_INVOKABLE void openSaved(const QString& id);
    Q_INVOKABLE void copySaved(const QString& id);
    Q_INVOKABLE void deleteSaved(const QString& id);
    // The Saved-deletion banner's "Repair access".
    Q_INVOKABLE void repairAccess();
    // The history error banner's button: repair or refresh, as the flag says when it runs.
    Q_INVOKABLE void retryOrRepairHistory();

signals:
    void controllerChanged();
    void changed();
    void shownChanged();
    // The page wants to be closed (Done, Record now, or a result page's close request).
    void closeRequested();

private:
    using Page = ActivityPage<SavedItem>;

    const Page& page();
    void invalidate() { page_.reset(); }
    void publishedChanged();
    // Recomputes everything from the current state and values and tells the view.
    void refresh();
    void stateChanged();
    void updateSheet();
    std::vector<ActivityRow> buildRows();
    Date now() const;
    // One timer for the shown relative times: it rebuilds the rows when the first of them
    // would read differently, and runs only while the page is shown.
    void scheduleDateRefresh();

    std::optional<OutboxJob> visibleJob(const QString& id);
    std::optional<DeliveredResult> listedResult(const QString& id);
    std::optional<SavedItem> listedSaved(const QString& id);

    QPointer<QObject> controllerObject_;
    QPointer<ActivityBackend> backend_;
    std::shared_ptr<ActivityPageState> state_;
    std::unique_ptr<ActivityPageActions<SavedItem>> actions_;
    std::optional<Page> page_;
    ActivityCalendar calendar_;
    ActivityFormat format_;
    bool reduceMotion_ = false;
    bool shown_ = false;
    // How long the relative times in the rows stay as they read; none when no row shows one.
    std::optional<std::chrono::milliseconds> datesLastFor_;
    std::unique_ptr<Scheduler::Timer> dateRefresh_;
    bool refreshQueued_ = false;
    bool appeared_ = false;
    std::string lastFilterKey_;

    QString content_;
    bool showsSearch_ = false;
    bool showsDatePicker_ = false;
    QVariantMap emptyCard_;
    ActivityRowsModel rows_;
    std::unique_ptr<ResultSheetModel> resultSheet_;
    std::unique_ptr<SavedResultSheetModel> savedSheet_;
};

}  // namespace orvane::activity
