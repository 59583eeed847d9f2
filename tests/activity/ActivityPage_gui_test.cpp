// The Activity page and the result sheets on a private display: which state shows for which
// values, the date picker's threshold, the page's size, Record now closing the page first,
// and review screenshots of the page and both sheets in light and dark.

// g++ 12 reports copies of an engaged std::optional<std::string> as maybe-uninitialized here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>
#include <functional>

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "activity/FakeActivityBackend.h"
#include "activity/ActivityTestSupport.h"
#include "activity/views/ActivityPageModel.h"
#include "activity/views/ResultSheetModels.h"
#include "outbox/presentation/OutboxActivityPresentation.h"
#include "support/desktop/DesktopInput.h"
#include "support/desktop/GuiWait.h"
#include "support/desktop/PrivateDisplay.h"

Q_IMPORT_QML_PLUGIN(Orvane_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Orvane_ActivityPlugin)

namespace orvane::activity_test {
namespace {

using activity::ActivityPageModel;
using activity::SavedItem;
using orvane::testing::renderWindowToPng;
using orvane::testing::waitUntil;
using orvane::testing::waitUntilExposed;

const Date kNow = at("2026-12-14T12:00:00Z");

OutboxJob waiting(int id, OutboxJob::State state, int minutesAgo) {
    OutboxJob j = job(id, state, kNow - std::chrono::minutes(minutesAgo));
    j.processingPrivacy = ProcessingPrivacy::automatic;
    j.durationSeconds = 12.4 + id;
    return j;
}

DeliveredResult finished(int id, int minutesAgo, std::string text) {
    DeliveredResult r = result(id, kNow - std::chrono::minutes(minutesAgo), std::move(text), "raw words");
    return r;
}

SavedItem savedItem(int id, int minutesAgo, std::string cleaned) {
    SavedItem item;
    item.id = uuid(id);
    item.createdAtMs = epochMilliseconds(kNow - std::chrono::minutes(minutesAgo));
    item.deliveredAtMs = item.createdAtMs;
    item.cleaned = std::move(cleaned);
    item.raw = "so um " + item.cleaned;
    return item;
}

class ActivityPageGui : public ::testing::Test {
protected:
    void SetUp() override {
        clock.set(kNow);
        backend = std::make_unique<FakeActivityBackend>(clock);
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent helper(view->engine());
        helper.setData("import QtQuick\nimport Orvane.Panel\nQtObject {\n"
                       "  function setScheme(s) { BrandTokens.scheme = s }\n"
                       "  function freeze(t) { FrameClock.freezeAt(t) }\n}",
                       QUrl());
        tools.reset(helper.create());
        ASSERT_TRUE(tools) << helper.errorString().toStdString();
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Activity/ActivityPage.qml")));
        ASSERT_EQ(view->status(), QQuickView::Ready) << describeErrors();
        page = view->rootObject();
        model = qobject_cast<ActivityPageModel*>(page->property("model").value<QObject*>());
        ASSERT_NE(model, nullptr);
        attach();
        setScheme("light");
        view->show();
        ASSERT_TRUE(waitUntilExposed(*view, "the Activity page"));
    }

    // The page's model on the test's backend, in a fixed zone and locale; its close requests
    // go into the backend's log.
    void attach() {
        QObject::connect(model, &ActivityPageModel::closeRequested, [this] { backend->log.push_back("close"); });
        model->setBackend(backend.get(), ActivityCalendar::inZone("Europe/Berlin"),
                          ActivityFormat::with("en_US", "Europe/Berlin"));
    }

    // A fresh page, as the panel makes one for each visit.
    void reload() {
        view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Activity/ActivityPage.qml")));
        page = view->rootObject();
        model = qobject_cast<ActivityPageModel*>(page->property("model").value<QObject*>());
        attach();
    }

    std::string describeErrors() const {
        std::string text;
        for (const auto& error : view->errors()) text += error.toString().toStdString() + "\n";
        return text;
    }

    void setScheme(const char* scheme) {
        QMetaObject::invokeMethod(tools.get(), "setScheme", Q_ARG(QVariant, QString::fromLatin1(scheme)));
        view->setColor(QColor(QString::fromLatin1(std::string_view(scheme) == "dark" ? "#111210" : "#F6F6F3")));
    }

