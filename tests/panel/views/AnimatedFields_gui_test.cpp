// The animated views move only while someone can see them: the frame clock ticks for a view
// that is visible in a shown window, and a window that is hidden (the panel after it closed)
// holds it for none of its views.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>

namespace orvane::panel {
namespace {

TEST(AnimatedFieldsGui, TheClockTicksOnlyForViewsInAShownWindow) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Orvane.Panel\n"
                      "Item {\n"
                      "  width: 300; height: 120\n"
                      "  readonly property int holders: FrameClock.holders\n"
                      "  property alias mark: mark\n"
                      "  AcousticField { anchors.fill: parent; state: 1 }\n"
                      "  InstrumentSurfaceField { anchors.fill: parent; state: 2 }\n"
                      "  SettleMark { id: mark }\n"
                      "}",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* item = qobject_cast<QQuickItem*>(root.get());
    const auto holders = [&] { return root->property("holders").toInt(); };
    EXPECT_EQ(holders(), 0) << "no window";

    QQuickWindow window;
    window.resize(300, 120);
    item->setParentItem(window.contentItem());
    EXPECT_EQ(holders(), 0) << "a window that is not shown";

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(holders(), 3) << "shown";

    root->property("mark").value<QQuickItem*>()->setVisible(false);
    EXPECT_EQ(holders(), 2) << "one view hidden";

    window.hide();
    EXPECT_EQ(holders(), 0) << "the window hidden again";
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(holders(), 2) << "shown again";
}

}  // namespace
}  // namespace orvane::panel
