// The home page in the panel root over a real controller: which entries show and in what
// order, the names and hints assistive technology reads, what each control does, and review
// screenshots of its states in light and dark.

// g++ 12 reports copies of an engaged std::optional<std::string> as maybe-uninitialized here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <QAccessible>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "HomeControllerBed.h"
#include "common/AtomicFile.h"
#include "panel/views/ControllerValues.h"
#include "panel/views/HomePageModel.h"
#include "panel/views/PanelRootModel.h"
#include "platform/settings/SettingsFile.h"
#include "platform/settings/StoredSettings.h"
#include "support/common/TemporaryDirectory.h"
#include "support/desktop/DesktopInput.h"
#include "support/desktop/GuiWait.h"
#include "support/desktop/PrivateDisplay.h"

// The panel's QML module is linked in as a static plugin. Without this import nothing refers to
// the plugin, and `import Orvane.Panel` in the QML below could not find its types.
Q_IMPORT_QML_PLUGIN(Orvane_PanelPlugin)

namespace orvane::panel {
namespace {

using orvane::testing::HomeControllerBed;
using orvane::testing::renderWindowToPng;
using orvane::testing::waitUntil;
using orvane::testing::waitUntilExposed;

// The same key that HomeControllerBed::quiet() sets to true by its literal text. The two have to
// stay equal, or the coach hint would show up in the quiet form.
constexpr const char* kCoachKey = "did-show-menu-bar-coach-v1";

// The first visible item of that name, depth first; an entry's own item rather than its holder.
QQuickItem* findItem(QQuickItem* from, const QString& name) {
    // A hidden item ends the search of its whole branch, so a null result means either that no
    // such item exists or that it is not showing. Tests rely on this to look up what the person
    // can see.
    if (!from || !from->isVisible()) return nullptr;
    if (from->objectName() == name) {
        // A holder that loads its content exposes it as `item`. The tests want the loaded entry,
        // whose size, children and accessible name are the real ones; a match without such a
        // property is returned itself.
        if (auto* entry = qvariant_cast<QQuickItem*>(from->property("item"))) return entry;
        return from;
    }
    for (QQuickItem* child : from->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

// Unlike findItem(), this keeps searching below and beside a match and returns holders as they
// are. The order is that of the child lists, which need not be the order on screen, so tests that
// care about position sort the result by y.
void findAll(QQuickItem* from, const QString& name, QList<QQuickItem*>& found) {
    if (!from) return;
    if (from->objectName() == name && from->isVisible()) found << from;
    for (QQuickItem* child : from->childItems()) findAll(child, name, found);
}

// Whether a visible item at or below `from` shows `text`.
bool showsText(QQuickItem* from, const QString& text) {
    // The whole string has to match; a text that merely contains the wanted words does not count.
    // Hidden branches are skipped, so a text kept in a hidden card is not taken for one that
    // shows.
    if (!from || !from->isVisible()) return false;
    if (from->property("text").toString() == text) return true;
    for (QQuickItem* child : from->childItems())
        if (showsText(child, text)) return true;
    return false;
}

// A missing item or interface yields a marker text instead of a null dereference, so an equality
// check fails with a readable message and the test goes on to its other checks.
std::string accessibleText(QQuickItem* item, QAccessible::Text which) {
    QAccessibleInterface* face = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return face ? face->text(which).toStdString() : "<no accessible interface>";
}

// Puts the panel's content over the bed's controller in a real window. A test changes the
// controller or the stored flags, calls syncPanel() to carry the change into the panel's input and
// layout, and then reads items or clicks them. The QML tree holds plain pointers to `panel` and
// the controller, so `root` is declared after both and goes before them.
class HomePageGui : public ::testing::Test {
protected:
    void SetUp() override {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent helper(&engine);
        // BrandTokens and FrameClock are reached here through QML, so this small object wraps the
        // calls in functions that C++ can invoke by name.
        helper.setData("import QtQuick\nimport Orvane.Panel\nQtObject {\n"
                       "  function setScheme(s) { BrandTokens.scheme = s }\n"
                       "  function setDesktop(p) { BrandTokens.desktop = p }\n"
                       "  function freeze(t) { FrameClock.freezeAt(t) }\n}",
                       QUrl());
        tools.reset(helper.create());
        ASSERT_TRUE(tools) << helper.errorString().toStdString();

        // Runs before the content is created, so the page's first bindings already read the
        // baseline and not the bed's start-up values.
        quiet();
        QQmlComponent content(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Panel/ContentView.qml")));
        ASSERT_TRUE(content.isReady()) << content.errorString().toStdString();
        root.reset(qobject_cast<QQuickItem*>(content.createWithInitialProperties(
            {{"model", QVariant::fromValue(&panel)},
             {"controller", QVariant::fromValue<QObject*>(&bed.controller())}})));
        ASSERT_TRUE(root) << content.errorString().toStdString();
        // Sets the visual parent, which makes the tree part of the window's scene. It does not
        // hand over ownership: `root` still deletes the item.
        root->setParentItem(window.contentItem());
        page = findItem(root.get(), QStringLiteral("homePage"));
        ASSERT_TRUE(page);
        model = qvariant_cast<HomePageModel*>(page->property("model"));
        ASSERT_TRUE(model);
        // The first sync gives the window its size before it is shown, so the page is exposed at
        // its real height.
        syncPanel();
        window.show();
        ASSERT_TRUE(waitUntilExposed(window, "the panel's window"));
    }

    void TearDown() override {
        // The page goes while the controller and the panel model it was given are still alive; the
        // bed's own teardown then runs without a page reacting to it.
        root.reset();
        setScheme("");
    }

    void quiet() { bed.quiet(); }

    // The panel root follows the controller as the application's shell makes it.
    void syncPanel() {
        PanelInput flags;
        // The controller does not publish this flag, so it is read from the stored settings here.
        // A missing key counts as not yet shown, which is why erasing the key and syncing brings
        // the hint back.
        flags.didShowMenuBarCoach = bed.defaults->boolValue(kCoachKey).value_or(false);
        panel.setInput(panelInputOf(bed.controller(), flags));
        QCoreApplication::processEvents();  // the column's height may change the panel's
        // The height is read after the first turn of the event loop, when the layout has followed
        // the new input. The turn after the resize lets the window and its items take the new size
        // before the test looks at them.
        window.resize(540, int(root->height()));
        QCoreApplication::processEvents();
    }

    void setScheme(const char* scheme) {
        // A function written in QML takes its arguments as QVariant, so the argument has to be
        // wrapped as one; passed as a plain QString, the call would find no matching method.
        QMetaObject::invokeMethod(tools.get(), "setScheme", Q_ARG(QVariant, QString::fromLatin1(scheme)));
    }

    // The entries of the column from top to bottom, as laid out.
    QStringList shownEntries() {
        // Layout may still be pending from the last change. Without this turn the y positions
        // compared below could be old ones.
        QCoreApplication::processEvents();
        QQuickItem* column = findItem(page, QStringLiteral("homeColumn"));
        QList<QQuickItem*> items;
        for (QQuickItem* child : column->childItems()) {
            // Children without an object name are not entries and are left out, as are entries
            // that are not showing.
            if (!child->objectName().isEmpty() && child->isVisible()) items << child;
        }
        // Child order follows creation, not position, so the entries are sorted by y. The sort is
        // stable: two entries at the same y keep their child order and the list comes out the same
        // on each run.
        std::stable_sort(items.begin(), items.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        QStringList names;
        for (QQuickItem* item : items) names << item->objectName();
        return names;
    }

    // Searches inside the home page, not the whole panel, so an item of the same name on another
    // page is not picked up. The pointer holds for the current state; tests look it up again after
    // a change.
    QQuickItem* item(const char* name) { return findItem(page, QString::fromLatin1(name)); }

    void click(QQuickItem* target) {
        // A failed assertion leaves this helper but not the test that called it: the failure is
        // recorded, no click is sent, and the checks that follow in the test still run.
        ASSERT_TRUE(target);
        ASSERT_TRUE(target->isVisible());
        // The centre is taken in the item's own coordinates and mapped to the scene, which is what
        // the window's mouse events use. An item 100 by 40 at (20, 300) is clicked at (70, 320).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
    }

    QQmlEngine engine;
    std::unique_ptr<QObject> tools;
    HomeControllerBed bed;
    PanelRootModel panel;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    // Both point into the tree that `root` owns, and neither may be used once TearDown() has reset
    // it.
    QQuickItem* page = nullptr;
    HomePageModel* model = nullptr;
};

TEST_F(HomePageGui, EntriesShowInTheirOrderForEachState) {
    struct Case {
        const char* name;
        std::function<void(RecorderController&)> set;
        QStringList expected;
    };
    const Case cases[] = {
        {"first use",
         [&](RecorderController& c) {
             // Absent keys stand for a person who has neither seen the hint nor accepted the
             // disclosure. The lambda captures the bed because these two flags live in the
             // settings and have no setter on the controller.
             bed.defaults->values.erase(kCoachKey);
             bed.defaults->values.erase(settings_keys::processingDisclosure);
             c.setAccessibilityEnabled(false);
             c.setState(RecorderState::permissionRequired());
         },
         {"brandBar", "menuBarCoach", "disclosureCard", "instrumentButton", "activityRow", "pasteCard", "divider",
          "statusLine"}},
        {"ready", [](RecorderController&) {},
         {"brandBar", "instrumentButton", "activityRow", "readyCard", "readyStatusLine"}},
        {"ready with Saved on",
         [](RecorderController& c) { c.setRetention(OutboxJob::Retention::saved); },
         {"brandBar", "instrumentButton", "incognitoOnceSwitch", "activityRow", "readyCard", "readyStatusLine"}},
        {"recording with Saved on",
         [](RecorderController& c) {
             // Compared with the case before, recording takes away the Incognito switch and the
             // ready card, and puts the target strip and the recording row below the button.
             c.setRetention(OutboxJob::Retention::saved);
             c.setState(RecorderState::recording());
         },
         {"brandBar", "instrumentButton", "deliveryTargetStrip", "recordingRow", "activityRow", "divider",
          "statusLine"}},
        {"failed with a conflict",
         [](RecorderController& c) {
             // The two conditions show in different places: the failure brings the attention card
             // above the button, the conflict its notice right below it.
             c.setHotKeyConflict(true);
             c.setState(RecorderState::failed("Something failed."));
         },
         {"brandBar", "attentionCard", "instrumentButton", "shortcutConflictNotice", "activityRow", "divider",
          "statusLine"}},
        {"offer, recent results and missing paste permission",
         [](RecorderController& c) {
             // A recent result takes the place of the ready card, and missing accessibility adds
             // the paste card after the list.
             c.setShouldOfferLaunchAtLogin(true);
             c.setRecentResults({HomeControllerBed::result("One.")});
             c.setAccessibilityEnabled(false);
         },
         {"brandBar", "launchAtLoginOffer", "instrumentButton", "activityRow", "recentList", "pasteCard", "divider",
          "statusLine"}},
    };
    for (const auto& c : cases) {
        // The cases share one bed. Without the reset, the Saved retention of one case would leave
        // its switch in the next, and the conflict would stay in the last.
        quiet();
        c.set(bed.controller());
        syncPanel();
        // A mismatch is recorded and the loop goes on, so one run reports each state that is
        // wrong, by its name.
        EXPECT_EQ(shownEntries(), c.expected) << c.name;
    }
}

TEST_F(HomePageGui, AssistiveNamesAndHintsOfTheControls) {
    // Saved has to be on for this half: with the baseline's retention the Incognito button checked
    // below is not shown at all.
    bed.controller().setRetention(OutboxJob::Retention::saved);
    syncPanel();
    EXPECT_EQ(accessibleText(item("instrumentButton"), QAccessible::Name), "Start recording");
    EXPECT_EQ(accessibleText(item("retentionChip"), QAccessible::Name), "Retention: Saved");
    EXPECT_EQ(accessibleText(item("retentionChip"), QAccessible::Description), "Opens saving and history settings");
    EXPECT_EQ(accessibleText(item("activityPill"), QAccessible::Name), "Activity");
    EXPECT_EQ(accessibleText(item("activityRowButton"), QAccessible::Name), "Open Activity, all recordings");
    EXPECT_EQ(accessibleText(item("activityRowButton"), QAccessible::Description),
              "Opens in-progress recordings and finished text");
    EXPECT_EQ(accessibleText(item("incognitoOnceButton"), QAccessible::Description),
              "Applies only to the next recording, then turns off");
    EXPECT_EQ(accessibleText(item("readyCard"), QAccessible::Name),
              "Ready for your next thought. Use Alt+Space in any app. Clean text lands where you were typing. Saved.");

    RecorderController& c = bed.controller();
    // The count changes both activity labels: with 0 waiting they read "Activity" and "all
    // recordings", with 2 they read "2 recordings waiting".
    c.setPendingCount(2);
    c.setActiveRequestedOutput(OutboxJob::RequestedOutput::reduce);
    c.setPriorResultNotice(PriorResultNotice::copied);
    c.setState(RecorderState::recording());
    syncPanel();
    EXPECT_EQ(accessibleText(item("instrumentButton"), QAccessible::Name), "Listening \u00b7 Reduce");
    EXPECT_EQ(accessibleText(item("activityRowButton"), QAccessible::Name), "Open Activity, 2 recordings waiting");
    EXPECT_EQ(accessibleText(item("activityPill"), QAccessible::Name), "Activity: 2 recordings waiting");
    EXPECT_EQ(accessibleText(item("cancelRecordingButton"), QAccessible::Name), "Cancel recording");
    EXPECT_EQ(accessibleText(item("cancelRecordingButton"), QAccessible::Description),
              "Asks before discarding the current audio");
    EXPECT_EQ(accessibleText(item("previousTextButton"), QAccessible::Name), "Previous text copied");
    // This is the wording deliveryTargetStrip() gives when no target is named and both
    // accessibility and pasting are on; quiet() turned accessibility on.
    EXPECT_EQ(accessibleText(item("deliveryTargetStrip"), QAccessible::Name), "Will paste when done");
}

TEST_F(HomePageGui, RecentRowsShowTheFirstThreeAsPlainTextAndOpenTheirOwnResult) {
    std::vector<DeliveredResult> results;
    // The first text carries a tag and an entity on purpose. If the row treated it as rich text,
    // the person would see a bold word and a bare ampersand instead of what was said.
    for (const char* text : {"<b>First</b> &amp; more", "Second.", "Third.", "Fourth.", "Fifth."})
        results.push_back(HomeControllerBed::result(text));
    bed.controller().setRecentResults(results);
    syncPanel();
    QList<QQuickItem*> rows;
    findAll(page, QStringLiteral("recentRow"), rows);
    // Five results went in and three rows come out. The sizes are asserted, not expected, because
    // the code below indexes into both lists.
    ASSERT_EQ(rows.size(), 3);
    QList<QQuickItem*> buttons;
    findAll(page, QStringLiteral("openRecentButton"), buttons);
    ASSERT_EQ(buttons.size(), 3);
    for (QQuickItem* button : buttons) EXPECT_EQ(accessibleText(button, QAccessible::Name), "Open recent clean text");
    // Relies on the text being the first child of its row; the next test reads the rows the same
    // way, so a change to the row's children has to be carried to both.
    QQuickItem* firstText = rows[0]->childItems().value(0);
    ASSERT_TRUE(firstText);
    EXPECT_EQ(firstText->property("text").toString(), "<b>First</b> &amp; more");
    EXPECT_EQ(firstText->property("textFormat").toInt(), 0);  // plain text

    // The signal is declared in QML, so C++ has no member to point at and the spy has to connect
    // by the signature as text. A changed signature makes the spy invalid instead of failing to
    // compile.
    QSignalSpy opened(page, SIGNAL(openResult(QString)));
    // After sorting by position, buttons[1] is the second row on screen and has to open
    // results[1]. A row that opened the newest result, or a fixed one, would be caught.
    std::sort(buttons.begin(), buttons.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    click(buttons[1]);
    ASSERT_EQ(opened.size(), 1);
    // The id travels through QML as upper-case text, while the panel's input below holds it as an
    // Uuid again; checking both covers the way out and the way back.
    EXPECT_EQ(opened[0][0].toString().toStdString(), results[1].job.id.upperString());
    EXPECT_EQ(panel.input().reviewedResultID, results[1].job.id);
    EXPECT_EQ(panel.page(), "detail");
}

TEST_F(HomePageGui, ResultsWhoseTextsCannotBeReadAreLeftOutAndAloneBringNoRecentHeading) {
    const auto unreadable = [](const char* text) {
        DeliveredResult result = HomeControllerBed::result(text);
        result.textsUnreadable = true;
        return result;
    };
    // The unreadable results stand between the readable ones to fix the order of the two steps:
    // filter first, then take three. Taking the first three and filtering afterwards would leave
    // "First." alone.
    std::vector<DeliveredResult> results{unreadable("Lost one."), HomeControllerBed::result("First."),
                                         unreadable("Lost two."), HomeControllerBed::result("Second."),
                                         HomeControllerBed::result("Third."), HomeControllerBed::result("Fourth.")};
    bed.controller().setRecentResults(results);
    syncPanel();
    QList<QQuickItem*> rows;
    findAll(page, QStringLiteral("recentRow"), rows);
    ASSERT_EQ(rows.size(), 3);
    std::sort(rows.begin(), rows.end(),
              [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y(); });
    QStringList texts;
    for (QQuickItem* row : rows) texts << row->childItems().value(0)->property("text").toString();
    EXPECT_EQ(texts, (QStringList{"First.", "Second.", "Third."}));

    // With nothing left after the filter, the list has to go as a whole. The second check looks
    // for the heading's text itself, in case the heading stands outside the list's entry.
    bed.controller().setRecentResults({unreadable("Lost one."), unreadable("Lost two.")});
    syncPanel();
    EXPECT_FALSE(shownEntries().contains("recentList")) << shownEntries().join(", ").toStdString();
    EXPECT_FALSE(showsText(page, "Recent")) << "a heading over no rows";
}

TEST_F(HomePageGui, InstrumentPressAcceptsTheDisclosureStartsAndStops) {
    // With the disclosure not yet accepted, one press has two effects: it stores the acceptance
    // and goes on to start the recording, without a second click.
    bed.defaults->values.erase(settings_keys::processingDisclosure);
    bed.controller().setState(RecorderState::permissionRequired());
    syncPanel();
    EXPECT_EQ(model->instrument().value("title").toString(), "Continue");
    EXPECT_EQ(model->instrument().value("detail").toString(), "Review once before recording");

    click(item("instrumentButton"));
    EXPECT_EQ(bed.defaults->boolValue(settings_keys::processingDisclosure), true);
    // The start takes several turns of the event loop, so the test waits for the controller to say
    // it records. settle() then lets the rest of the start come back before the label is read.
    ASSERT_TRUE(bed.runUntil([&] { return bed.controller().isRecording(); }));
    bed.settle();
    EXPECT_EQ(accessibleText(item("instrumentButton"), QAccessible::Name), "Listening");

    bed.recorders->last().currentTime = 2;
    click(item("instrumentButton"));
    ASSERT_TRUE(bed.runUntil([&] { return !bed.controller().isRecording(); }));
    bed.settle();
    EXPECT_NE(accessibleText(item("instrumentButton"), QAccessible::Name), "Listening");
}

TEST_F(HomePageGui, SwitchesAndCardButtonsReachTheController) {
    RecorderController& c = bed.controller();
    c.setRetention(OutboxJob::Retention::saved);
    syncPanel();
    // No syncPanel() stands between this click and the checks: the button's name and the retention
    // chip have to follow the controller by themselves.
    click(item("incognitoOnceButton"));
    EXPECT_TRUE(c.incognitoNext());
    EXPECT_EQ(accessibleText(item("incognitoOnceButton"), QAccessible::Name), "Next recording is Incognito");
    EXPECT_EQ(accessibleText(item("retentionChip"), QAccessible::Name), "Retention: Incognito");
    click(item("incognitoOnceButton"));
    EXPECT_FALSE(c.incognitoNext());

    QSignalSpy openActivity(page, SIGNAL(openActivity()));
    // Both reasons for a card button are set at once. A waiting recording wins, so the button
    // reads "Open Activity"; with the count back at 0 further down, the same card offers the
    // microphone settings.
    c.setPendingCount(1);
    c.setFailedPrivacySettingsDestination(PrivacySettingsDestination::microphone);
    c.setState(RecorderState::failed("Something failed."));
    syncPanel();
    EXPECT_EQ(item("cardButton")->property("text").toString(), "Open Activity");
    click(item("cardButton"));
    EXPECT_EQ(openActivity.size(), 1);
    EXPECT_EQ(panel.page(), "activity");
    // The click has moved the panel to the activity page. The home page has to be back before its
    // buttons can be found and clicked again.
    panel.returnHome();

    c.setPendingCount(0);
    syncPanel();
    EXPECT_EQ(item("cardButton")->property("text").toString(), "Open Microphone Settings");
    click(item("cardButton"));
    ASSERT_EQ(bed.settingsOpener->opened.size(), 1u);
    EXPECT_EQ(bed.settingsOpener->opened[0], PrivacySettingsDestination::microphone);

    c.setState(RecorderState::idle());
    c.setAccessibilityEnabled(false);
    syncPanel();
    // The fake prompt leaves the permission ungranted, which is the case where one click has to do
    // both: prompt once and then open the settings pane.
    bed.accessibility->trustAfterPrompt = false;
    click(item("openAccessibilitySettingsButton"));
    EXPECT_EQ(bed.accessibility->prompts, 1);
    // The opener's list keeps growing through the test: entry 0 is the microphone pane opened
    // above, entry 1 the one opened now.
    ASSERT_EQ(bed.settingsOpener->opened.size(), 2u);
    EXPECT_EQ(bed.settingsOpener->opened[1], PrivacySettingsDestination::accessibility);

    c.setAccessibilityEnabled(true);
    c.setShouldOfferLaunchAtLogin(true);
    syncPanel();
    ASSERT_TRUE(shownEntries().contains("launchAtLoginOffer"));
    click(item("notNowButton"));
    // The stored value says that the question was answered, not that the app starts at login: "Not
    // now" stores true as well, and no registration is made.
    EXPECT_EQ(bed.defaults->boolValue(settings_keys::launchAtLoginChoice), true);
    EXPECT_FALSE(c.shouldOfferLaunchAtLogin());
    EXPECT_FALSE(shownEntries().contains("launchAtLoginOffer"));
    EXPECT_EQ(bed.loginItem->registrations, 0);

    // The answer stored by "Not now" is removed, so the other button is tried from an unanswered
    // question and the true found afterwards can come from that click alone.
    bed.defaults->values.erase(settings_keys::launchAtLoginChoice);
    c.setShouldOfferLaunchAtLogin(true);
    syncPanel();
    click(item("startAutomaticallyButton"));
    EXPECT_EQ(bed.loginItem->registrations, 1);
    EXPECT_EQ(bed.defaults->boolValue(settings_keys::launchAtLoginChoice), true);
    EXPECT_FALSE(shownEntries().contains("launchAtLoginOffer"));
}

// Settings that could not be read: a notice near the top names where the file was set aside
// and stays, whatever else happens, until the person closes it.
TEST_F(HomePageGui, TheNoticeOfUnreadableSettingsNamesTheFileAndStaysUntilClosed) {
    RecorderController& c = bed.controller();
    // Just a text here. The test creates no such file, because the card shows the name the
    // controller holds.
    const std::string keptAs = bed.folder.path().string() + "/config/orvane/settings.json.unreadable";
    c.setUnreadableSettingsKeptAs(keptAs);
    // Set by hand, because this test gives the controller the notice directly instead of starting
    // it from a settings file. The sentence about processing on this computer is checked against
    // it below.
    c.setProcessingPrivacyValue(ProcessingPrivacy::onDeviceOnly);
    c.setState(RecorderState::failed("Something failed."));
    syncPanel();
    EXPECT_EQ(shownEntries(), (QStringList{"brandBar", "attentionCard", "unreadableSettingsCard", "instrumentButton",
                                           "activityRow", "divider", "statusLine"}));
    QQuickItem* card = item("unreadableSettingsCard");
    ASSERT_TRUE(card);
    EXPECT_EQ(accessibleText(card, QAccessible::Name), "Your settings could not be read");
    QStringList texts;
    // Collects the visible texts of the card level by level, since the wording may be spread over
    // several items. Joined by line breaks, the result can be searched for a phrase wherever it
    // stands.
    QList<QQuickItem*> all{card};
    while (!all.isEmpty()) {
        QQuickItem* next = all.takeFirst();
        if (next->isVisible() && next->property("text").isValid()) texts << next->property("text").toString();
        all << next->childItems();
    }
    const QString shown = texts.join('\n');
    EXPECT_TRUE(shown.contains(QString::fromStdString("set the file aside as " + keptAs + " and"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains("recordings are processed on this computer only")) << shown.toStdString();

    for (const char* scheme : {"light", "dark"}) {
        setScheme(scheme);
        c.setState(RecorderState::idle());
        syncPanel();
        QTest::qWait(0);
        renderWindowToPng(window, QStringLiteral("home-unreadable-settings-%1").arg(QLatin1String(scheme)));
        // What is stored in the name's place is no name the settings gave: none is shown.
        c.setUnreadableSettingsKeptAs(std::string());
        syncPanel();
        QTest::qWait(0);
        renderWindowToPng(window, QStringLiteral("home-unreadable-settings-unnamed-%1").arg(QLatin1String(scheme)));
        // Puts the name back for the next colour scheme and for the checks after the loop, which
        // need the named notice.
        c.setUnreadableSettingsKeptAs(keptAs);
    }
    setScheme("");

    // A delivery does not take it away; Close does, for good.
    c.setState(RecorderState::delivered(HomeControllerBed::result("Done."), DeliveryMethod::copied));
    syncPanel();
    ASSERT_TRUE(shownEntries().contains("unreadableSettingsCard"));
    QQuickItem* close = nullptr;
    QList<QQuickItem*> found;
    // Searched inside this card, because the attention card uses the same object name for its
    // button and item("cardButton") would return whichever comes first on the page.
    findAll(item("unreadableSettingsCard"), QStringLiteral("cardButton"), found);
    ASSERT_EQ(found.size(), 1);
    close = found[0];
    EXPECT_EQ(close->property("text").toString(), "Close");
    click(close);
    syncPanel();
    // Closing empties the controller's value and does not just hide the card, so a later sync has
    // nothing to bring it back from.
    EXPECT_FALSE(c.unreadableSettingsKeptAs());
    EXPECT_FALSE(shownEntries().contains("unreadableSettingsCard"));
}

// What the settings keep in place of the set-aside file's name is read back from a file anyone
// may have edited. Only a name the settings give to a file they set aside is shown; anything
// else, of any length, brings the notice without a name. Either way recordings stay on this
// computer until it is closed, and closing it takes the stored value away for good.
TEST(HomePageSettingsNotice, OnlyANameTheSettingsGaveIsShownAndAnythingElseBringsTheNoticeUnnamed) {
    namespace fs = std::filesystem;
    orvane::testing::TemporaryDirectory home;
    const fs::path config = home / "config" / "orvane";
    createPrivateDirectories(config);
    // Gives the config folder a second path, "linked", that leads to the same files. A name
    // written through it reaches the right file but is not the text the settings would write.
    fs::create_directory_symlink(config, home / "linked");
    const fs::path path = config / "settings.json";
    const std::string ours = path.string() + ".unreadable";
    // The two expected bodies differ in the words "as" and the name, so a notice that drops a name
    // but keeps its "as", or shows part of a rejected name, fails.
    const auto named = [](const std::string& name) {
        return "orvane set the file aside as " + name +
               " and started again from its defaults. Check your choices in Saving & settings.";
    };
    const std::string unnamed =
        "orvane set the file aside and started again from its defaults. Check your choices in Saving & settings.";
    // A value 200 bytes short of the reader's bound, beginning with a name the settings give.
    std::string huge = ours;
    // The 200 bytes left over have to hold the rest of the JSON: braces, quotes, the two keys and
    // the disclosure flag. The size is asserted further down, because a file over the bound would
    // no longer test how the value itself is judged.
    huge.resize(SettingsFile::kMaximumSettingsFileBytes - 200, 'x');
    struct Case {
        const char* name;
        nlohmann::json stored;
        std::string body;
    };
    // Accepted are the settings file's own path, that path with ".unreadable", and the latter with
    // a copy number such as 7. Number 101, a path through a link or through "..", and a value that
    // is not text are turned down though some lead to the same file. The NUL case passes its
    // length of 6 explicitly, since a plain literal would end at the NUL.
    const Case cases[] = {
        {"the name it gives", ours, named(ours)},
        {"a later copy's name", path.string() + ".unreadable-7", named(path.string() + ".unreadable-7")},
        {"where it still is", path.string(), named(path.string())},
        {"4 MiB less 200 bytes", huge, unnamed},
        {"a NUL after the name", ours + std::string("\0first", 6), unnamed},
        {"a copy number it never gives", path.string() + ".unreadable-101", unnamed},
        {"beside it through a link", (home / "linked" / "settings.json.unreadable").string(), unnamed},
        {"up and back down", (config / ".." / "orvane" / "settings.json.unreadable").string(), unnamed},
        {"another program's file", "/etc/passwd", unnamed},
        {"not a text", 42, unnamed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            nlohmann::json{{settings_keys::processingDisclosure, true}, {settings_keys::unreadableSettingsKeptAs, c.stored}}
                .dump();
        ASSERT_LE(text.size(), SettingsFile::kMaximumSettingsFileBytes);
        // The file is written anew for each case, because closing the notice at the end of the
        // previous one changed it.
        writeFileAtomically(path, text);
        {
            // The inner block ends the controller and its settings before the file is read again
            // below. The page model is used without any QML, so the cases need no window.
            HomeControllerBed bed(std::make_shared<SettingsFile>(path));
            HomePageModel model;
            model.setController(&bed.controller());
            EXPECT_TRUE(model.entries().contains("unreadableSettingsCard")) << model.entries().join(' ').toStdString();
            const QString body = model.settingsCard().value("body").toString();
            // Length and first 300 characters are compared apart, so a failure in the case of
            // nearly 4 MiB prints a short excerpt and not the whole value.
            EXPECT_EQ(body.size(), qsizetype(QString::fromStdString(c.body).size()));
            EXPECT_EQ(body.left(300).toStdString(), c.body.substr(0, 300));
            // The restriction hangs on the notice, not on a valid name: it holds in the unnamed
            // cases too and returns to automatic once the notice is closed.
            EXPECT_EQ(bed.controller().processingPrivacy(), ProcessingPrivacy::onDeviceOnly);

            model.closeSettingsNotice();
            EXPECT_FALSE(model.entries().contains("unreadableSettingsCard"));
            EXPECT_EQ(bed.controller().processingPrivacy(), ProcessingPrivacy::automatic);
        }
        // A new SettingsFile reads from disk, which shows that the removal was written and not
        // just made in the memory of the one the controller used.
        EXPECT_FALSE(SettingsFile(path).hasValue(settings_keys::unreadableSettingsKeptAs));
    }
}

TEST_F(HomePageGui, PanelSwitchesAndQuitAreRaisedToThePanel) {
    // The page raises these as signals and leaves the acting to the panel. The spies count the
    // signals; the checks of panel.page() show that the panel root was connected to them and
    // followed.
    QSignalSpy activity(page, SIGNAL(openActivityFromHome()));
    QSignalSpy settings(page, SIGNAL(openSettings()));
    QSignalSpy discard(page, SIGNAL(confirmDiscardRecording()));
    QSignalSpy quit(page, SIGNAL(quit()));

    click(item("activityRowButton"));
    EXPECT_EQ(activity.size(), 1);
    EXPECT_EQ(panel.page(), "activity");
    panel.returnHome();
    // The quiet form is taller than its panel: Quit is reached by scrolling.
    page->setProperty("contentY", page->property("contentHeight").toReal() - page->height());
    click(item("quitButton"));
    EXPECT_EQ(quit.size(), 1);

    bed.controller().setState(RecorderState::recording());
    syncPanel();
    // Cancel asks first: the page raises the request to confirm, and the recording has to be still
    // running right after the click.
    click(item("cancelRecordingButton"));
    EXPECT_EQ(discard.size(), 1);
    EXPECT_TRUE(bed.controller().state().is(RecorderState::Case::recording));  // nothing discarded yet
    click(item("quitButton"));
    // The spy keeps its earlier entry, so 2 means one signal for each of the two clicks: Quit also
    // works while recording.
    EXPECT_EQ(quit.size(), 2);
    click(item("retentionChip"));
    EXPECT_EQ(settings.size(), 1);
    EXPECT_EQ(panel.page(), "settings");
}

TEST_F(HomePageGui, CoachHintRetiresForGood) {
    bed.defaults->values.erase(kCoachKey);
    // Setting the state makes the page read the stored flag again; erasing the key alone would
    // give it no sign of a change.
    bed.controller().setState(RecorderState::idle());
    syncPanel();
    ASSERT_TRUE(shownEntries().contains("menuBarCoach"));
    EXPECT_EQ(accessibleText(item("menuBarCoach"), QAccessible::Name),
              "orvane lives in the tray. Press Alt+Space from any app to start or stop recording.");
    model->dismissMenuBarCoach();
    EXPECT_EQ(bed.defaults->boolValue(kCoachKey), true);
    // Read without a syncPanel() in between: the dismissal has to reach the panel's input by
    // itself, or the panel would keep the height it has with the hint.
    EXPECT_TRUE(panel.input().didShowMenuBarCoach);
    EXPECT_FALSE(shownEntries().contains("menuBarCoach"));
}

// The press spring, the settings page's arrival and the coach hint's exit move on their motion
// tokens; with reduce motion each change is there at once.
TEST_F(HomePageGui, ThePressTheSettingsPageAndTheCoachHintMoveUnlessMotionIsReduced) {
    // The desktop's preference reaches the page the way the application hands it over.
    orvane::testing::FakeDesktopPreferences desktop;
    // The fake is a local of this test, while the tokens live as long as the engine. The last line
    // of the test hands over null, so no pointer to it is left when it goes out of scope.
    QMetaObject::invokeMethod(tools.get(), "setDesktop", Q_ARG(QVariant, QVariant::fromValue<QObject*>(&desktop)));
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "motion");
        quiet();
        bed.defaults->values.erase(kCoachKey);
        bed.controller().setState(RecorderState::idle());  // the page reads the stored flag again
        desktop.set({.reduceMotion = reduce});
        syncPanel();

        // The record button sinks on the press spring: nothing has moved the moment it is held.
        QQuickItem* button = item("instrumentButton");
        ASSERT_TRUE(button);
        // The parts that move are the button's first child, which shrinks, and the object named
        // pressOffset, which shifts. They are read directly, since their values tell more than the
        // button's own position.
        QQuickItem* face = button->childItems().value(0);
        auto* offset = button->findChild<QObject*>(QStringLiteral("pressOffset"));
        ASSERT_TRUE(face && offset);
        QTest::mousePress(&window, Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        // Both runs expect the rest position right after the press. The run with motion then waits
        // for the end of the spring, an offset of -4 and a scale of 0.96; with reduced motion no
        // sinking is asked for.
        EXPECT_DOUBLE_EQ(offset->property("y").toDouble(), 0);
        EXPECT_DOUBLE_EQ(face->scale(), 1);
        if (!reduce) {
            EXPECT_TRUE(waitUntil([&] { return offset->property("y").toDouble() == -4 && face->scale() == 0.96; },
                                  "the held button to sink"));
        }
        QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(1, 1));  // away from the button: no click
        EXPECT_TRUE(waitUntil([&] { return offset->property("y").toDouble() == 0 && face->scale() == 1; },
                              "the released button to come back"));
        EXPECT_DOUBLE_EQ(offset->property("y").toDouble(), 0);

        // The coach hint fades on the dismiss curve before it leaves.
        ASSERT_TRUE(shownEntries().contains("menuBarCoach"));
        QObject* retirement = page->findChild<QObject*>(QStringLiteral("coachRetirement"));
        ASSERT_TRUE(retirement);
        // Raises the object's own signal by name, so the hint's exit begins now and the test does
        // not have to wait for whatever raises it in use.
        QMetaObject::invokeMethod(retirement, "triggered");
        // The expected value is `reduce` itself. With motion the flag is still unset here, because
        // it is stored after the fade; with reduced motion it is already set.
        EXPECT_EQ(bed.defaults->boolValue(kCoachKey).value_or(false), reduce) << "retired at once";
        EXPECT_TRUE(waitUntil([&] { return bed.defaults->boolValue(kCoachKey).value_or(false); },
                              "the coach hint to be retired"));
        syncPanel();
        EXPECT_FALSE(shownEntries().contains("menuBarCoach"));

        // The settings page comes in on the navigate curve.
        panel.openSettings();
        QQuickItem* settings = findItem(root.get(), QStringLiteral("settingsPage"));
        ASSERT_TRUE(settings);
        // Read right after the switch: 0 means that the fade has yet to run, 1 that the page was
        // there at once. Both runs then have to end at 1.
        EXPECT_DOUBLE_EQ(settings->opacity(), reduce ? 1 : 0);
        EXPECT_TRUE(waitUntil([&] { return settings->opacity() == 1; }, "the settings page to fade in"));
        panel.returnHome();
    }
    QMetaObject::invokeMethod(tools.get(), "setDesktop", Q_ARG(QVariant, QVariant::fromValue<QObject*>(nullptr)));
}

// The quiet forms do not scroll: the panel grows to hold their whole column, so the ready card
// and Quit are never cut off at the bottom. The forms that scroll keep their height.
TEST_F(HomePageGui, TheQuietFormGrowsThePanelToHoldItsWholeColumn) {
    // Besides the item's own height, the size the model reports is checked; the second argument of
    // its signal is the height.
    QSignalSpy reported(&panel, &PanelRootModel::surfaceSizeReported);
    bed.controller().setRetention(OutboxJob::Retention::saved);
    syncPanel();
    QCoreApplication::processEvents();
    ASSERT_EQ(shownEntries().last(), "readyStatusLine");
    const qreal column = page->property("contentHeight").toReal();
    EXPECT_GT(column, 360);  // taller than the height meant for it, in these fonts
    // The height is rounded up, so a fraction of a point at the bottom is not cut off: a column of
    // 401.2 gives a panel of 402.
    EXPECT_EQ(root->height(), std::ceil(column));
    EXPECT_FALSE(page->property("scrolls").toBool());
    ASSERT_FALSE(reported.isEmpty());
    EXPECT_EQ(reported.last()[1].toDouble(), std::ceil(column));
    QQuickItem* quit = item("quitButton");
    ASSERT_TRUE(quit);
    // The lower edge of Quit, mapped to the window, has to lie inside it. The sizes above could
    // agree while the button still hung over the edge.
    EXPECT_LE(quit->mapToScene({0, quit->height()}).y(), window.height());

    // The coach hint makes the page scroll: the height meant for the ready form stands.
    bed.defaults->values.erase(kCoachKey);
    syncPanel();
    QCoreApplication::processEvents();
    EXPECT_EQ(root->height(), 360);
    EXPECT_TRUE(page->property("scrolls").toBool());

    quiet();
    bed.controller().setState(RecorderState::failed("Something failed."));
    syncPanel();
    QCoreApplication::processEvents();
    // A failed state has its own fixed height, 430, even though the column may be taller than
    // that.
    EXPECT_EQ(root->height(), 430);
}

TEST_F(HomePageGui, TheActivityPageGrowsThePanelSoTheEndOfItsListIsInside) {
    std::vector<DeliveredResult> results;
    for (int i = 0; i < 8; ++i) results.push_back(HomeControllerBed::result("Result number " + std::to_string(i) + "."));
    bed.controller().setRecentResults(results);
    bed.controller().setHasRecoveredOutbox(true);
    bed.controller().setHasLoadedHistory(true);
    panel.openActivity();
    QQuickItem* list = nullptr;
    // The list may need several turns of the event loop to appear, and each syncPanel() gives it
    // two. The count of 50 ends the wait when it does not come, and the assertion after the loop
    // then reports it.
    for (int i = 0; i < 50 && !(list && list->isVisible()); ++i) {
        syncPanel();
        list = findItem(root.get(), QStringLiteral("activity-list"));
    }
    ASSERT_TRUE(list && list->isVisible());
    syncPanel();
    EXPECT_GT(root->height(), 420);  // more than the height meant for the page
    // Eight results push the page past its meant 420, but the growth has an upper end at 520. The
    // check below makes sure that the list's lower edge is still inside.
    EXPECT_LE(root->height(), 520);
    EXPECT_LE(list->mapToScene({0, list->height()}).y(), root->height());

    panel.returnHome();
    syncPanel();
    // Back on the home page the panel has to shrink again: the larger height belonged to the
    // activity page.
    EXPECT_EQ(root->height(), 430);
}

// Horizontal overruns: every visible item inside an entry, as far right as it reaches past the
// column's edges, named by its nearest object name.
void collectOverruns(QQuickItem* item, QQuickItem* column, const QString& entry, QStringList& found) {
    // An item that is hidden or fully transparent is skipped together with what it holds, since
    // none of it can be seen.
    if (!item->isVisible() || item->opacity() == 0) return;
    // An item without an area of its own cannot overrun, but its children may, so the walk goes on
    // below it.
    if (item->width() > 0 && item->height() > 0) {
        const QRectF box = item->mapRectToItem(column, QRectF(0, 0, item->width(), item->height()));
        // Half a point of tolerance absorbs rounding in the layout. In a column 328 wide, a right
        // edge at 328.4 passes and one at 328.6 is reported.
        if (box.left() < -0.5 || box.right() > column->width() + 0.5) {
            const QString what = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                              : item->objectName();
            found << QStringLiteral("%1/%2 [%3, %4]").arg(entry, what).arg(box.left()).arg(box.right());
        }
    }
    if (item->clip()) return;  // what a clipping item holds cannot show past it
    for (QQuickItem* child : item->childItems()) collectOverruns(child, column, entry, found);
}

// Every card shares the column's width, and on the narrowest panel nothing runs past it: the
// ready card's chips wrap, long lines wrap.
TEST_F(HomePageGui, EveryEntrySpansTheColumnAndStaysInsideItAtEitherWidth) {
    // Holds the animated views at one fixed moment, so the screenshots taken below do not depend
    // on when they were made.
    QMetaObject::invokeMethod(tools.get(), "freeze", Q_ARG(QVariant, 600000.45));
    struct Case {
        const char* name;
        std::function<void(RecorderController&)> set;
    };
    const Case cases[] = {
        {"first-use",
         [&](RecorderController& c) {
             bed.defaults->values.erase(kCoachKey);
             bed.defaults->values.erase(settings_keys::processingDisclosure);
             c.setAccessibilityEnabled(false);
             c.setState(RecorderState::permissionRequired());
         }},
        {"ready", [](RecorderController& c) { c.setRetention(OutboxJob::Retention::saved); }},
        {"recording",
         [](RecorderController& c) {
             c.setPriorResultNotice(PriorResultNotice::readyInActivity);
             c.setActiveRequestedOutput(OutboxJob::RequestedOutput::reduce);
             c.setState(RecorderState::recording());
         }},
        {"failed",
         [](RecorderController& c) {
             c.setPendingCount(1);
             c.setHotKeyConflict(true);
             c.setState(RecorderState::failed("Something failed."));
         }},
        {"offer",
         [](RecorderController& c) {
             c.setShouldOfferLaunchAtLogin(true);
             c.setRecentResults({HomeControllerBed::result("One.")});
         }},
    };
    for (const int width : {540, 360}) {
        // The width is set on the panel root, because the column takes its width from the page and
        // not from the window.
        root->setWidth(width);
        for (const auto& c : cases) {
            quiet();
            c.set(bed.controller());
            syncPanel();
            // syncPanel() has just set the window back to 540 wide, so the width under test has to
            // be set again after it.
            window.resize(width, window.height());
            QCoreApplication::processEvents();
            QQuickItem* column = findItem(page, QStringLiteral("homeColumn"));
            ASSERT_TRUE(column);
            // The column leaves 32 for both side margins together: 508 of 540 and 328 of 360.
            EXPECT_EQ(column->width(), width - 32) << c.name;
            QStringList overruns;
            for (const QString& entry : shownEntries()) {
                QQuickItem* shown = item(entry.toLatin1().constData());
                ASSERT_TRUE(shown) << entry.toStdString();
                if (entry != "incognitoOnceSwitch") {  // a plain text button, as wide as its label
                    EXPECT_EQ(shown->width(), column->width()) << c.name << " " << width << " " << entry.toStdString();
                }
                collectOverruns(shown, column, entry, overruns);
            }
            // Overruns are gathered over all entries of a case first, so one message lists them
            // together with their positions.
            EXPECT_TRUE(overruns.isEmpty()) << c.name << " at " << width << ": "
                                            << overruns.join(QStringLiteral("; ")).toStdString();
            if (width == 360 && (std::string_view(c.name) == "ready" || std::string_view(c.name) == "failed")) {
                for (const char* scheme : {"light", "dark"}) {
                    setScheme(scheme);
                    renderWindowToPng(window, QStringLiteral("home-%1-narrow-%2").arg(QLatin1String(c.name),
                                                                                      QLatin1String(scheme)));
                }
                setScheme("");
            }
        }
    }
}

// The shortcut chip follows the detail line 7 points after it; a detail too long for the card
// gives way and the chip keeps its width at the end of the column.
TEST_F(HomePageGui, TheShortcutChipFollowsTheDetail) {
    for (const bool recording : {false, true}) {
        quiet();
        if (recording) bed.controller().setState(RecorderState::recording());
        syncPanel();
        QQuickItem* detail = item("instrumentDetail");
        QQuickItem* chip = item("shortcutChip");
        ASSERT_TRUE(detail && chip);
        ASSERT_FALSE(detail->property("text").toString().isEmpty());
        // Makes sure that there is room to spare. Otherwise the gap checked next could come from
        // the squeezed layout and say nothing about the chip following the text.
        EXPECT_LT(detail->width() + 7 + chip->width(), chip->parentItem()->width()) << "a short detail";
        // With a detail at x 0 and 100 wide, the chip has to start at 107. A chip pushed to the
        // end of the column would fail.
        EXPECT_DOUBLE_EQ(chip->x(), detail->x() + detail->width() + 7) << recording;
        EXPECT_GE(chip->width(), 84);
    }
}

// The notice naming a folder the outbox leaves out outlives the state that first showed it: it
// stays in the attention card until the folder is gone.
TEST_F(HomePageGui, TheOutboxNoticeStaysInTheAttentionCardUntilItsFolderIsGone) {
    RecorderController& c = bed.controller();
    const auto refreshOutbox = [&] {
        // The flag is shared between the lambda and the coroutine. If runUntil() gives up and this
        // lambda returns, a late end of the refresh still writes to live memory.
        auto done = std::make_shared<bool>(false);
        // The task and the flag come in as parameters, not captures: a coroutine keeps its
        // parameters in its own frame, while the captures would go with this temporary lambda at
        // its first suspension.
        [](QCoro::Task<> inner, std::shared_ptr<bool> flag) -> QCoro::Task<> {
            co_await std::move(inner);
            *flag = true;
        }(c.refreshOutbox(), done);
        ASSERT_TRUE(bed.runUntil([&] { return *done; }));
        syncPanel();
    };
    const std::filesystem::path odd = bed.store->rootURL() / "left-by-hand";
    // A folder in the outbox whose record cannot be parsed is one the store has to leave out of
    // its listing, and that is what raises the notice.
    createPrivateDirectories(odd);
    writeFileAtomically(odd / "job.json", "{ not a record");
    const QString notice = QString::fromStdString(
        "The audio outbox needs attention. No audio was deleted. Look at the folder " + odd.string() + ".");
    refreshOutbox();
    // The refresh itself puts the controller in the failed state, so at this point the card could
    // be showing either that state or the lasting notice. The steps that follow tell the two
    // apart.
    ASSERT_TRUE(c.state().is(RecorderState::Case::failed));
    EXPECT_TRUE(shownEntries().contains("attentionCard"));
    EXPECT_TRUE(showsText(item("attentionCard"), notice));

    // What the controller shows next replaces its failed state, not the notice.
    const struct {
        const char* name;
        std::function<void()> set;
    } next[] = {
        {"a delivery", [&] { c.setState(RecorderState::delivered(HomeControllerBed::result("Hello."), DeliveryMethod::copied)); }},
        {"rest", [&] { c.setState(RecorderState::idle()); }},
        {"safe and waiting", [&] { c.setState(RecorderState::safeOnMac()); }},
        {"another listing", [&] { refreshOutbox(); }},
    };
    for (const auto& n : next) {
        // The steps run one after another without a reset, so the notice has to outlast the whole
        // series, up to another listing that finds the same folder again.
        n.set();
        syncPanel();
        EXPECT_TRUE(shownEntries().contains("attentionCard")) << n.name;
        EXPECT_TRUE(showsText(item("attentionCard"), notice)) << n.name;
    }
    // Another failure takes the card while it lasts; the notice comes back after it.
    c.setState(RecorderState::failed("Something failed."));
    syncPanel();
    // The card shows one message at a time and the current failure comes first. The notice is not
    // lost meanwhile: it returns as soon as the state is idle again.
    EXPECT_TRUE(showsText(item("attentionCard"), QStringLiteral("Something failed.")));
    c.setState(RecorderState::idle());
    syncPanel();
    EXPECT_TRUE(showsText(item("attentionCard"), notice));

    QMetaObject::invokeMethod(tools.get(), "freeze", Q_ARG(QVariant, 600000.45));
    for (const char* scheme : {"light", "dark"}) {
        setScheme(scheme);
        syncPanel();
        QTest::qWait(0);
        const auto png = renderWindowToPng(window, QStringLiteral("home-outbox-notice-%1").arg(QLatin1String(scheme)));
        EXPECT_FALSE(QImage(QString::fromStdString(png.string())).isNull());
    }

    // Many such folders: the card names the first few and counts the rest.
    std::vector<std::filesystem::path> more;
    // Together with the first folder there are 8 now. The text has to end in "and 3 more", so 5 of
    // them are named.
    for (int i = 0; i < 7; ++i) {
        more.push_back(bed.store->rootURL() / ("left-by-hand-" + std::to_string(i)));
        createPrivateDirectories(more.back());
        writeFileAtomically(more.back() / "job.json", "{ not a record");
    }
    refreshOutbox();
    // Asserted because the next lines dereference the value.
    ASSERT_TRUE(c.outboxAttention());
    EXPECT_TRUE(c.outboxAttention()->ends_with(" and 3 more.")) << *c.outboxAttention();
    c.setState(RecorderState::idle());  // the failed state names only the folders new to it
    syncPanel();
    EXPECT_TRUE(showsText(item("attentionCard"), QString::fromStdString(*c.outboxAttention())));
    for (const char* scheme : {"light", "dark"}) {
        setScheme(scheme);
        syncPanel();
        QTest::qWait(0);
        renderWindowToPng(window, QStringLiteral("home-outbox-notice-many-%1").arg(QLatin1String(scheme)));
    }
    setScheme("");
    for (const auto& folder : more) std::filesystem::remove_all(folder);

    std::filesystem::remove_all(odd);
    // Nothing announces that the folders are gone; the next listing finds no leftovers and takes
    // the notice away.
    refreshOutbox();
    EXPECT_FALSE(shownEntries().contains("attentionCard"));
    EXPECT_EQ(c.outboxAttention(), std::nullopt);
}

TEST_F(HomePageGui, ScreenshotsOfFirstUseReadyRecordingProcessingAndFailed) {
    QMetaObject::invokeMethod(tools.get(), "freeze", Q_ARG(QVariant, 600000.45));
    // One id for the whole test, so both colour schemes show the same active job.
    const Uuid job = Uuid::random();
    struct Shot {
        const char* name;
        std::function<void(RecorderController&)> set;
    };
    const Shot shots[] = {
        {"first-use",
         [&](RecorderController& c) {
             bed.defaults->values.erase(kCoachKey);
             bed.defaults->values.erase(settings_keys::processingDisclosure);
             c.setAccessibilityEnabled(false);
             c.setState(RecorderState::permissionRequired());
         }},
        {"ready", [](RecorderController& c) { c.setRetention(OutboxJob::Retention::saved); }},
        {"recording",
         [](RecorderController& c) {
             c.setRetention(OutboxJob::Retention::saved);
             // Gives the recording form a raised sound level for its picture. The loop below sets
             // it back to 0.08 before each shot, so the other forms are drawn with the low level.
             c.setAcousticEnvelope(0.6);
             c.setPriorResultNotice(PriorResultNotice::copied);
             c.setState(RecorderState::recording());
         }},
        {"processing",
         [&](RecorderController& c) {
             c.setPendingCount(1);
             c.setActiveProcessingJobID(job);
             c.setActiveProcessingStage(OutboxJob::State::transcribing);
             c.setProcessingProgress(ProcessingProgress{2, 5});
             c.setRecentResults({HomeControllerBed::result("Let's meet on Thursday at ten to go over the launch plan "
                                                           "and the open questions from the review."),
                                 HomeControllerBed::result("Remind me to call the dentist tomorrow morning.")});
             c.setState(RecorderState::processing(OutboxJob::State::transcribing));
         }},
        {"failed",
         [](RecorderController& c) {
             c.setPendingCount(1);
             c.setHotKeyConflict(true);
             c.setState(RecorderState::failed(
                 "The recording stopped, but could not be discarded. Its audio remains safe in Activity."));
         }},
        {"stop-held-until-quit",
         [](RecorderController& c) {
             c.setState(RecorderState::failed(
                 "The recording will be stopped once its folder can be written. The stop could not be saved, so if "
                 "orvane quits first, the recording will be processed after it opens again."));
         }},
        {"deleted-leftover",
         [&](RecorderController& c) {
             // The text is set directly and no such folder is created: this shot is about how a
             // long path and its explanation wrap in the card.
             c.setOutboxAttention("The audio outbox needs attention. Part of a deleted recording could not be "
                                  "removed. Look at the folder " +
                                  (bed.store->rootURL() / ".removing-5D0C7A34-0A4B-4F0E-9C1D-2B6F1E0A9C11").string() +
                                  " (left of a deleted recording; upload-chunks/chunk-000.m4a in it cannot be "
                                  "removed: Permission denied).");
         }},
        // One item of a Delete could not go and another left a folder: the card says both.
        {"deletion-failed-beside-leftover",
         [&](RecorderController& c) {
             const std::string notice =
                 "The audio outbox needs attention. Part of a deleted recording could not be removed. Look at the "
                 "folder " +
                 (bed.store->rootURL() / ".removing-5D0C7A34-0A4B-4F0E-9C1D-2B6F1E0A9C11").string() +
                 " (left of a deleted recording; extra in it belongs to another user and cannot be removed).";
             c.setOutboxAttention(notice);
             // The failure takes the card from the lasting notice, so its message has to carry the
             // notice's text along for the card to tell both.
             c.setState(RecorderState::failed("This result could not be deleted. Nothing was removed. " + notice));
         }},
        {"only-unreadable-results",
         [](RecorderController& c) {
             DeliveredResult lost = HomeControllerBed::result("Lost.");
             lost.textsUnreadable = true;
             // The single result cannot be shown, so this picture has to have neither a recent
             // list nor its heading.
             c.setRecentResults({lost});
         }},
    };
    for (const char* scheme : {"light", "dark"}) {
        setScheme(scheme);
        for (const auto& shot : shots) {
            quiet();
            RecorderController& c = bed.controller();
            c.setActiveProcessingJobID(std::nullopt);
            c.setActiveProcessingStage(std::nullopt);
            c.setProcessingProgress(std::nullopt);
            // quiet() does not touch this value, nor the sound level or the outbox notice below.
            // Left alone, the "copied" notice of the recording shot and the leftover notices would
            // run on into the shots after them.
            c.setPriorResultNotice(std::nullopt);
            c.setAcousticEnvelope(0.08);
            c.setOutboxAttention(std::nullopt);
            shot.set(c);
            syncPanel();
            QTest::qWait(0);
            const auto png = renderWindowToPng(window, QStringLiteral("home-%1-%2").arg(QLatin1String(shot.name),
                                                                                           QLatin1String(scheme)));
            const QImage image(QString::fromStdString(png.string()));
            ASSERT_FALSE(image.isNull()) << shot.name;
            // The picture is measured in device pixels: at a ratio of 2, the window of 540 gives
            // an image 1080 wide.
            EXPECT_EQ(image.width(), 540 * window.devicePixelRatio()) << shot.name;
            // A page taller than its panel: the rest of it, as the user sees it scrolled down.
            const qreal hidden = page->property("contentHeight").toReal() - page->height();
            // A remainder of up to half a point is rounding and gets no second picture.
            if (hidden > 0.5) {
                page->setProperty("contentY", hidden);
                renderWindowToPng(window, QStringLiteral("home-%1-scrolled-%2").arg(QLatin1String(shot.name),
                                                                                    QLatin1String(scheme)));
                // The page is kept from shot to shot, so it is scrolled back to the top; otherwise
                // the next picture would begin part of the way down.
                page->setProperty("contentY", 0);
            }
        }
    }
}

}  // namespace
}  // namespace orvane::panel

// The test brings its own main() because the environment has to be prepared before the first Qt
// Quick window exists: the rendering backend is chosen once, when the scene graph starts. The
// return value is the exit code of the test run.
int main(int argc, char** argv) {
    // Qt Quick's own software renderer: the pictures do not depend on GL.
    qputenv("QT_QUICK_BACKEND", "software");
    orvane::testing::PrivateDisplayOptions options;
    // The private screen is larger than the biggest panel used here, 540 wide, so a panel that
    // grows to hold its column still fits on it.
    options.width = 1600;
    options.height = 900;
    return orvane::testing::runWithPrivateDisplay(argc, argv, options);
}