    // Publishes the values and lets the page rebuild.
    void publish() {
        backend->publish();
        QTest::qWait(0);
        QCoreApplication::processEvents();
    }

    // By object name, through the item tree (list delegates have no object parent).
    QQuickItem* item(const QString& name) const { return find(page, name); }
    static QQuickItem* find(QQuickItem* from, const QString& name) {
        if (!from) return nullptr;
        if (from->objectName() == name) return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = find(child, name)) return found;
        return nullptr;
    }
    bool shown(const QString& name) const {
        auto* found = item(name);
        return found && found->isVisible();
    }

    void click(QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    // A busy page: recordings of each kind, local results and Saved items.
    void fillBusyPage() {
        auto& v = backend->values;
        v.sources.hasRecoveredOutbox = true;
        auto failed = waiting(1, OutboxJob::State::actionRequired, 50);
        failed.failureStage = OutboxJob::FailureStage::upload;
        auto uploading = waiting(2, OutboxJob::State::transcribing, 3);
        uploading.retention = OutboxJob::Retention::saved;
        auto queued = waiting(3, OutboxJob::State::waitingForNetwork, 9);
        queued.retention = OutboxJob::Retention::incognito;
        v.sources.waitingJobs = {uploading, queued, failed};
        v.activeProcessingJobID = uuid(2);
        v.processingProgress = ChunkProgress{2, 5};
        v.pendingAudioBytes = {{uuid(1), 1'234'567}, {uuid(2), 480'000}, {uuid(3), 96'000}};
        auto local = finished(10, 20, "Send the budget review to the team before Friday's call.");
        auto localSaved = finished(11, 95, "Draft notes for the customer meeting: timeline, owners and the open questions.");
        localSaved.job.retention = OutboxJob::Retention::saved;
        localSaved.job.baseSyncState = OutboxTextVersion::SyncState::pending;
        v.sources.recentResults = {local, localSaved};
        auto remote = savedItem(20, 60 * 26, "Remember to book the train for the Zurich workshop.");
        remote.versions.push_back({uuid(40), OutboxTextVersion::Kind::reduced, 0, "Book the Zurich train.", {}});
        v.sources.historyItems = {remote};
        v.sources.retention = OutboxJob::Retention::saved;
        v.sources.hasLoadedHistory = true;
        publish();
        // The list shows at once; its rows come once the page's layout has given it its height.
        EXPECT_TRUE(waitUntil([&] { return shown("select-button"); }, "the busy list's first row"));
    }

    testing::FakeClock clock;
    std::unique_ptr<FakeActivityBackend> backend;
    std::unique_ptr<QQuickView> view;
    std::unique_ptr<QObject> tools;
    QQuickItem* page = nullptr;
    ActivityPageModel* model = nullptr;
};

TEST_F(ActivityPageGui, LoadingEmptyNoMatchAndListFollowTheValues) {
    publish();
    EXPECT_TRUE(shown("activity-loading"));
    EXPECT_FALSE(shown("activity-list"));

    backend->values.sources.hasRecoveredOutbox = true;
    publish();
    EXPECT_FALSE(shown("activity-loading"));
    ASSERT_TRUE(shown("activity-empty"));
    EXPECT_EQ(item("empty-card-title")->property("text").toString(), QStringLiteral("Clean slate"));
    EXPECT_FALSE(shown("activity-search"));

    backend->values.sources.recentResults = {finished(10, 5, "Hello there"), finished(11, 6, "General Kenobi"),
                                             finished(12, 7, "You are a bold one")};
    publish();
    ASSERT_TRUE(shown("activity-list"));
    EXPECT_TRUE(shown("activity-search"));

    model->setSearchText(QStringLiteral("zebra"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown("activity-no-matches"));
    EXPECT_EQ(item("empty-card-title")->property("text").toString(), QStringLiteral("No results"));
    click(item("empty-card-primary"));  // Clear filters
    EXPECT_TRUE(waitUntil([&] { return shown("activity-list"); }, "the list after Clear filters"));
    EXPECT_EQ(model->searchText(), QString());
    // The list shows at once; its rows come once the page's layout has given it its height.
    EXPECT_TRUE(waitUntil([&] { return shown("finished-" + QString::fromStdString(uuid(10).upperString())); },
                          "the first result's row in the list"));

    // A Saved history failure with nothing matching shows the list with its error banner.
    backend->values.sources.historyError = "Saved history could not finish refreshing. It will try again automatically.";
    publish();
    model->setSearchText(QStringLiteral("zebra"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown("activity-list"));
    EXPECT_TRUE(waitUntil([&] { return shown("history-error"); }, "the Saved history's error banner"));
}

// A press held past the toolkit's press-and-hold time (a dwell click) puts the typing in the
// search field all the same.
TEST_F(ActivityPageGui, APressHeldOnTheSearchFieldGivesItTheTyping) {
    backend->values.sources.hasRecoveredOutbox = true;
    backend->values.sources.recentResults = {finished(10, 5, "Hello there"), finished(11, 6, "General Kenobi")};
    publish();
    QQuickItem* search = item("activity-search");
    ASSERT_TRUE(search && search->isVisible());
    ASSERT_FALSE(search->hasActiveFocus());
    const QPoint centre = search->mapToScene(QPointF(search->width() / 2, search->height() / 2)).toPoint();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, centre);
    EXPECT_TRUE(waitUntil([&] { return search->hasActiveFocus(); }, "the held search field to take the focus"));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, centre);
    for (const Qt::Key key : {Qt::Key_H, Qt::Key_E, Qt::Key_L}) QTest::keyClick(view.get(), key);
    EXPECT_EQ(search->property("text").toString(), QStringLiteral("hel"));
}

TEST_F(ActivityPageGui, TheDatePickerAppearsFromSixEntries) {
    auto& v = backend->values;
    v.sources.hasRecoveredOutbox = true;
    v.sources.waitingJobs = {waiting(1, OutboxJob::State::waitingForNetwork, 1), waiting(2, OutboxJob::State::uploading, 2)};
    v.sources.recentResults = {finished(10, 5, "one"), finished(11, 6, "two")};
    v.sources.historyItems = {savedItem(20, 9, "three")};
    publish();
    EXPECT_TRUE(shown("activity-search"));
    EXPECT_FALSE(shown("activity-date-picker"));

    v.sources.historyItems.push_back(savedItem(21, 10, "four"));
    publish();
    EXPECT_TRUE(shown("activity-date-picker"));

    // A Saved item that is also a local result counts once.
    v.sources.historyItems.back().id = uuid(10);
    publish();
    EXPECT_FALSE(shown("activity-date-picker"));
}

TEST_F(ActivityPageGui, TheSurfaceIs540WideAndAtMost520High) {
    auto& v = backend->values;
    v.sources.hasRecoveredOutbox = true;
    v.sources.recentResults = {finished(10, 5, "A short one.")};
    publish();
    QQuickItem* surface = item("mac-activity-surface");
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->width(), 540);
    EXPECT_LT(surface->height(), 520);

