// The models under the Activity views: the list model's updates keep rows that stay, and the
// page model's state to show, its sheets and its rebuilds follow the published values.

#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include "activity/ActivityTestSupport.h"
#include "activity/FakeActivityBackend.h"
#include "activity/views/ActivityPageModel.h"
#include "activity/views/ActivityRowsModel.h"
#include "activity/views/ResultSheetModels.h"
#include "support/async/QtMainThread.h"

namespace orvane::activity_test {
namespace {

using activity::ActivityPageModel;
using activity::ActivityRow;
using activity::ActivityRowsModel;

std::vector<ActivityRow> rowsOf(std::initializer_list<const char*> keys, int version = 0) {
    std::vector<ActivityRow> rows;
    for (const char* key : keys)
        rows.push_back({QStringLiteral("piece"), QString::fromLatin1(key), {{QStringLiteral("v"), version}}});
    return rows;
}

QStringList keysOf(const ActivityRowsModel& model) {
    QStringList keys;
    for (const auto& row : model.rows()) keys << row.key;
    return keys;
}

// What the views saw: a reset, or removals, insertions and changes in place.
struct Changes {
    explicit Changes(ActivityRowsModel& model)
        : resets(&model, &ActivityRowsModel::modelReset), removed(&model, &ActivityRowsModel::rowsRemoved),
          inserted(&model, &ActivityRowsModel::rowsInserted), changed(&model, &ActivityRowsModel::dataChanged) {}
    QSignalSpy resets, removed, inserted, changed;
};

TEST(ActivityRowsModelTest, UpdatesKeepTheRowsThatStayAndResetOnlyOnAReorder) {
    ActivityRowsModel model;
    model.replace(rowsOf({"a", "b", "c"}));

    struct Case {
        const char* name;
        std::vector<ActivityRow> next;
        int resets, removed, inserted, changed;
    };
    const std::vector<Case> cases = {
        {"same rows", rowsOf({"a", "b", "c"}), 0, 0, 0, 0},
        {"a value changes", rowsOf({"a", "b", "c"}, 1), 0, 0, 0, 3},
        {"one goes", rowsOf({"a", "c"}, 1), 0, 1, 0, 0},
        {"two arrive around", rowsOf({"x", "a", "y", "c"}, 1), 0, 0, 2, 0},
        {"everything goes", {}, 0, 1, 0, 0},
        {"from nothing", rowsOf({"a", "b"}), 0, 0, 2, 0},
        {"order changes", rowsOf({"b", "a"}), 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Changes spy(model);
        model.replace(c.next);
        QStringList expected;
        for (const auto& row : c.next) expected << row.key;
        EXPECT_EQ(keysOf(model), expected) << c.name;
        EXPECT_EQ(spy.resets.count(), c.resets) << c.name;
        EXPECT_EQ(spy.removed.count(), c.removed) << c.name;
        EXPECT_EQ(spy.inserted.count(), c.inserted) << c.name;
        EXPECT_EQ(spy.changed.count(), c.changed) << c.name;
        for (int i = 0; i < model.count(); ++i)
            EXPECT_EQ(model.data(model.index(i), ActivityRowsModel::ValuesRole), QVariant(c.next[size_t(i)].values));
    }
}

class ActivityPageModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::QtMainThread::application();
        clock.set(at("2026-12-14T12:00:00Z"));
        model.setBackend(&backend, ActivityCalendar::inZone("UTC"), ActivityFormat::with("en_US", "UTC"));
    }
    void publish() {
        backend.publish();
        testing::QtMainThread::drain();
    }
    QStringList keys() { return keysOf(*model.rows()); }

