/*
 * Turns the backend's published snapshot and the page's own state into what the view reads: a
 * content name, the empty card's values and a list of keyed rows. Changes come in two ways,
 * through publishedChanged(), which queues one rebuild, and through stateChanged(), which rebuilds
 * at once; both drop the cached page and end in refresh(). refresh() settles the open sheet first,
 * then the content, the card and the rows, and last sets the timer that renews relative dates.
 * User actions come in as id strings, are looked up in the current published lists and go on to
 * actions_, which exists only while a backend is set.
 */
#include "activity/views/ActivityPageModel.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <QQmlEngine>

#include "activity/ActivityEmptyCard.h"
#include "activity/views/RecorderActivityBackend.h"
#include "activity/views/ResultSheetModels.h"
#include "recorder/RecorderController.h"

namespace orvane::activity {

namespace {

// Passes the length along, so the view need not end in a zero byte.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
// The one text form of an id here: row keys and values carry it, updateSheet() compares it with
// resultID(), and the action methods read it back with Uuid::parse.
QString idText(const Uuid& id) { return QString::fromStdString(id.upperString()); }

// The switch has no default, so a compiler can warn when a new tint is left out; the return after
// it serves a value outside the enumerators.
QString tintName(ActivityTint tint) {
    switch (tint) {
        case ActivityTint::ink: return QStringLiteral("ink");
        case ActivityTint::inkSecondary: return QStringLiteral("inkSecondary");
        case ActivityTint::caution: return QStringLiteral("caution");
        case ActivityTint::success: return QStringLiteral("success");
        case ActivityTint::accent: return QStringLiteral("accent");
        case ActivityTint::canvas: return QStringLiteral("canvas");
    }
    return QStringLiteral("inkSecondary");
}

QString retentionName(OutboxJob::Retention retention) { return qs(kOutboxJobRetentionRawValues.raw(retention)); }

// Without an actionTitle both the title and the action name go out empty, even if the caller
// passed an action. The enabled flag is passed on as given, so it means nothing for a banner
// without a button.
ActivityRow banner(const QString& key, const ActivityBanner& b, const QString& action, bool enabled) {
    return {QStringLiteral("banner"), key,
            QVariantMap{{QStringLiteral("text"), QString::fromStdString(b.text)},
                        {QStringLiteral("symbol"), QString::fromStdString(b.symbol)},
                        {QStringLiteral("tint"), tintName(b.tint)},
                        {QStringLiteral("actionTitle"), b.actionTitle ? QString::fromStdString(*b.actionTitle) : QString()},
                        {QStringLiteral("action"), b.actionTitle ? action : QString()},
                        {QStringLiteral("actionEnabled"), enabled}}};
}

ActivityRow header(const QString& key, const char* title) {
    return {QStringLiteral("header"), key, QVariantMap{{QStringLiteral("title"), QString::fromUtf8(title)}}};
}

void detach(QCoro::Task<> task) { (void)task; }  // a dropped task runs to its end

// A free coroutine with by-value parameters: its frame holds its own copies and never touches the
// page model, which may be gone once the page closes. The backend is tested again after the sleep
// because it can be destroyed during those 120 ms.
QCoro::Task<> recordAfterClosing(QPointer<ActivityBackend> backend, bool reduceMotion) {
    if (!backend) co_return;
    if (!reduceMotion) co_await backend->scheduler().sleepFor(std::chrono::milliseconds(120));
    if (backend) co_await backend->toggleRecording(false, false);
}

constexpr char kBackendName[] = "orvane-activity-backend";

}  // namespace

// Accepts a backend itself or a RecorderController; anything else gives null. A recorder gets one
// backend, found again by object name among its direct children, so opening the page repeatedly
// reuses the same backend and the search index in it. The lookup depends on both the name set
// below and the recorder being the parent.
ActivityBackend* activityBackendFor(QObject* controller) {
    if (!controller) return nullptr;
    if (auto* backend = qobject_cast<ActivityBackend*>(controller)) return backend;
    auto* recorder = qobject_cast<RecorderController*>(controller);
    if (!recorder) return nullptr;
    if (auto* existing = recorder->findChild<ActivityBackend*>(QLatin1String(kBackendName), Qt::FindDirectChildrenOnly))
        return existing;
    auto* backend = new RecorderActivityBackend(*recorder, recorder);
    backend->setObjectName(QLatin1String(kBackendName));
    return backend;
}

// state_ is shared with the page actions, so it can outlive this model. The callback therefore
// holds a QPointer and does nothing once the model is gone.
ActivityPageModel::ActivityPageModel(QObject* parent)
    : QObject(parent), state_(std::make_shared<ActivityPageState>()), calendar_(ActivityCalendar::current()),
      format_(ActivityFormat::current()) {
    QPointer<ActivityPageModel> self(this);
    state_->changed = [self] {
        if (self) self->stateChanged();
    };
}

ActivityPageModel::~ActivityPageModel() {
    // The QPointer in the callback turns null only in QObject's destructor, after this class's
    // members are destroyed. Clearing the callback first keeps a late change from reaching a
    // half-destroyed model.
    state_->changed = nullptr;
}

void ActivityPageModel::setController(QObject* controller) {
    if (controllerObject_ == controller) return;
    controllerObject_ = controller;
    emit controllerChanged();
    // The calendar and format are moved into by-value parameters and moved back into the same
    // members by setBackend(), so they survive the change. A null or unknown controller arrives
    // there as a null backend and empties the page.
    setBackend(activityBackendFor(controller), std::move(calendar_), std::move(format_));
}

// The actions and sheets were built on references to the previous backend, so they are dropped
// before new ones are made. state_ stays: search text, date range and selection carry over to the
// new backend.
void ActivityPageModel::setBackend(ActivityBackend* backend, ActivityCalendar calendar, ActivityFormat format) {
    if (backend_) disconnect(backend_, nullptr, this, nullptr);
    backend_ = backend;
    calendar_ = std::move(calendar);
    format_ = std::move(format);
    actions_.reset();
    resultSheet_.reset();
    savedSheet_.reset();
    if (backend_) {
        actions_ = std::make_unique<ActivityPageActions<SavedItem>>(state_, *backend_, backend_->scheduler(),
                                                                    backend_->clipboard(), backend_->haptics());
        connect(backend_, &ActivityBackend::publishedChanged, this, &ActivityPageModel::publishedChanged);
    }
    invalidate();
    // Records the filters as they stand, so the next stateChanged() for some other reason, such as
    // a selection, is not taken for a filter change that resets the visible limits.
    lastFilterKey_ = filterKey(state_->searchText, state_->dateRange);
    refresh();
}

void ActivityPageModel::setReduceMotion(bool on) {
    if (reduceMotion_ == on) return;
    reduceMotion_ = on;
    emit changed();
}

// setDateRange() casts its int straight to the enum, so an index into this list names the right
// range only while cases() keeps the order of the enum's values.
QStringList ActivityPageModel::dateOptions() const {
    QStringList options;
    for (const auto& [range, raw] : kActivityDateRangeRawValues.cases()) options << qs(dateRangeOptionText(range));
    return options;
}

// updateSheet() keeps at most one of the two sheets alive, so the order of the tests does not
// matter; null means no sheet is open. The model keeps ownership of what it returns.
QObject* ActivityPageModel::sheet() const {
    if (resultSheet_) return resultSheet_.get();
    return savedSheet_.get();
}

// Reads the scheduler's clock, the same scheduler that runs the date timer, so the times shown and
// the timer follow one clock.
Date ActivityPageModel::now() const { return backend_ ? backend_->scheduler().clock().now() : Date{}; }

// Built on first use and kept until invalidate(). It needs a backend, so callers test backend_ or
// actions_ first. The time is taken when the page is built and stays with it. The reference ends
// with the cached page, so do not hold it across stateChanged().
const ActivityPageModel::Page& ActivityPageModel::page() {
    if (!page_) page_.emplace(backend_->published().sources, *state_, now(), calendar_, &backend_->searchIndex());
    return *page_;
}

// A reference must be returned even without a backend, hence the shared empty index; as_const
// picks the backend's const overload.
const ActivitySearchIndex& ActivityPageModel::searchIndex() const {
    static const ActivitySearchIndex none;
    return backend_ ? std::as_const(*backend_).searchIndex() : none;
}

// The published values changed: the derivation pointing into the old ones goes at once; the
// page is rebuilt once, after the burst of changes that usually comes together.
void ActivityPageModel::publishedChanged() {
    invalidate();
    // Three signals within one event make three invalidations but a single queued refresh.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    // With this model as the context object, Qt drops the queued call if the model is destroyed
    // before it runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before refresh(), so a change published during the refresh queues another
            // one instead of being lost.
            refreshQueued_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

// Unlike publishedChanged() this refreshes at once, so the view has the outcome of a user's action
// when the call returns.
void ActivityPageModel::stateChanged() {
    invalidate();
    const std::string key = filterKey(state_->searchText, state_->dateRange);
    // Changed filters start the lists from their initial limits again, so rows opened with "show
    // more" under the old search do not carry over. content_ still holds the value of the previous
    // refresh here: while a sheet is open the limits stay, though the new key is recorded. The
    // reset must come before refresh(), which derives the page from the limits.
    if (key != lastFilterKey_) {
        lastFilterKey_ = key;
        if (content_ != QLatin1String("result") && content_ != QLatin1String("savedResult"))
            state_->resetVisibleLimits();
    }
    refresh();
}

// Without a backend there is nothing to derive from, so the content name and the rows are emptied
// and listeners told. All other paths set every value first and emit changed() once after that, so
// a listener never reads new rows beside an old content name.
void ActivityPageModel::refresh() {
    if (!backend_) {
        content_.clear();
        rows_.replace({});
        emit changed();
        return;
    }
    // Must come first: the content name below depends on which sheet exists. When an open Saved
    // item has left the history, its sheet goes here and the same refresh falls back to the page's
    // own content.
    updateSheet();
    const Page& p = page();
    showsSearch_ = p.hasAnyActivity();
    showsDatePicker_ = p.showsDatePicker();
    if (resultSheet_) {
        content_ = QStringLiteral("result");
    } else if (savedSheet_) {
        content_ = QStringLiteral("savedResult");
    } else {
        switch (pageContent(p)) {
            case ActivityPageContent::loading: content_ = QStringLiteral("loading"); break;
            case ActivityPageContent::empty: content_ = QStringLiteral("empty"); break;
            case ActivityPageContent::noMatches: content_ = QStringLiteral("noMatches"); break;
            case ActivityPageContent::list: content_ = QStringLiteral("list"); break;
        }
    }

    // Filters that match nothing override the page's own empty mode. The card is computed on every
    // refresh, whatever content_ says, so its values are present even while the list is shown.
    const ActivityEmptyMode mode =
        content_ == QLatin1String("noMatches") ? ActivityEmptyMode::noMatches : p.emptyMode();
    const std::string shortcut = compactTitle(backend_->published().shortcut);
    const auto texts = emptyCardTexts(mode, shortcut);
    const auto buttons = emptyCardActions(mode);
    const auto hint = emptyCardPrimaryHint(buttons.primaryTitle);
    emptyCard_ = {
        {QStringLiteral("title"), QString::fromStdString(texts.title)},
        {QStringLiteral("eyebrow"), QString::fromStdString(texts.eyebrow).toUpper()},
        {QStringLiteral("glyph"), QString::fromStdString(texts.glyph)},
        {QStringLiteral("modeTint"), tintName(texts.modeTint)},
        {QStringLiteral("primaryTint"), tintName(texts.primaryTint)},
        {QStringLiteral("message"), QString::fromStdString(texts.message)},
        {QStringLiteral("showsShortcut"), texts.showsShortcutChip},
        {QStringLiteral("shortcut"), QString::fromStdString(shortcut)},
        {QStringLiteral("shortcutLabel"), QStringLiteral("Shortcut ") + QString::fromStdString(shortcut)},
        {QStringLiteral("tile"), mode == ActivityEmptyMode::clear     ? QStringLiteral("brand")
                                 : mode == ActivityEmptyMode::cleanup ? QStringLiteral("mark")
                                                                      : QStringLiteral("glyph")},
        {QStringLiteral("primaryTitle"), QString::fromStdString(buttons.primaryTitle)},
        {QStringLiteral("primarySymbol"), QString::fromStdString(buttons.primarySystemImage)},
        {QStringLiteral("primaryHint"), hint ? qs(*hint) : QString()},
        {QStringLiteral("secondaryTitle"), buttons.secondaryTitle ? QString::fromStdString(*buttons.secondaryTitle) : QString()},
        {QStringLiteral("secondarySymbol"),
         buttons.secondarySystemImage ? QString::fromStdString(*buttons.secondarySystemImage) : QString()},
    };

    // buildRows() collects the shortest lifetime of the relative dates it writes, by minimum, so
    // the old value must go first or it would cap every later one. If no list is built it stays
    // empty and no timer is started.
    datesLastFor_.reset();
    rows_.replace(content_ == QLatin1String("list") ? buildRows() : std::vector<ActivityRow>{});
    emit changed();
    scheduleDateRefresh();
}

// Hiding the page drops the date timer through scheduleDateRefresh(), so nothing wakes for texts
// nobody sees. Showing it again with relative dates on it refreshes, which also starts the next
// timer.
void ActivityPageModel::setShown(bool shown) {
    if (shown_ == shown) return;
    shown_ = shown;
    emit shownChanged();
    // Coming back into view the times may have moved on meanwhile.
    if (shown_ && datesLastFor_) refresh();
    else scheduleDateRefresh();
}

void ActivityPageModel::scheduleDateRefresh() {
    // Dropping the old timer first leaves at most one pending. When the timer fires, refresh()
    // comes back here, so the handle is released while its own callback is running, which the
    // scheduler has to allow.
    dateRefresh_.reset();
    if (!shown_ || !backend_ || !datesLastFor_) return;
    // The timer is the model's own, so it goes with the model and never fires after it.
    dateRefresh_ = backend_->scheduler().startTimer(*datesLastFor_, [this] { refresh(); });
}

// The result page for the reviewed result, or the Saved page while its item is in the
// history; each id gets a sheet of its own.
void ActivityPageModel::updateSheet() {
    // A reviewed result wins over a reviewed Saved item when both ids are set.
    if (state_->reviewedResultID) {
        savedSheet_.reset();
        // For the same id the existing sheet is kept, because refresh() runs on every published
        // change and a new sheet would lose whatever the user is doing in it.
        if (!resultSheet_ || resultSheet_->resultID() != idText(*state_->reviewedResultID)) {
            resultSheet_ = std::make_unique<ResultSheetModel>(*backend_, *state_->reviewedResultID);
            // The sheet has no parent, and QML may take over such an object when an invokable
            // method returns it and later collect it. The unique_ptr is the owner, so the engine
            // must be told to leave it alone.
            QQmlEngine::setObjectOwnership(resultSheet_.get(), QQmlEngine::CppOwnership);
            connect(resultSheet_.get(), &ResultSheetBase::closeRequested, this, &ActivityPageModel::close);
        }
        return;
    }
    resultSheet_.reset();
    std::optional<SavedItem> item;
    // An id that is not in the published history finds no item and the sheet closes, but the id
    // stays in the state: if the item is published again, a new sheet opens for it.
    if (state_->reviewedHistoryItemID)
        for (const auto& candidate : backend_->published().sources.historyItems)
            if (candidate.id == *state_->reviewedHistoryItemID) {
                item = candidate;
                break;
            }
    if (!item) {
        savedSheet_.reset();
        return;
    }
    // The same item published anew is handed to the open sheet, which stays; only another item
    // gets a new sheet. The item was copied out of the published list, so moving it on does not
    // touch that list.
    if (savedSheet_ && savedSheet_->itemID() == item->id) {
        savedSheet_->itemChanged(std::move(*item));
        return;
    }
    savedSheet_ = std::make_unique<SavedResultSheetModel>(*backend_, std::move(*item));
    QQmlEngine::setObjectOwnership(savedSheet_.get(), QQmlEngine::CppOwnership);
    connect(savedSheet_.get(), &ResultSheetBase::closeRequested, this, &ActivityPageModel::close);
}

// Rows are made in display order: notices, toolbar or selection bar, audio and setup notices,
// recordings, finished results. Keys are fixed words or a prefix with the id, so a row keeps its
// key from one rebuild to the next and the same id in two kinds of row gives two keys. As a side
// effect this fills datesLastFor_.
std::vector<ActivityRow> ActivityPageModel::buildRows() {
    const Page& p = page();
    const ActivityPublished& pub = backend_->published();
    const ActivitySources<SavedItem>& src = pub.sources;
    const ActivityPageState& st = *state_;
    // Taken once, so all relative texts of one build are measured from the same moment.
    const Date current = now();
    std::vector<ActivityRow> rows;
    // Each relative time shown, and how long the first of them stays as it reads.
    const auto relativeDate = [&](Date date) {
        const auto lasts = ActivityFormat::relativeTextLifetime(date, current);
        // With dates that stay true for 40 s, 15 s and 300 s this ends at 15 s, when the first of
        // the texts needs renewing.
        datesLastFor_ = datesLastFor_ ? std::min(*datesLastFor_, lasts) : lasts;
        return QString::fromStdString(format_.relative(date, current));
    };

    const auto selection = ActivitySelection<SavedItem>::of(p, st);
    // Counts all matches, not just those within the visible limits: 30 filtered jobs and 12
    // finished items give 42 even if fewer rows are shown.
    const int64_t n = static_cast<int64_t>(p.filteredJobs().size() + p.finishedItems().size());
    const int64_t total = pendingAudioTotal(pub.pendingAudioBytes);
    const auto shown = sectionsShown({
        .pendingDeletionCount = src.pendingDeletionCount,
        .hasCleanupNotice = pub.activityCleanupNotice.has_value(),
        .matchingCount = n,
        .isSelecting = st.isSelectingActivity,
        .pendingAudioTotal = total,
        .hasSavedSetupError = pub.savedSetupError.has_value(),
        .filteredJobCount = static_cast<int64_t>(p.filteredJobs().size()),
        .finishedCount = static_cast<int64_t>(p.finishedItems().size()),
        .hasHistoryError = src.historyError.has_value(),
    });

    if (shown.savedDeletionBanner)
        rows.push_back(banner(QStringLiteral("banner-deletions"),
                              savedDeletionBanner(src.pendingDeletionCount, src.historyNeedsAuthorizationRepair,
                                                  src.historyError.has_value()),
                              QStringLiteral("repair"), !pub.isConfiguringSaved));
    // The notice is dereferenced without a test of its own, so sectionsShown() may set this flag
    // only when hasCleanupNotice was true. The same goes for savedSetupError and its banner below.
    if (shown.cleanupNoticeBanner)
        rows.push_back(banner(QStringLiteral("banner-cleanup"),
                              {*pub.activityCleanupNotice, "checkmark.circle", ActivityTint::inkSecondary, std::nullopt},
                              {}, true));
    // The delete button is off while a mutation runs, the same condition on which deleteMatching()
    // returns early.
    if (shown.selectionToolbar) {
        const bool filters = p.filtersActive();
        rows.push_back({QStringLiteral("toolbar"), QStringLiteral("toolbar"),
                        QVariantMap{{QStringLiteral("countText"), QString::fromStdString(matchCountText(n, filters))},
                                    {QStringLiteral("showsSelect"), showsSelectButton(st.isSelectingActivity, n)},
                                    {QStringLiteral("deleteTitle"),
                                     QString::fromStdString(deleteActionTitle(n, filters, st.activityMutation))},
                                    {QStringLiteral("deleteLabel"), QString::fromStdString(deleteActionLabel(n, filters))},
                                    {QStringLiteral("deleteEnabled"), !st.activityMutation.has_value()}}});
    }
    // Every button here needs an idle page; retry and delete also need something to act on. With
    // three items selected and none of them retryable, delete is enabled and retry is not.
    if (shown.selectionBar) {
        const int64_t s = selection.count();
        const int64_t r = selection.retryableCount();
        const bool idle = !st.activityMutation.has_value();
        const auto glyph = selectionGlyph(s);
        bool anyVisible = !p.visibleWaitingJobs().empty() || !p.visibleFinishedItems().empty();
        rows.push_back(
            {QStringLiteral("bar"), QStringLiteral("bar"),
             QVariantMap{{QStringLiteral("busy"), !idle},
                         {QStringLiteral("busyTitle"), st.activityMutation ? QString::fromStdString(st.activityMutation->title())
                                                                           : QString()},
                         {QStringLiteral("title"), QString::fromStdString(selectionTitle(s))},
                         {QStringLiteral("glyph"), QString::fromStdString(glyph.symbol)},
                         {QStringLiteral("glyphTint"), tintName(glyph.tint)},
                         {QStringLiteral("nothingSelected"), s == 0},
                         {QStringLiteral("selectVisibleEnabled"), idle && anyVisible},
                         {QStringLiteral("clearEnabled"), idle},
                         {QStringLiteral("retryTitle"), QString::fromStdString(retrySelectedTitle(r))},
                         {QStringLiteral("retryEnabled"), idle && r > 0},
                         {QStringLiteral("deleteEnabled"), idle && s > 0},
                         {QStringLiteral("leaveTitle"), qs(leaveSelectionTitle(s))},
                         {QStringLiteral("leaveEnabled"), idle}}});
    }
    if (const auto audio = pendingAudioBanner(total); audio && shown.pendingAudioBanner)
        rows.push_back(banner(QStringLiteral("banner-audio"), *audio, {}, true));
    if (shown.savedSetupBanner)
        rows.push_back(banner(QStringLiteral("banner-setup"),
                              {*pub.savedSetupError, "exclamationmark.triangle.fill", ActivityTint::caution, std::nullopt},
                              {}, true));

    // Adds the values that job, finished and saved rows share for selection. The title passed in
    // goes only into the select button's label; the row's own title is set by the caller.
    const auto selectionValues = [&](QVariantMap& v, const Uuid& id, std::string_view title) {
        const bool selected = st.selectedActivityIDs.contains(id);
        const auto check = selectionCheck(selected);
        v[QStringLiteral("id")] = idText(id);
        v[QStringLiteral("selecting")] = st.isSelectingActivity;
        v[QStringLiteral("selected")] = selected;
        v[QStringLiteral("selectLabel")] = QString::fromStdString(selectionButtonLabel(selected, title));
        v[QStringLiteral("checkSymbol")] = QString::fromStdString(check.symbol);
        v[QStringLiteral("checkTint")] = tintName(check.tint);
    };

    if (shown.recordings) {
        // The controller's own retry and the feedback still on display both count as retrying, so
        // the summary does not offer the button again while either lasts.
        const bool retrying = pub.isRetryingAll || st.retryAllFeedbackVisible;
        const auto audioMissing = [&](const OutboxJob& job) { return pub.jobsMissingAudio.contains(job.id); };
        // Looks at all filtered jobs, including those beyond the visible limit, because the
        // summary speaks for the whole queue.
        const bool someAudioMissing = std::any_of(p.filteredJobs().begin(), p.filteredJobs().end(), audioMissing);
        if (const auto summary = ActivityQueueSummaryPresentation::make(p.filteredJobs(), retrying,
                                                                        st.retryAllFeedbackCount, someAudioMissing)) {
            rows.push_back(
                {QStringLiteral("summary"), QStringLiteral("summary"),
                 QVariantMap{{QStringLiteral("symbol"), QString::fromStdString(summary->symbol)},
                             {QStringLiteral("tint"), summary->tone == OutboxActivityTone::attention
                                                          ? QStringLiteral("caution")
                                                          : QStringLiteral("inkSecondary")},
                             {QStringLiteral("title"), QString::fromStdString(summary->title)},
                             {QStringLiteral("supportingCopy"), QString::fromStdString(summary->supportingCopy)},
                             {QStringLiteral("showsRetry"), showsRetryAll(*summary)},
                             {QStringLiteral("retrying"), summary->isRetrying},
                             {QStringLiteral("retryTitle"), QString::fromStdString(retryAllTitle(*summary))},
                             {QStringLiteral("retryLabel"), QString::fromStdString(retryAllAccessibilityLabel(*summary))},
                             {QStringLiteral("retryHint"), qs(retryAllAccessibilityHint(*summary))}}});
        }
        const auto visible = p.visibleWaitingJobs();
        std::vector<const OutboxJob*> attention, progress;
        // Splits the jobs into two groups and keeps their order within each. The pointers lead to
        // elements reached through visible, so it has to live until both loops below are done.
        for (const auto& job : visible) (isNeedsAttentionState(job.state) ? attention : progress).push_back(&job);
        const auto jobRow = [&](const OutboxJob& job) {
            const bool missing = audioMissing(job);
            const auto presentation =
                detailPresentation(job, kActivityAudioPlace, missing, pub.jobsWithStopHeldUntilQuit.contains(job.id));
            const bool playing = pub.playingJobID == job.id;
            const std::string recorded = recordedText(job, format_);
            // A job without an entry gives no size at all, which jobMetaText() can tell from a
            // size of zero. For the supporting line, a chunk progress text, when there is one,
            // replaces the presentation's copy.
            const auto bytes = pub.pendingAudioBytes.find(job.id);
            // Needs the namespace: unqualified, the name would find this class's member
            // jobStateAction(), which hides the free function.
            const auto stateAction = orvane::jobStateAction(job);
            QVariantMap v{
                {QStringLiteral("symbol"), QString::fromStdString(presentation.symbol)},
                {QStringLiteral("tint"), presentation.tone == OutboxActivityTone::attention ? QStringLiteral("caution")
                                                                                          : QStringLiteral("inkSecondary")},
                {QStringLiteral("title"), QString::fromStdString(presentation.title)},
                {QStringLiteral("retention"), retentionName(job.retention)},
                {QStringLiteral("date"), relativeDate(job.createdAt)},
                {QStringLiteral("supporting"),
                 QString::fromStdString(
                     chunkProgressText(job, pub.activeProcessingJobID, pub.processingProgress).value_or(presentation.supportingCopy))},
                {QStringLiteral("meta"),
                 QString::fromStdString(jobMetaText(job, format_,
                                                    bytes == pub.pendingAudioBytes.end() ? std::nullopt
                                                                                         : std::optional(bytes->second)))},
                {QStringLiteral("hint"), qs(jobSelectionHint(job))},
                {QStringLiteral("playable"), !missing},
                {QStringLiteral("playTitle"), qs(playTitle(playing))},
                {QStringLiteral("playLabel"), QString::fromStdString(playAccessibilityLabel(playing, recorded))},
                {QStringLiteral("deleteLabel"), QStringLiteral("Delete recording, ") + QString::fromStdString(recorded)},
            };
            // For a job with no action the three keys are left out of the map rather than set to
            // empty texts.
            if (stateAction) {
                const auto texts = jobStateActionTexts(*stateAction);
                v[QStringLiteral("actionTitle")] = qs(texts.title);
                v[QStringLiteral("actionLabel")] = qs(texts.accessibilityLabel);
                v[QStringLiteral("actionHint")] = qs(texts.accessibilityHint);
            }
            selectionValues(v, job.id, presentation.title);
            rows.push_back({QStringLiteral("job"), QStringLiteral("job-") + idText(job.id), std::move(v)});
        };
        if (!attention.empty()) {
            rows.push_back(header(QStringLiteral("header-attention"), "Needs attention"));
            for (const auto* job : attention) jobRow(*job);
        }
        if (!progress.empty()) {
            rows.push_back(header(QStringLiteral("header-progress"), "In progress"));
            for (const auto* job : progress) jobRow(*job);
        }
        // The section can be shown with no visible job in either group; it then gets this one
        // plain header.
        if (attention.empty() && progress.empty()) rows.push_back(header(QStringLiteral("header-activity"), "Activity"));
        // Both "more" rows have the same kind; the value of "which" tells whether the recordings
        // or the finished list is to grow.
        if (const auto more = showMoreRecordingsTitle(p.hiddenWaitingCount()))
            rows.push_back({QStringLiteral("more"), QStringLiteral("more-recordings"),
                            QVariantMap{{QStringLiteral("title"), QString::fromStdString(*more)},
                                        {QStringLiteral("which"), QStringLiteral("recordings")}}});
    }

    if (shown.finished) {
        rows.push_back(header(QStringLiteral("header-finished"), "Finished"));
        for (const auto& item : p.visibleFinishedItems()) {
            if (item.isLocal()) {
                const DeliveredResult& result = item.local();
                // The receipt must match in both id and variant, so copying another variant of the
                // same result does not turn this row's button to "Copied".
                const bool copied = pub.copyReceipt == CopyReceipt{result.job.id, CopyVariant::delivery};
                // Without its texts it offers neither Open nor Copy, only Delete.
                const bool unreadable = result.textsUnreadable;
                // The date is the delivery time, or the last update for a job that has none. It
                // goes through relativeDate, so it counts toward the next date refresh.
                QVariantMap v{
                    {QStringLiteral("title"),
                     unreadable ? qs(kResultUnavailable) : QString::fromStdString(result.currentText())},
                    {QStringLiteral("unreadable"), unreadable},
                    {QStringLiteral("retention"), retentionName(result.job.retention)},
                    {QStringLiteral("pendingSync"), result.hasPendingSavedSync()},
                    {QStringLiteral("recovery"), QString::fromStdString(recoveryAudioText(result.job, format_))},
                    {QStringLiteral("date"), relativeDate(result.job.deliveredAt.value_or(result.job.updatedAt))},
                    {QStringLiteral("copyTitle"), copied ? QStringLiteral("Copied") : QStringLiteral("Copy")},
                    {QStringLiteral("copyLabel"), copied ? QStringLiteral("Clean text copied") : QStringLiteral("Copy clean text")},
                };
                selectionValues(v, result.job.id, unreadable ? kResultUnavailable : "finished dictation");
                rows.push_back({QStringLiteral("finished"), QStringLiteral("finished-") + idText(result.job.id), std::move(v)});
            } else {
                // The latest correction is shown if there is one, otherwise the cleaned text. The
                // date is absolute and does not go through relativeDate, so a list of saved rows
                // alone starts no timer.
                const SavedItem& saved = item.remote();
                const bool copied = pub.copyReceipt == CopyReceipt{saved.id, CopyVariant::clean};
                QVariantMap v{
                    {QStringLiteral("title"),
                     QString::fromStdString(saved.latestText(OutboxTextVersion::Kind::correction).value_or(saved.cleaned))},
                    {QStringLiteral("retention"), QStringLiteral("saved")},
                    {QStringLiteral("pendingLocal"), !saved.pendingVersionIDs.empty()},
                    {QStringLiteral("reducedAvailable"), saved.latestText(OutboxTextVersion::Kind::reduced).has_value()},
                    {QStringLiteral("created"),
                     QString::fromStdString(format_.monthDayTime(savedItemSortDate(saved)))},
                    {QStringLiteral("copyTitle"), copied ? QStringLiteral("Copied") : QStringLiteral("Copy")},
                    {QStringLiteral("copyLabel"),
                     copied ? QStringLiteral("Saved clean text copied") : QStringLiteral("Copy saved clean text")},
                };
                selectionValues(v, saved.id, "saved dictation");
                rows.push_back({QStringLiteral("saved"), QStringLiteral("saved-") + idText(saved.id), std::move(v)});
            }
        }
        if (const auto more = showMoreFinishedTitle(p.hiddenFinishedCount()))
            rows.push_back({QStringLiteral("more"), QStringLiteral("more-finished"),
                            QVariantMap{{QStringLiteral("title"), QString::fromStdString(*more)},
                                        {QStringLiteral("which"), QStringLiteral("finished")}}});
        if (src.historyError)
            rows.push_back({QStringLiteral("historyError"), QStringLiteral("history-error"),
                            QVariantMap{{QStringLiteral("text"), QString::fromStdString(*src.historyError)},
                                        {QStringLiteral("actionTitle"),
                                         qs(historyErrorActionTitle(src.historyNeedsAuthorizationRepair))}}});
    }
    return rows;
}

// --- Page actions ---

void ActivityPageModel::appear() {
    // Without a backend appeared_ stays false, so a later call can still make the check; once
    // made, it is not repeated by this model.
    if (appeared_ || !backend_) return;
    appeared_ = true;
    detach(backend_->checkSavedHistory());
}

void ActivityPageModel::close() { emit closeRequested(); }

// The backend and the flag are copied before the signal, because a listener may destroy this model
// while closing the page. Nothing after the emit touches a member.
void ActivityPageModel::recordNow() {
    QPointer<ActivityBackend> backend = backend_;
    const bool reduce = reduceMotion_;
    emit closeRequested();
    detach(recordAfterClosing(backend, reduce));
}

void ActivityPageModel::emptyPrimaryAction() {
    if (!backend_) return;
    const ActivityEmptyMode mode = page().emptyMode();
    // Only these two modes lead to repairing access; in every other mode the button closes the
    // page and starts recording.
    if (mode == ActivityEmptyMode::syncWaiting || mode == ActivityEmptyMode::repairAccess)
        detach(backend_->repairSavedAccess());
    else
        recordNow();
}

void ActivityPageModel::setSearchText(const QString& text) {
    // Setting the text it already has does nothing, so a field that writes its value back causes
    // no rebuild.
    if (text.toStdString() == state_->searchText) return;
    state_->searchText = text.toStdString();
    stateChanged();
}

void ActivityPageModel::setDateRange(int range) {
    // The range is checked before the cast, so no value outside the enum gets into the state. The
    // upper bound relies on last30Days staying the last enumerator.
    if (range < 0 || range > static_cast<int>(ActivityDateRange::last30Days) || range == dateRange()) return;
    state_->dateRange = static_cast<ActivityDateRange>(range);
    stateChanged();
}

void ActivityPageModel::clearFilters() {
    state_->clearFilters();
    stateChanged();
}

void ActivityPageModel::showMoreWaiting() {
    if (!backend_) return;
    // The new limit is worked out from the page as derived now and stored in the state. The filter
    // key is unchanged, so stateChanged() does not reset it again.
    state_->waitingVisibleLimit = page().limitAfterShowMoreWaiting();
    stateChanged();
}

void ActivityPageModel::showMoreFinished() {
    if (!backend_) return;
    state_->finishedVisibleLimit = page().limitAfterShowMoreFinished();
    stateChanged();
}

void ActivityPageModel::toggleSelecting() {
    if (!actions_) return;
    actions_->toggleSelecting();
    stateChanged();
}

void ActivityPageModel::toggleSelected(const QString& id) {
    const auto parsed = Uuid::parse(id.toStdString());
    // An id that does not parse is ignored, as in the other methods that take one.
    if (!actions_ || !parsed) return;
    actions_->toggleSelected(*parsed);
    stateChanged();
}

// Lets a row pass on every click: outside selection mode the call does nothing.
void ActivityPageModel::toggleSelectionIfSelecting(const QString& id) {
    if (state_->isSelectingActivity) toggleSelected(id);
}

void ActivityPageModel::clearSelection() {
    if (!actions_) return;
    actions_->clearSelection();
    stateChanged();
}

void ActivityPageModel::selectVisible() {
    if (!actions_) return;
    // The action gets a reference to the cached page, which the following stateChanged() drops, so
    // it must take what it needs during the call.
    actions_->selectVisible(page());
    stateChanged();
}

void ActivityPageModel::exitSelection() {
    state_->exitSelection();
    stateChanged();
}

void ActivityPageModel::retrySelected() {
    // The bar's button is disabled in this case too, but a click can arrive before the view has
    // caught up; the test here keeps a second mutation from starting over a running one.
    if (!actions_ || state_->activityMutation) return;
    actions_->retrySelected(page());
    stateChanged();
}

void ActivityPageModel::deleteSelected() {
    if (!actions_ || state_->activityMutation) return;
    actions_->deleteSelected(page());
    stateChanged();
}

void ActivityPageModel::deleteMatching() {
    if (!actions_ || state_->activityMutation) return;
    actions_->deleteMatching(page());
    stateChanged();
}

void ActivityPageModel::retryAll() {
    if (!actions_) return;
    const bool retrying = backend_->published().isRetryingAll || state_->retryAllFeedbackVisible;
    // The summary is made anew from the present state, so a click on a row that has since gone out
    // of date does nothing if there is no summary any more or a retry is already under way.
    const auto summary = ActivityQueueSummaryPresentation::make(page().filteredJobs(), retrying, state_->retryAllFeedbackCount);
    if (!summary || summary->isRetrying) return;
    actions_->retryAll(*summary);
    stateChanged();
}

// Searches all published waiting jobs, not just those within the visible limit. It answers a copy,
// since the published list can be replaced while an action is still at work. A result also implies
// a backend and with it actions_, which is why callers use actions_ untested; a malformed id or a
// job that has gone gives none, and they do nothing.
std::optional<OutboxJob> ActivityPageModel::visibleJob(const QString& id) {
    const auto parsed = Uuid::parse(id.toStdString());
    if (!backend_ || !parsed) return std::nullopt;
    for (const auto& job : backend_->published().sources.waitingJobs)
        if (job.id == *parsed) return job;
    return std::nullopt;
}

// As visibleJob(), but over the recent results, matched by the id of their job.
std::optional<DeliveredResult> ActivityPageModel::listedResult(const QString& id) {
    const auto parsed = Uuid::parse(id.toStdString());
    if (!backend_ || !parsed) return std::nullopt;
    for (const auto& result : backend_->published().sources.recentResults)
        if (result.job.id == *parsed) return result;
    return std::nullopt;
}

// As visibleJob(), but over the Saved history.
std::optional<SavedItem> ActivityPageModel::listedSaved(const QString& id) {
    const auto parsed = Uuid::parse(id.toStdString());
    if (!backend_ || !parsed) return std::nullopt;
    for (const auto& item : backend_->published().sources.historyItems)
        if (item.id == *parsed) return item;
    return std::nullopt;
}

void ActivityPageModel::playJob(const QString& id) {
    // No stateChanged() follows: which job plays is a published value, so the change comes back
    // through publishedChanged().
    if (const auto job = visibleJob(id)) actions_->play(*job);
}

void ActivityPageModel::jobStateAction(const QString& id) {
    const auto job = visibleJob(id);
    if (!job) return;
    // The action is derived from the job as it is published now, by the same function that gave
    // the row its button, so the view passes only the id. A job with no action is left alone.
    const auto action = orvane::jobStateAction(*job);
    if (!action) return;
    switch (*action) {
        case JobStateAction::useAutomatic: actions_->useAutomatic(*job); break;
        case JobStateAction::retry: actions_->retryJob(*job); break;
        case JobStateAction::stopProcessing: actions_->stopProcessing(*job); break;
    }
}

void ActivityPageModel::deleteJob(const QString& id) {
    if (const auto job = visibleJob(id)) actions_->deleteJob(*job);
}

void ActivityPageModel::openResult(const QString& id) {
    const auto parsed = Uuid::parse(id.toStdString());
    if (!actions_ || !parsed) return;
    // The id is not looked up in a list first; stateChanged() runs updateSheet(), which makes the
    // sheet for whatever id the state then holds.
    actions_->openResult(*parsed);
    stateChanged();
}

void ActivityPageModel::copyResult(const QString& id) {
    if (const auto result = listedResult(id)) actions_->copyFinishedText(*result);
}

void ActivityPageModel::deleteResult(const QString& id) {
    if (const auto result = listedResult(id)) actions_->deleteResult(*result);
}

void ActivityPageModel::openSaved(const QString& id) {
    const auto parsed = Uuid::parse(id.toStdString());
    if (!actions_ || !parsed) return;
    // Here the sheet appears only if the id is in the published history, since updateSheet() looks
    // the item up there.
    actions_->openSavedResult(*parsed);
    stateChanged();
}

void ActivityPageModel::copySaved(const QString& id) {
    // The copied item is the one published now, not the text the row was built with.
    if (const auto item = listedSaved(id)) actions_->copySavedText(*item);
}

void ActivityPageModel::deleteSaved(const QString& id) {
    if (const auto item = listedSaved(id)) actions_->deleteSavedItem(*item);
}

void ActivityPageModel::repairAccess() {
    // Without a backend there are no actions and the call does nothing.
    if (actions_) actions_->repairAccess();
}

void ActivityPageModel::retryOrRepairHistory() {
    if (actions_) actions_->retryOrRepairHistory();
}

}  // namespace orvane::activity