    for (int i = 0; i < 30; ++i) v.sources.recentResults.push_back(finished(100 + i, 10 + i, "Result " + std::to_string(i)));
    publish();
    EXPECT_TRUE(waitUntil([&] { return surface->height() == 520; }, "the surface at its greatest height"));
    EXPECT_EQ(surface->width(), 540);
    // The window follows its content once the display has resized it.
    EXPECT_TRUE(waitUntil([&] { return view->height() == 520; },
                          "the window resized to its content")) << view->height();
}

TEST_F(ActivityPageGui, RecordNowClosesThePageBeforeTheRecordingStarts) {
    backend->values.sources.hasRecoveredOutbox = true;
    publish();
    ASSERT_TRUE(shown("activity-empty"));
    backend->log.clear();
    click(item("empty-card-primary"));  // Record now
    ASSERT_EQ(backend->log, std::vector<std::string>{"close"});
    backend->manualScheduler().advance(std::chrono::milliseconds(119));
    EXPECT_EQ(backend->log, std::vector<std::string>{"close"});
    backend->manualScheduler().advance(std::chrono::milliseconds(1));
    EXPECT_EQ(backend->log, (std::vector<std::string>{"close", "toggleRecording(0,0)"}));

    // With reduced motion there is no pause.
    backend->log.clear();
    page->setProperty("reduceMotion", true);
    model->recordNow();
    EXPECT_EQ(backend->log, (std::vector<std::string>{"close", "toggleRecording(0,0)"}));
}

TEST_F(ActivityPageGui, SelectionModeHidesRowActionsAndDeleteSelectedDeletesInOrder) {
    fillBusyPage();
    ASSERT_TRUE(shown("activity-list"));
    click(item("select-button"));
    ASSERT_TRUE(waitUntil([&] { return shown("bar"); }, "the selection bar"));
    // At the panel's width every button of the bar shows whole, the last one included.
    const auto leaveFitsTheBar = [&] {
        QQuickItem* bar = item("bar");
        QQuickItem* leave = item("leave-selection-button");
        const QRectF at = leave->mapRectToItem(bar, QRectF(0, 0, leave->width(), leave->height()));
        return at.left() >= 0 && at.right() <= bar->width();
    };
    EXPECT_EQ(item("selection-title")->property("text").toString(), QStringLiteral("Select visible items"));
    EXPECT_TRUE(leaveFitsTheBar());
    model->selectVisible();
    QCoreApplication::processEvents();
    EXPECT_EQ(item("selection-title")->property("text").toString(), QStringLiteral("6 selected"));
    EXPECT_TRUE(leaveFitsTheBar());
    backend->log.clear();
    click(item("delete-selected-button"));
    EXPECT_EQ(backend->log, (std::vector<std::string>{"deleteRecordings(3)", "deleteResult", "deleteResult",
                                                      "deleteHistoryItem"}));
    EXPECT_FALSE(model->state().isSelectingActivity);
}

// The check is a MouseArea inside a card whose TapHandler also toggles: one real click of the
// pointer on either must toggle once, not twice. Check and card take turns, so no two clicks in
// a row land on the same point (that would be a double click).
TEST_F(ActivityPageGui, OneClickOnASelectionCheckOrACardTogglesOnce) {
    RecordProperty("qt", qVersion());
    fillBusyPage();
    ASSERT_TRUE(shown("activity-list"));
    click(item("select-button"));
    ASSERT_TRUE(waitUntil([&] { return shown("bar"); }, "the selection bar"));
    const Uuid failed = uuid(1);  // the first row of the list
    QQuickItem* row = item(QStringLiteral("job-") + QString::fromStdString(failed.upperString()));
    ASSERT_NE(row, nullptr);
    QQuickItem* check = find(row, QStringLiteral("selection-check"));
    ASSERT_NE(check, nullptr);
    ASSERT_TRUE(check->isVisible());

    // Counts every change of the selection the page makes.
    int changes = 0;
    auto selection = model->state().selectedActivityIDs;
    QObject::connect(model, &ActivityPageModel::changed, [&] {
        if (model->state().selectedActivityIDs == selection) return;
        selection = model->state().selectedActivityIDs;
        ++changes;
    });
    // Through the X server, as a user's pointer: press and release at the point, then wait
    // for the page to answer.
    const auto pointerClick = [&](QQuickItem* target, QPointF at) {
        const QPoint global = view->mapToGlobal(target->mapToScene(at).toPoint());
        const int before = changes;
        testing::xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y()), "click",
                          "1"});
        EXPECT_TRUE(waitUntil([&] { return changes > before; }, "the click to change the selection"));
        QTest::qWait(0);
    };
    const QPointF onCheck(check->width() / 2, check->height() / 2);
    const QPointF onCard(row->width() * 0.6, row->height() / 2);  // on the row's text, away from the check
    ASSERT_NE(row->childAt(onCard.x(), onCard.y()), nullptr);

    const bool turns[] = {true, false, true, false};  // selected after each click
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i % 2 == 0 ? "the check" : "the card");
        if (i % 2 == 0)
            pointerClick(check, onCheck);
        else
            pointerClick(row, onCard);
        EXPECT_EQ(changes, i + 1) << "one click, one toggle";
        EXPECT_EQ(model->state().selectedActivityIDs.contains(failed), turns[i]);
    }
}