    testing::FakeClock clock;
    FakeActivityBackend backend{clock};
    ActivityPageModel model;
};

TEST_F(ActivityPageModelTest, ABurstOfPublishedChangesRebuildsThePageOnce) {
    backend.values.sources.hasRecoveredOutbox = true;
    QSignalSpy rebuilt(&model, &ActivityPageModel::changed);
    backend.values.sources.recentResults = {result(1, at("2026-12-14T11:00:00Z"), "one")};
    backend.publish();
    backend.values.sources.recentResults.push_back(result(2, at("2026-12-14T10:00:00Z"), "two"));
    backend.publish();
    EXPECT_EQ(rebuilt.count(), 0);
    testing::QtMainThread::drain();
    EXPECT_EQ(rebuilt.count(), 1);
    EXPECT_EQ(model.content(), QStringLiteral("list"));
    EXPECT_EQ(keys(), (QStringList{"toolbar", "header-finished", "finished-" + QString::fromStdString(uuid(1).upperString()),
                                   "finished-" + QString::fromStdString(uuid(2).upperString())}));
}

// The relative times keep themselves current while the page is shown, on one timer that fires
// when the first of them would read differently, and on none while the page is hidden.
TEST_F(ActivityPageModelTest, RelativeTimesStayCurrentWhileThePageIsShown) {
    using namespace std::chrono_literals;
    backend.values.sources.hasRecoveredOutbox = true;
    backend.values.sources.recentResults = {result(1, at("2026-12-14T11:58:30Z"), "one"),
                                            result(2, at("2026-12-14T09:00:00Z"), "two")};
    publish();
    const auto date = [&](int id) {
        const QString key = "finished-" + QString::fromStdString(uuid(id).upperString());
        for (const auto& row : model.rows()->rows())
            if (row.key == key) return row.values.value(QStringLiteral("date")).toString().toStdString();
        return std::string("<no row>");
    };
    auto& scheduler = backend.manualScheduler();
    EXPECT_EQ(date(1), "1 min. ago");
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "no timer before the page is shown";

    model.setShown(true);
    ASSERT_EQ(scheduler.nextDueIn(), std::optional<std::chrono::nanoseconds>(30s)) << "when 1 min. becomes 2";
    scheduler.advance(29s);
    EXPECT_EQ(date(1), "1 min. ago");
    scheduler.advance(1s);
    EXPECT_EQ(date(1), "2 min. ago");
    EXPECT_EQ(date(2), "3 hr. ago");
    EXPECT_EQ(scheduler.nextDueIn(), std::optional<std::chrono::nanoseconds>(60s)) << "a minute, never faster";
    scheduler.advance(60s);
    EXPECT_EQ(date(1), "3 min. ago");

    // Hidden: the timer goes, and the times wait; shown again, they are current at once.
    model.setShown(false);
    testing::QtMainThread::drain();
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    clock.advance(10min);
    scheduler.runDue();
    EXPECT_EQ(date(1), "3 min. ago");
    model.setShown(true);
    EXPECT_EQ(date(1), "13 min. ago");
    EXPECT_EQ(scheduler.pendingCount(), 1u);
}

TEST(ActivityFormatTest, ARelativeTextLastsUntilItsCountOrItsUnitChanges) {
    using namespace std::chrono_literals;
    const Date now = at("2026-12-14T12:00:00Z");
    struct Case {
        std::chrono::milliseconds ago;  // negative: ahead
        std::chrono::milliseconds lasts;
    };
    for (const Case& c : std::vector<Case>{
             {0ms, 1s},          // "now"
             {400ms, 600ms},     // still "now"
             {5s, 1s},           // seconds
             {59s, 1s},          // to "1 min. ago"
             {60s, 60s},         // minutes, each a minute
             {150s, 30s},        // 2 min. 30 s: to 3 min.
             {59min, 1min},      // to "1 hr. ago"
             {90min, 30min},     // 1 hr. 30 min.: to 2 hr.
             {6 * 24h + 1h, 23h},  // 6 days and an hour: to "1 wk. ago"
             {28 * 24h, 2 * 24h},  // 4 wk.: the month comes before the fifth week
             {-90s, 30s},        // ahead: "in 1 min." until less than a minute is left
         }) {
        EXPECT_EQ(ActivityFormat::relativeTextLifetime(now - c.ago, now), c.lasts) << c.ago.count();
    }
}

TEST_F(ActivityPageModelTest, ANewSearchTermLeavesSelectionAndAnEditThatFoldsAlikeDoesNot) {
    backend.values.sources.hasRecoveredOutbox = true;
    for (int i = 1; i <= 3; ++i)
        backend.values.sources.recentResults.push_back(result(i, at("2026-12-14T11:00:00Z"), "hello " + std::to_string(i)));
    publish();
    model.setSearchText(QStringLiteral("hello"));
    model.toggleSelecting();
    model.toggleSelected(QString::fromStdString(uuid(1).upperString()));
    ASSERT_TRUE(keys().contains(QStringLiteral("bar")));

    model.setSearchText(QStringLiteral("HÉLLO  "));
    EXPECT_TRUE(model.state().isSelectingActivity);
    EXPECT_EQ(model.state().selectedActivityIDs.size(), 1u);

    model.setSearchText(QStringLiteral("hello 2"));
    EXPECT_FALSE(model.state().isSelectingActivity);
    EXPECT_TRUE(model.state().selectedActivityIDs.empty());
    EXPECT_FALSE(keys().contains(QStringLiteral("bar")));
}

// The page keeps its search index between keystrokes; a publish that changes a text in
// place, to one of the same length, must still be searched as it now reads.
TEST_F(ActivityPageModelTest, ASearchFollowsTextsChangedByAPublish) {
    backend.values.sources.hasRecoveredOutbox = true;
    backend.values.sources.recentResults = {result(1, at("2026-12-14T11:00:00Z"), "apple pie"),
                                            result(2, at("2026-12-14T10:00:00Z"), "lemon pie")};
    publish();
    const auto row = [](int id) { return "finished-" + QString::fromStdString(uuid(id).upperString()); };
    model.setSearchText(QStringLiteral("apple"));
    EXPECT_TRUE(keys().contains(row(1)));
    EXPECT_FALSE(keys().contains(row(2)));

    backend.values.sources.recentResults[0].cleaned = "grape pie";
    backend.values.sources.recentResults[1].cleaned = "apple pie";
    publish();
    EXPECT_FALSE(keys().contains(row(1)));
    EXPECT_TRUE(keys().contains(row(2)));
}

// The index is built while the page is idle, so the first keystroke reads no text; a publish
// that leaves the lists alone (a progress tick) keeps the results and reads no text again.
TEST_F(ActivityPageModelTest, TheSearchIndexIsBuiltAheadAndAProgressTickLeavesIt) {
    model.setShown(true);
    backend.values.sources.hasRecoveredOutbox = true;
    for (int i = 1; i <= 40; ++i)
        backend.values.sources.recentResults.push_back(
            result(i, at("2026-12-14T11:00:00Z") - std::chrono::minutes(i), i % 2 ? "caf\u00e9 notes" : "other notes"));
    backend.publish();
    ASSERT_TRUE(testing::QtMainThread::runUntil([&] { return model.searchIndex().isInLine(); }));
    const uint64_t read = model.searchIndex().textBytesRead();
    EXPECT_GT(read, 0u);

    model.setSearchText(QStringLiteral("CAFE"));
    const QStringList found = keys();
    EXPECT_TRUE(found.contains("finished-" + QString::fromStdString(uuid(1).upperString())));
    EXPECT_FALSE(found.contains("finished-" + QString::fromStdString(uuid(2).upperString())));
    for (int tick = 1; tick <= 3; ++tick) {
        backend.values.activeProcessingJobID = uuid(99);
        backend.values.processingProgress = ChunkProgress{tick, 4};
        publish();
        model.setSearchText(tick % 2 ? QStringLiteral("CAF") : QStringLiteral("CAFE"));
        model.setSearchText(QStringLiteral("CAFE"));
        EXPECT_EQ(keys(), found) << tick;
    }
    EXPECT_EQ(model.searchIndex().textBytesRead(), read);
}

QString finishedKey(int id) { return "finished-" + QString::fromStdString(uuid(id).upperString()); }

// A delivery publishes the lists anew: the index stays built and reads only the texts of the
// entries that came or changed, whether the next keystroke or an idle moment comes first.
TEST_F(ActivityPageModelTest, AListChangeKeepsTheSearchIndexAndReadsOnlyWhatChanged) {
    model.setShown(true);
    auto& results = backend.values.sources.recentResults;
    backend.values.sources.hasRecoveredOutbox = true;
    for (int i = 1; i <= 40; ++i)
        results.push_back(result(i, at("2026-12-14T11:00:00Z") - std::chrono::minutes(i), i % 2 ? "caf\u00e9 notes" : "other notes"));
    publish();
    ASSERT_TRUE(testing::QtMainThread::runUntil([&] { return model.searchIndex().isInLine(); }));
    model.setSearchText(QStringLiteral("CAFE"));

    for (const bool keystrokeFirst : {true, false}) {
        const int fresh = keystrokeFirst ? 41 : 42;
        results.insert(results.begin(), result(fresh, at("2026-12-14T11:30:00Z") + std::chrono::minutes(fresh), "caf\u00e9 new"));
        results[10].cleaned = keystrokeFirst ? "caf\u00e9 edited" : "other edited";
        const Uuid edited = results[10].job.id;
        uint64_t changedBytes = 0;
        for (const auto* changed : {&results[0], &results[10]}) {
            changedBytes += changed->cleaned.size() + changed->raw.size();
            for (const auto& version : changed->versions) changedBytes += version.text.size();
        }
        const uint64_t read = model.searchIndex().textBytesRead();
        backend.publish();
        if (keystrokeFirst) {
            model.setSearchText(QStringLiteral("CAF"));
            EXPECT_TRUE(model.searchIndex().isInLine());
        }
        testing::QtMainThread::drain();
        model.setSearchText(QStringLiteral("CAFE"));
        EXPECT_TRUE(keys().contains(finishedKey(fresh)));
        EXPECT_EQ(keys().contains("finished-" + QString::fromStdString(edited.upperString())), keystrokeFirst);
        EXPECT_EQ(model.searchIndex().textBytesRead() - read, changedBytes) << keystrokeFirst;
    }
}

// The backend builds its index in idle slices from the lists it publishes first, with no page
// made or shown, and brings it in line again after each list change; once in line no timer of
// its own is left running, so nothing wakes while the lists stay as they are.
TEST_F(ActivityPageModelTest, TheBackendBuildsTheSearchIndexAheadWithNoPageShown) {
    FakeActivityBackend launched{clock};
    const auto idle = [&] {
        for (const QTimer* timer : launched.findChildren<QTimer*>())
            if (timer->isActive()) return false;
        return true;
    };
    auto& results = launched.values.sources.recentResults;
    launched.values.sources.hasRecoveredOutbox = true;
    for (int i = 1; i <= 40; ++i) results.push_back(result(i, at("2026-12-14T11:00:00Z") - std::chrono::minutes(i), "notes"));
    launched.publish();
    ASSERT_TRUE(testing::QtMainThread::runUntil([&] { return launched.searchIndex().isInLine() && idle(); }));
    EXPECT_EQ(launched.searchIndex().entryCount(), 40u);
    const uint64_t read = launched.searchIndex().textBytesRead();

    results.insert(results.begin(), result(41, at("2026-12-14T11:30:00Z"), "new notes"));
    launched.publish();
    EXPECT_FALSE(launched.searchIndex().isInLine());
    ASSERT_TRUE(testing::QtMainThread::runUntil([&] { return launched.searchIndex().isInLine() && idle(); }));
    EXPECT_EQ(launched.searchIndex().entryCount(), 41u);
    EXPECT_EQ(launched.searchIndex().textBytesRead() - read, results[0].cleaned.size() + results[0].raw.size());

    // The first opening's first keystroke reads no text.
    ActivityPageModel opened;
    opened.setBackend(&launched, ActivityCalendar::inZone("UTC"), ActivityFormat::with("en_US", "UTC"));
    opened.setShown(true);
    const uint64_t before = launched.searchIndex().textBytesRead();
    opened.setSearchText(QStringLiteral("new"));
    EXPECT_EQ(launched.searchIndex().textBytesRead(), before);
    EXPECT_EQ(keysOf(*opened.rows()), (QStringList{"toolbar", "header-finished", finishedKey(41)}));
}

// Each opening of the page makes a page model of its own over the one backend, which keeps the
// search index: a page opened again finds it built, and a delivery while no page was open costs
// the next opening's first keystroke only the entry that came.
TEST_F(ActivityPageModelTest, APageOpenedAgainFindsTheSearchIndexBuilt) {
    auto& results = backend.values.sources.recentResults;
    backend.values.sources.hasRecoveredOutbox = true;
    for (int i = 1; i <= 40; ++i)
        results.push_back(result(i, at("2026-12-14T11:00:00Z") - std::chrono::minutes(i), i % 2 ? "caf\u00e9 notes" : "other notes"));
    publish();
    model.setShown(true);
    ASSERT_TRUE(testing::QtMainThread::runUntil([&] { return model.searchIndex().isInLine(); }));
    model.setShown(false);

    for (const bool deliveredWhileClosed : {false, true}) {
        uint64_t cameBytes = 0;
        if (deliveredWhileClosed) {
            results.insert(results.begin(), result(41, at("2026-12-14T11:30:00Z"), "caf\u00e9 new"));
            cameBytes = results[0].cleaned.size() + results[0].raw.size();
            for (const auto& version : results[0].versions) cameBytes += version.text.size();
            backend.publish();  // no idle moment before the page opens
        }
        ActivityPageModel reopened;
        reopened.setBackend(&backend, ActivityCalendar::inZone("UTC"), ActivityFormat::with("en_US", "UTC"));
        reopened.setShown(true);
        const uint64_t read = reopened.searchIndex().textBytesRead();
        EXPECT_EQ(reopened.searchIndex().isInLine(), !deliveredWhileClosed) << deliveredWhileClosed;
        // The first keystroke, before any idle moment.
        reopened.setSearchText(QStringLiteral("CAFE"));
        EXPECT_TRUE(reopened.searchIndex().isInLine()) << deliveredWhileClosed;
        EXPECT_EQ(reopened.searchIndex().textBytesRead() - read, cameBytes) << deliveredWhileClosed;
        const QStringList found = keysOf(*reopened.rows());
        EXPECT_TRUE(found.contains(finishedKey(1)));
        EXPECT_FALSE(found.contains(finishedKey(2)));
        EXPECT_EQ(found.contains(finishedKey(41)), deliveredWhileClosed);
        reopened.setShown(false);
    }
}

TEST_F(ActivityPageModelTest, TheSavedPageShowsWhileItsItemIsInTheHistory) {
    backend.values.sources.hasRecoveredOutbox = true;
    backend.values.sources.recentResults = {result(1, at("2026-12-14T11:00:00Z"), "local")};
    activity::SavedItem item;
    item.id = uuid(2);
    item.cleaned = "saved text";
    item.raw = "saved text";
    backend.values.sources.historyItems = {item};
    publish();

    model.openSaved(QString::fromStdString(uuid(2).upperString()));
    EXPECT_EQ(model.content(), QStringLiteral("savedResult"));
    auto* sheet = qobject_cast<activity::SavedResultSheetModel*>(model.sheet());
    ASSERT_NE(sheet, nullptr);

    // A newer copy of the item reaches the open sheet.
    item.cleaned = "saved text, newer";
    backend.values.sources.historyItems = {item};
    publish();
    EXPECT_EQ(model.sheet(), sheet);
    EXPECT_EQ(sheet->text(), QStringLiteral("saved text, newer"));

    // The item leaves the history: the list comes back.
    backend.values.sources.historyItems.clear();
    publish();
    EXPECT_EQ(model.content(), QStringLiteral("list"));
    EXPECT_EQ(model.sheet(), nullptr);

    // A local result's page stays, with its unavailable state, when the result goes.
    model.openResult(QString::fromStdString(uuid(1).upperString()));
    EXPECT_EQ(model.content(), QStringLiteral("result"));
    auto* local = qobject_cast<activity::ResultSheetBase*>(model.sheet());
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(local->found());
    backend.values.sources.recentResults.clear();
    publish();
    EXPECT_EQ(model.content(), QStringLiteral("result"));
    EXPECT_FALSE(local->found());
    QSignalSpy closes(&model, &ActivityPageModel::closeRequested);
    local->requestClose();
    EXPECT_EQ(closes.count(), 1);
}

// Two recordings a crash left needing attention, one of them without its audio file: its row
// does not call its audio safe and offers no Play, and the summary over both makes no such claim.
TEST_F(ActivityPageModelTest, ARecordingWithoutItsAudioIsNotCalledSafeAndOffersNoPlay) {
    backend.values.sources.hasRecoveredOutbox = true;
    OutboxJob kept = job(1, OutboxJob::State::actionRequired, at("2026-12-14T11:00:00Z"));
    kept.failureStage = OutboxJob::FailureStage::capture;
    OutboxJob lost = job(2, OutboxJob::State::actionRequired, at("2026-12-14T11:01:00Z"));
    lost.failureStage = OutboxJob::FailureStage::capture;
    backend.values.sources.waitingJobs = {lost, kept};
    backend.values.pendingAudioBytes = {{kept.id, 4000}};
    backend.values.jobsMissingAudio = {lost.id};
    publish();
    const auto values = [&](const QString& key) {
        for (const auto& row : model.rows()->rows())
            if (row.key == key) return row.values;
        return QVariantMap{};
    };
    const QVariantMap keptRow = values("job-" + QString::fromStdString(kept.id.upperString()));
    const QVariantMap lostRow = values("job-" + QString::fromStdString(lost.id.upperString()));
    EXPECT_EQ(keptRow.value("supporting").toString().toStdString(),
              "The last step did not finish. Audio is safe on this computer. Retry when you are ready.");
    EXPECT_TRUE(keptRow.value("playable").toBool());
    EXPECT_EQ(lostRow.value("supporting").toString().toStdString(),
              "The last step did not finish. Its audio is not on this computer. Retry when you are ready.");
    EXPECT_FALSE(lostRow.value("playable").toBool());
    EXPECT_EQ(values("summary").value("supportingCopy").toString().toStdString(),
              "Retry all continues these recordings now.");

    // Its audio put back: the row and the summary say it is safe again.
    backend.values.jobsMissingAudio.clear();
    publish();
    EXPECT_TRUE(values("job-" + QString::fromStdString(lost.id.upperString())).value("playable").toBool());
    EXPECT_EQ(values("summary").value("supportingCopy").toString().toStdString(),
              "Audio is safe. Retry all continues these recordings now.");
}

// A finished dictation whose texts the outbox could not read is listed beside the others as a
// result it cannot show: named so, with Delete alone, and, Saved, not as text ready to be saved;
// Copy copies nothing and its page says it is unavailable.
TEST_F(ActivityPageModelTest, AResultWhoseTextsCouldNotBeReadIsListedAsUnavailableWithDeleteAlone) {
    backend.values.sources.hasRecoveredOutbox = true;
    // Both Saved, their texts not sent yet.
    DeliveredResult unreadable = result(2, at("2026-12-14T10:00:00Z"), "");
    unreadable.textsUnreadable = true;
    DeliveredResult readable = result(1, at("2026-12-14T11:00:00Z"), "readable");
    for (DeliveredResult* saved : {&unreadable, &readable}) {
        saved->job.retention = OutboxJob::Retention::saved;
        saved->job.baseSyncState = OutboxTextVersion::SyncState::pending;
    }
    backend.values.sources.recentResults = {readable, unreadable, result(3, at("2026-12-14T09:00:00Z"), "also readable")};
    publish();
    const auto values = [&](int id) {
        for (const auto& row : model.rows()->rows())
            if (row.key == "finished-" + QString::fromStdString(uuid(id).upperString())) return row.values;
        return QVariantMap{};
    };
    EXPECT_EQ(values(1).value("title").toString(), QStringLiteral("readable"));
    EXPECT_FALSE(values(1).value("unreadable").toBool());
    EXPECT_EQ(values(2).value("title").toString(), QStringLiteral("Result unavailable"));
    EXPECT_TRUE(values(2).value("unreadable").toBool()) << "the row offers neither Open nor Copy";
    EXPECT_TRUE(values(1).value("pendingSync").toBool());
    EXPECT_FALSE(values(2).value("pendingSync").toBool()) << "no text of it is ready to be saved";
    EXPECT_EQ(values(2).value("selectLabel").toString(), QStringLiteral("Select Result unavailable"));
    EXPECT_EQ(values(3).value("title").toString(), QStringLiteral("also readable"));

    const QString id = QString::fromStdString(uuid(2).upperString());
    model.copyResult(id);
    testing::QtMainThread::drain();
    EXPECT_TRUE(backend.fakeClipboard.copies.empty());
    EXPECT_EQ(values(2).value("copyTitle").toString(), QStringLiteral("Copy"));

    model.openResult(id);
    auto* sheet = qobject_cast<activity::ResultSheetBase*>(model.sheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->found());
}

TEST_F(ActivityPageModelTest, RowCopyWritesTheClipboardAndOnlyASuccessfulCopyShowsCopied) {
    backend.values.sources.hasRecoveredOutbox = true;
    backend.values.sources.recentResults = {result(1, at("2026-12-14T11:00:00Z"), "copy me")};
    publish();
    const QString id = QString::fromStdString(uuid(1).upperString());
    const auto copyTitle = [&] {
        for (const auto& row : model.rows()->rows())
            if (row.key == "finished-" + id) return row.values.value(QStringLiteral("copyTitle")).toString();
        return QString();
    };

    backend.fakeClipboard.succeeds = false;
    model.copyResult(id);
    testing::QtMainThread::drain();
    EXPECT_EQ(backend.fakeClipboard.copies, std::vector<std::string>{"copy me"});
    EXPECT_EQ(copyTitle(), QStringLiteral("Copy"));
    EXPECT_TRUE(backend.fakeHaptics.performed.empty());

    backend.fakeClipboard.succeeds = true;
    model.copyResult(id);
    testing::QtMainThread::drain();
    EXPECT_EQ(copyTitle(), QStringLiteral("Copied"));
    EXPECT_EQ(backend.fakeHaptics.performed.size(), 1u);
}

}  // namespace
}  // namespace orvane::activity_test
