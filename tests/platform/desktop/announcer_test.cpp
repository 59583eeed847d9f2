// Announcements reach screen readers as a Notification-role object that is shown with the
// text as its name.

#include <QAccessible>
#include <QAccessibleEvent>
#include <gtest/gtest.h>

#include <vector>

#include "platform/desktop/Announcer.h"

namespace orvane {
namespace {

// Plain values copied out of an event during the callback, so that nothing refers to the event
// afterwards.
struct SeenEvent {
    QAccessible::Event type;
    QAccessible::Role role;
    QString name;
};

TEST(AccessibleAnnouncer, ShowsANotificationNamedAfterEachAnnouncement) {
    std::vector<SeenEvent> seen;
    AccessibleAnnouncer announcer([&](QAccessibleEvent* event) {
        QAccessibleInterface* interface = event->accessibleInterface();
        // In a lambda this returns from the callback only; the test itself goes on.
        ASSERT_NE(interface, nullptr);
        seen.push_back({event->type(), interface->role(), interface->text(QAccessible::Name)});
    });
    // No event loop runs before the checks, so the events have to arrive during these calls.
    announcer.announce("Recording started.");
    announcer.announce("Text is ready in Activity.");

    std::vector<QString> shown;
    for (const auto& event : seen) {
        EXPECT_EQ(event.role, QAccessible::Notification);
        // Events of other types may come too: they must carry the role, but only the shown ones
        // count as announcements.
        if (event.type == QAccessible::ObjectShow) shown.push_back(event.name);
    }
    EXPECT_EQ(shown, (std::vector<QString>{"Recording started.", "Text is ready in Activity."}));
    auto* interface = QAccessible::queryAccessibleInterface(announcer.accessibleObject());
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->role(), QAccessible::Notification);
    // The object stays after the events and keeps the latest text as its name.
    EXPECT_EQ(interface->text(QAccessible::Name), "Text is ready in Activity.");
}

}  // namespace
}  // namespace orvane