// A recording that waits at cleanup for want of a local model server: the row shows two lines
// of its supporting text, and the way on must be among them. A stopped recording whose stop only
// this run holds: its row shows what a quit would do, in three lines. At the page's width, in and
// out of selection mode (the check takes room), the whole sentence is shown, nothing elided.
TEST_F(ActivityPageGui, TheLongestRowSentencesAreShownWhole) {
    auto& v = backend->values;
    v.sources.hasRecoveredOutbox = true;
    auto onDeviceOnly = waiting(1, OutboxJob::State::actionRequired, 5);
    onDeviceOnly.processingPrivacy = ProcessingPrivacy::onDeviceOnly;
    onDeviceOnly.failureStage = OutboxJob::FailureStage::cleanup;
    onDeviceOnly.processingReason = OutboxJob::ProcessingReason::onDeviceUnavailable;
    auto automatic = waiting(2, OutboxJob::State::waitingForNetwork, 3);
    automatic.failureStage = OutboxJob::FailureStage::cleanup;
    automatic.processingReason = OutboxJob::ProcessingReason::onDeviceUnavailable;
    v.sources.waitingJobs = {onDeviceOnly, automatic, waiting(3, OutboxJob::State::canceled, 2)};
    v.jobsWithStopHeldUntilQuit = {uuid(3)};
    v.sources.recentResults = {finished(10, 20, "Send the budget review to the team before Friday's call.")};
    publish();
    ASSERT_TRUE(shown("activity-list"));
    ASSERT_EQ(item("mac-activity-surface")->width(), 540);

    struct Row {
        int id;
        QString text;
        int lines;
    };
    const Row rows[] = {
        {1, QStringLiteral("The raw transcript is safe on this computer. Use Automatic to finish in the cloud."), 2},
        {2, QStringLiteral("The raw transcript is safe on this computer. Retry can finish it in the cloud now."), 2},
        {3, QString::fromUtf8(kStopHeldUntilQuit.data(), static_cast<qsizetype>(kStopHeldUntilQuit.size())), 3}};
    QMetaObject::invokeMethod(tools.get(), "freeze", Q_ARG(QVariant, 600000.45));
    for (const bool selecting : {false, true}) {
        if (selecting != model->state().isSelectingActivity) model->toggleSelecting();
        QCoreApplication::processEvents();
        for (const Row& row : rows) {
            SCOPED_TRACE(::testing::Message() << "row " << row.id << (selecting ? ", selecting" : ""));
            QQuickItem* card = item(QStringLiteral("job-") + QString::fromStdString(uuid(row.id).upperString()));
            ASSERT_NE(card, nullptr);
            QQuickItem* supporting = find(card, QStringLiteral("job-supporting"));
            ASSERT_NE(supporting, nullptr);
            const QString text = supporting->property("text").toString();
            EXPECT_TRUE(text.startsWith(row.text)) << text.toStdString();
            EXPECT_FALSE(supporting->property("truncated").toBool()) << text.toStdString();
            EXPECT_LE(supporting->property("lineCount").toInt(), row.lines);
        }
        for (const char* scheme : {"light", "dark"}) {
            setScheme(scheme);
            QCoreApplication::processEvents();
            renderWindowToPng(*view, QStringLiteral("activity-on-device-cleanup%1-%2")
                                         .arg(selecting ? QStringLiteral("-selecting") : QString())
                                         .arg(QLatin1String(scheme)));
        }
        setScheme("light");
    }
}

