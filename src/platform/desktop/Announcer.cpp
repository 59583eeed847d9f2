/*
 * Speaks messages to screen readers by way of a plain QObject that carries the current text.
 * announce stores the text there and sends two events through the sink; when the object's
 * accessible interface is asked for, the factory wraps it in one that reads the text back. The
 * text is therefore shared state, replaced by each announcement.
 */
#include "platform/desktop/Announcer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QCoreApplication>
#include <QObject>

namespace orvane {

namespace {

// The object screen readers see: a notification whose name is the announcement.
class AnnouncementObject final : public QObject {
public:
    QString text;
};

class AccessibleAnnouncement final : public QAccessibleObject {
public:
    explicit AccessibleAnnouncement(AnnouncementObject* object) : QAccessibleObject(object) {}

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name && kind != QAccessible::Description) return {};
        return static_cast<AnnouncementObject*>(object())->text;
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override { return {}; }
};

// Returning nullptr for an object of another class lets Qt go on to its other factories.
QAccessibleInterface* announcementFactory(const QString&, QObject* object) {
    if (auto* announcement = dynamic_cast<AnnouncementObject*>(object)) return new AccessibleAnnouncement(announcement);
    return nullptr;
}

}  // namespace

AccessibleAnnouncer::AccessibleAnnouncer(EventSink sink)
    : object_(std::make_unique<AnnouncementObject>()),
      sink_(sink ? std::move(sink) : EventSink([](QAccessibleEvent* event) { QAccessible::updateAccessibility(event); })) {
    // Factories are installed for the whole process, so the static initializer adds this one once
    // however many announcers are created.
    static const bool installed = [] {
        QAccessible::installFactory(announcementFactory);
        return true;
    }();
    (void)installed;
}

AccessibleAnnouncer::~AccessibleAnnouncer() = default;

QObject* AccessibleAnnouncer::accessibleObject() const { return object_.get(); }

void AccessibleAnnouncer::announce(const std::string& text) {
    auto* object = static_cast<AnnouncementObject*>(object_.get());
    // The text must be in place before the events go out, since a listener may read the name while
    // handling them.
    object->text = QString::fromStdString(text);
    // A screen reader speaks a notification when it is shown; the name change carries the text
    // for one that is already tracking the object.
    QAccessibleEvent nameChanged(object, QAccessible::NameChanged);
    sink_(&nameChanged);
    QAccessibleEvent shown(object, QAccessible::ObjectShow);
    sink_(&shown);
}

}  // namespace orvane
