// What a screen reader reads of the panel and the heads-up panel, over AT-SPI as Orca gets it:
// the session's accessibility bus runs, this program exposes its windows on it, and the tree
// is walked from outside (another connection on a thread of its own, while the windows' thread
// answers). Every text drawn on screen must be said by some element: its name or description.

// g++ 12 reports copies of an engaged std::optional<std::string> as maybe-uninitialized here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>

#include "HomeControllerBed.h"
#include "panel/views/ControllerValues.h"
#include "panel/views/LiveHudModel.h"
#include "panel/views/PanelRootModel.h"
#include "platform/settings/StoredSettings.h"
#include "support/desktop/GuiWait.h"
#include "support/desktop/PrivateDisplay.h"
#include "support/e2e/AccessibilityBus.h"

Q_IMPORT_QML_PLUGIN(Orvane_PanelPlugin)

namespace orvane::panel {
namespace {

using orvane::testing::AccessibilityBus;
using orvane::testing::AccessibleElement;
using orvane::testing::HomeControllerBed;

constexpr const char* kCoachKey = "did-show-menu-bar-coach-v1";

// A text a person reads: some letter or digit, not a glyph of the symbol font.
bool readable(const QString& text) {
    bool letters = false;
    for (QChar c : text) {
        if (c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF) return false;
        letters = letters || c.isLetterOrNumber();
    }
    return letters;
}

struct DrawnText {
    QString text;
    QQuickItem* item;
};

// The texts drawn in `window` now: shown, not transparent, and inside the window (a scrolled
// page's hidden part is not on screen).
void drawnTexts(QQuickItem* item, const QRectF& inside, std::vector<DrawnText>& texts) {
    if (!item->isVisible() || item->opacity() <= 0) return;
    if (item->inherits("QQuickText")) {
        const QString text = item->property("text").toString().simplified();
        const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (readable(text) && area.intersects(inside) && item->width() > 0) texts.push_back({text, item});
    }
    for (QQuickItem* child : item->childItems()) drawnTexts(child, inside, texts);
}

// The element that says what is drawn below it as a whole, by the accessible name its view gives
// it: the nearest control (button, switch, picker) or single-message text above `item`, if any.
QQuickItem* namingElement(QQuickItem* item) {
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(up);
        if (!face || face->text(QAccessible::Name).isEmpty()) continue;
        const auto role = face->role();
        if (role != QAccessible::StaticText && role != QAccessible::Button && role != QAccessible::CheckBox &&
            role != QAccessible::ComboBox)
            continue;
        return up;
    }
    return nullptr;
}

class ScreenReaderGui : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bus = new AccessibilityBus(orvane::testing::privateDisplay().folder() / "a11y-bus.log");
    }
    static void TearDownTestSuite() {
        delete bus;
        bus = nullptr;
    }

    void SetUp() override {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        quiet();
        QQmlComponent content(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Panel/ContentView.qml")));
        root.reset(qobject_cast<QQuickItem*>(content.createWithInitialProperties(
            {{"model", QVariant::fromValue(&panel)},
             {"controller", QVariant::fromValue<QObject*>(&bed.controller())}})));
        ASSERT_TRUE(root) << content.errorString().toStdString();
        root->setParentItem(window.contentItem());
        window.setTitle(QStringLiteral("panel"));

        QQmlComponent heads(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Panel/LiveHUDView.qml")));
        hudRoot.reset(qobject_cast<QQuickItem*>(heads.createWithInitialProperties({{"model", QVariant::fromValue(&hud)}})));
        ASSERT_TRUE(hudRoot) << heads.errorString().toStdString();
        hudRoot->setParentItem(hudWindow.contentItem());
        hudWindow.setTitle(QStringLiteral("heads-up"));
        hudWindow.resize(int(hudRoot->width()), int(hudRoot->height()));
        hudWindow.setPosition(0, 700);

        sync();
        window.show();
        hudWindow.show();
        ASSERT_TRUE(orvane::testing::waitUntilExposed(window, "the panel's window"));
        ASSERT_TRUE(orvane::testing::waitUntilExposed(hudWindow, "the heads-up window"));
    }

    void TearDown() override {
        root.reset();
        hudRoot.reset();
    }

    void quiet() { bed.quiet(); }

    // The panel root and the heads-up view follow the controller as the application makes them.
    void sync() {
        PanelInput flags;
        flags.didShowMenuBarCoach = bed.defaults->boolValue(kCoachKey).value_or(false);
        panel.setInput(panelInputOf(bed.controller(), flags));
        hud.setInput(viewInputOf(bed.controller()));
        QCoreApplication::processEvents();
        window.resize(540, int(root->height()));
        QCoreApplication::processEvents();
    }

    // Every element of this program as the accessibility bus serves it. The walk runs on a
    // thread of its own: this thread answers it.
    std::vector<AccessibleElement> elements() {
        auto walk = std::async(std::launch::async, [] { return bus->elements(getpid()); });
        const bool done =
            QTest::qWaitFor([&] { return walk.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 300000);
        if (!done) ADD_FAILURE() << "the walk of the accessible tree never ended";
        return walk.get();
    }

    // The drawn texts of `window` that no element of its tree says.
    QStringList unread(QQuickWindow& shown, const std::string& windowName) {
        QStringList said;
        std::vector<AccessibleElement> all;
        // The program registers with the bus once it sees it; its windows appear soon after.
        const bool registered = QTest::qWaitFor(
            [&] {
                all = elements();
                return std::any_of(all.begin(), all.end(), [&](const AccessibleElement& e) {
                    return e.depth == 0 && e.name == windowName;
                });
            },
            60000);
        if (!registered) return {QStringLiteral("<the window is not on the accessibility bus>")};
        bool inWindow = false;
        for (const auto& e : all) {
            if (e.depth == 0) inWindow = e.name == windowName;
            if (!inWindow || !e.visible) continue;
            said << QString::fromStdString(e.name).simplified() << QString::fromStdString(e.description).simplified();
        }
        std::vector<DrawnText> drawn;
        drawnTexts(shown.contentItem(), QRectF(QPointF(0, 0), QSizeF(shown.size())), drawn);
        QStringList missing;
        std::vector<DrawnText> unsaid;
        for (const DrawnText& text : drawn) {
            const bool isSaid = std::any_of(said.begin(), said.end(), [&](const QString& s) {
                return s.contains(text.text, Qt::CaseInsensitive);
            });
            if (!isSaid) unsaid.push_back(text);
        }
        // A single-message element (the ready card, the coach hint) says all it draws in the
        // words of its accessible name; a control's name may put the one text on its face in
        // other words. Anything else must be said.
        for (const DrawnText& text : unsaid) {
            QQuickItem* element = namingElement(text.item);
            const bool saidByElement =
                element && (QAccessible::queryAccessibleInterface(element)->role() == QAccessible::StaticText ||
                            std::count_if(unsaid.begin(), unsaid.end(), [&](const DrawnText& other) {
                                return namingElement(other.item) == element;
                            }) == 1);
            if (!saidByElement) missing << text.text;
        }
        if (drawn.empty()) missing << QStringLiteral("<nothing drawn>");
        return missing;
    }

    static AccessibilityBus* bus;
    QQmlEngine engine;
    HomeControllerBed bed;
    PanelRootModel panel;
    LiveHudModel hud;
    QQuickWindow window;
    QQuickWindow hudWindow;
    std::unique_ptr<QQuickItem> root;
    std::unique_ptr<QQuickItem> hudRoot;
};

AccessibilityBus* ScreenReaderGui::bus = nullptr;

TEST_F(ScreenReaderGui, EveryTextOfTheHomePageTheSettingsPageAndTheHeadsUpPanelIsRead) {
    const Uuid job = Uuid::random();
    struct Form {
        const char* name;
        std::function<void(RecorderController&)> set;
        bool settings = false;
    };
    const Form forms[] = {
        {"first use",
         [&](RecorderController& c) {
             bed.defaults->values.erase(kCoachKey);
             bed.defaults->values.erase(settings_keys::processingDisclosure);
             c.setAccessibilityEnabled(false);
             c.setState(RecorderState::permissionRequired());
         }},
        {"ready", [](RecorderController&) {}},
        {"ready with Saved on", [](RecorderController& c) { c.setRetention(OutboxJob::Retention::saved); }},
        {"microphone off", [](RecorderController& c) { c.setState(RecorderState::permissionDenied()); }},
        {"recording with Saved on",
         [](RecorderController& c) {
             c.setRetention(OutboxJob::Retention::saved);
             c.setElapsedTime(7);
             c.setState(RecorderState::recording());
         }},
        {"processing with recent texts",
         [&](RecorderController& c) {
             c.setPendingCount(1);
             c.setActiveProcessingJobID(job);
             c.setActiveProcessingStage(OutboxJob::State::transcribing);
             c.setProcessingProgress(ProcessingProgress{2, 5});
             c.setRecentResults({HomeControllerBed::result("Let's meet on Thursday."),
                                 HomeControllerBed::result("Remind me to call the dentist.")});
             c.setState(RecorderState::processing(OutboxJob::State::transcribing));
         }},
        {"failed with a conflict",
         [](RecorderController& c) {
             c.setHotKeyConflict(true);
             c.setState(RecorderState::failed("The recording stopped, but could not be discarded."));
         }},
        {"offer, paste not allowed and its settings did not open",
         [](RecorderController& c) {
             c.setShouldOfferLaunchAtLogin(true);
             c.setAccessibilityEnabled(false);
             c.setFailedPrivacySettingsDestination(PrivacySettingsDestination::accessibility);
         }},
        {"settings with Saved on and a start-at-login failure",
         [](RecorderController& c) {
             c.setRetention(OutboxJob::Retention::saved);
             c.setLaunchAtLoginError(std::string("Start at login could not be turned on."));
         },
         true},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        quiet();
        panel.returnHome();
        form.set(bed.controller());
        if (form.settings) panel.openSettings();
        sync();
        EXPECT_EQ(unread(window, "panel").join(QStringLiteral(" | ")).toStdString(), "") << "the panel";
        EXPECT_EQ(unread(hudWindow, "heads-up").join(QStringLiteral(" | ")).toStdString(), "") << "the heads-up panel";
    }
}

}  // namespace
}  // namespace orvane::panel

// With accessibility active, Qt 6.4 gives each checkable button an attached accessibility
// object (QQuickControl::setAccessibleProperty) that is never freed; those allocations are
// Qt's alone. Their stacks are two frames deep here.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:QQmlData::createQQmlData\n"
           "leak:qmlAttachedPropertiesObject\n"
           "leak:libQt6Qml.so.6+0x3ea7ac\n";
}

int main(int argc, char** argv) {
    // Qt exposes its windows on the accessibility bus only when asked to, or when a screen
    // reader runs; the bus itself starts with the first test.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    qputenv("QT_QUICK_BACKEND", "software");
    return orvane::testing::runWithPrivateDisplay(argc, argv);
}