// A finished dictation whose texts could not be read, between two that could: its card says so
// and offers Delete alone; the others keep Open, Copy and Delete.
TEST_F(ActivityPageGui, AResultWhoseTextsCouldNotBeReadOffersDeleteAlone) {
    auto& v = backend->values;
    v.sources.hasRecoveredOutbox = true;
    DeliveredResult unreadable = finished(11, 40, "");
    unreadable.textsUnreadable = true;
    v.sources.recentResults = {finished(10, 20, "Send the budget review to the team before Friday's call."), unreadable,
                               finished(12, 60, "Draft notes for the customer meeting.")};
    publish();
    ASSERT_TRUE(waitUntil([&] { return shown("finished-" + QString::fromStdString(uuid(12).upperString())); },
                          "the three finished rows"));
    // The buttons of a card, by their titles, those shown.
    const auto buttonsShown = [&](int id) {
        QStringList titles;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
            for (QQuickItem* child : at->childItems()) {
                if (!child->isVisible()) continue;
                if (QLatin1String(child->metaObject()->className()).startsWith(QLatin1String("ActivityButton")))
                    titles << child->property("text").toString();
                else
                    walk(child);
            }
        };
        if (QQuickItem* card = item("finished-" + QString::fromStdString(uuid(id).upperString()))) walk(card);
        return titles;
    };
    EXPECT_EQ(buttonsShown(10), (QStringList{"Open", "Copy", "Delete"}));
    EXPECT_EQ(buttonsShown(11), QStringList{"Delete"});
    EXPECT_EQ(buttonsShown(12), (QStringList{"Open", "Copy", "Delete"}));
    for (const char* scheme : {"light", "dark"}) {
        setScheme(scheme);
        QCoreApplication::processEvents();
        renderWindowToPng(*view, QStringLiteral("activity-result-unavailable-%1").arg(QLatin1String(scheme)));
    }
    setScheme("light");
}

// "Save and copy" is the sheets' default action: Return from the keyboard gives it wherever
// the editor does not take Return for a new line; in the editor Ctrl+Return does. Keys go
// through the X server, as the person presses them.
TEST_F(ActivityPageGui, ReturnSavesTheCorrectionUnlessTheEditorTakesItForANewLine) {
    fillBusyPage();
    view->requestActivate();
    ASSERT_TRUE(waitUntil([&] { return view->isActive(); }, "the page's window to become active"));
    struct Sheet {
        const char* name;
        std::function<void()> open;
        std::string saved;
    };
    const Sheet sheets[] = {
        {"local", [&] { model->openResult(QString::fromStdString(uuid(11).upperString())); }, "saveManualEdit"},
        {"Saved", [&] { model->openSaved(QString::fromStdString(uuid(20).upperString())); }, "saveManualEditForHistoryItem"},
    };
    for (const Sheet& s : sheets) {
        SCOPED_TRACE(s.name);
        reload();
        s.open();
        QCoreApplication::processEvents();
        ASSERT_TRUE(shown("mac-result-detail"));
        // The window follows the sheet's height once the display has resized it.
        ASSERT_TRUE(waitUntil([&] { return view->height() == int(page->height()); }, "the window resized to the sheet"))
            << view->height();
        QObject* sheet = model->sheet();
        ASSERT_NE(sheet, nullptr);
        const auto editing = [&] { return sheet->property("editing").toBool(); };
        const auto saves = [&] { return std::count(backend->log.begin(), backend->log.end(), s.saved); };
        const auto key = [&](const char* name) {
            testing::xdotool({"key", "--clearmodifiers", QString::fromLatin1(name)});
            QCoreApplication::processEvents();
        };

        // Edit by the pointer: the focus is not in the editor, and Return saves.
        click(item("edit"));
        ASSERT_TRUE(waitUntil(editing, "the sheet to edit"));
        ASSERT_FALSE(item("draft-editor")->hasActiveFocus());
        key("Return");
        EXPECT_TRUE(waitUntil([&] { return saves() == 1 && !editing(); }, "Return to save the correction"));

        // In the editor Return is a new line and saves nothing; Ctrl+Return saves.
        click(item("edit"));
        ASSERT_TRUE(waitUntil(editing, "the sheet to edit"));
        QQuickItem* editor = item("draft-editor");
        click(editor);
        ASSERT_TRUE(waitUntil([&] { return editor->hasActiveFocus(); }, "the focus in the editor"));
        const QString before = sheet->property("draft").toString();
        key("End");
        key("Return");
        EXPECT_TRUE(waitUntil([&] { return sheet->property("draft").toString() == before + "\n"; },
                              "Return to add a new line in the editor"))
            << sheet->property("draft").toString().toStdString();
        EXPECT_EQ(saves(), 1);
        EXPECT_TRUE(editing());
        key("ctrl+Return");
        EXPECT_TRUE(waitUntil([&] { return saves() == 2 && !editing(); }, "Ctrl+Return to save the correction"));

        // A focused button answers Return itself: Cancel edits leaves the editor unsaved.
        click(item("edit"));
        ASSERT_TRUE(waitUntil(editing, "the sheet to edit"));
        item("cancel-edits")->forceActiveFocus();
        key("Return");
        EXPECT_TRUE(waitUntil([&] { return !editing(); }, "Return on Cancel edits to leave the editor"));
        EXPECT_EQ(saves(), 2);
    }
}

TEST_F(ActivityPageGui, ScreenshotsOfThePageAndBothSheets) {
    QMetaObject::invokeMethod(tools.get(), "freeze", Q_ARG(QVariant, 600000.45));
    for (const char* scheme : {"light", "dark"}) {
        const QString suffix = QLatin1String(scheme);
        setScheme(scheme);
        backend->values = {};
        backend->values.sources.hasRecoveredOutbox = true;
        model->clearFilters();
        publish();
        ASSERT_TRUE(shown("activity-empty"));
        renderWindowToPng(*view, QStringLiteral("activity-empty-%1").arg(suffix));

        fillBusyPage();
        ASSERT_TRUE(shown("activity-list"));
        renderWindowToPng(*view, QStringLiteral("activity-busy-%1").arg(suffix));
        // The list measures rows as they come into view: position twice to reach the end.
        for (int i = 0; i < 2; ++i) {
            QMetaObject::invokeMethod(item("activity-list"), "positionViewAtEnd");
            QCoreApplication::processEvents();
        }
        renderWindowToPng(*view, QStringLiteral("activity-busy-end-%1").arg(suffix));
        QMetaObject::invokeMethod(item("activity-list"), "positionViewAtBeginning");

        // The recording that needs attention has lost its audio file: no claim, no Play.
        backend->values.jobsMissingAudio = {uuid(1)};
        backend->values.pendingAudioBytes.erase(uuid(1));
        publish();
        renderWindowToPng(*view, QStringLiteral("activity-without-audio-%1").arg(suffix));
        backend->values.jobsMissingAudio.clear();
        backend->values.pendingAudioBytes[uuid(1)] = 1'234'567;
        publish();

        model->toggleSelecting();
        model->toggleSelected(QString::fromStdString(uuid(1).upperString()));
        model->toggleSelected(QString::fromStdString(uuid(10).upperString()));
        QCoreApplication::processEvents();
        renderWindowToPng(*view, QStringLiteral("activity-selecting-%1").arg(suffix));
        model->exitSelection();

        model->setSearchText(QStringLiteral("nothing like this"));
        QCoreApplication::processEvents();
        ASSERT_TRUE(shown("activity-no-matches"));
        renderWindowToPng(*view, QStringLiteral("activity-no-match-%1").arg(suffix));
        model->clearFilters();
        model->setSearchText(QStringLiteral("zurich train"));
        QCoreApplication::processEvents();
        ASSERT_TRUE(shown("activity-list"));
        renderWindowToPng(*view, QStringLiteral("activity-search-match-%1").arg(suffix));
        model->clearFilters();

        model->openResult(QString::fromStdString(uuid(11).upperString()));
        QCoreApplication::processEvents();
        ASSERT_EQ(model->content(), QStringLiteral("result"));
        ASSERT_TRUE(shown("mac-result-detail"));
        renderWindowToPng(*view, QStringLiteral("activity-result-sheet-%1").arg(suffix));

        reload();
        model->openSaved(QString::fromStdString(uuid(20).upperString()));
        QCoreApplication::processEvents();
        ASSERT_EQ(model->content(), QStringLiteral("savedResult"));
        auto* sheet = qobject_cast<activity::ResultSheetBase*>(model->sheet());
        ASSERT_NE(sheet, nullptr);
        sheet->selectVersion(static_cast<int>(ResultDocumentVersion::reduced));
        QCoreApplication::processEvents();
        renderWindowToPng(*view, QStringLiteral("activity-saved-sheet-%1").arg(suffix));
        sheet->selectVersion(static_cast<int>(ResultDocumentVersion::clean));
        sheet->beginEditing();
        sheet->setDraft(QStringLiteral("Remember to book the train for the workshop in Zurich."));
        sheet->requestClose();
        QCoreApplication::processEvents();
        EXPECT_TRUE(shown("unsaved-changes-dialog"));
        renderWindowToPng(*view, QStringLiteral("activity-saved-sheet-dialog-%1").arg(suffix));

        reload();
    }
}

}  // namespace
}  // namespace orvane::activity_test

int main(int argc, char** argv) {
    qputenv("QT_QUICK_BACKEND", "software");
    orvane::testing::PrivateDisplayOptions options;
    options.width = 1280;
    options.height = 900;
    return orvane::testing::runWithPrivateDisplay(argc, argv, options);
}
