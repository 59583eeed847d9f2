#pragma once
// Spoken announcements for screen readers. Qt has no announcement call: the production
// announcer is an accessible object with the Notification role whose text changes and which is
// shown for each announcement; screen readers speak notification events.

#include <functional>
#include <memory>
#include <string>

class QAccessibleEvent;
class QObject;

namespace orvane {

class Announcer {
public:
    virtual ~Announcer() = default;
    // `text` (UTF-8) at the medium priority the controller uses for every outcome.
    virtual void announce(const std::string& text) = 0;
};

class AccessibleAnnouncer final : public Announcer {
public:
    // Where the accessibility events go: Qt's accessibility layer (which forwards them only
    // while an assistive technology listens), or a test's recorder.
    using EventSink = std::function<void(QAccessibleEvent*)>;

    explicit AccessibleAnnouncer(EventSink sink = {});
    ~AccessibleAnnouncer() override;
    void announce(const std::string& text) override;

    // The object screen readers see (its accessible interface has the Notification role).
    QObject* accessibleObject() const;

private:
    std::unique_ptr<QObject> object_;
    EventSink sink_;
};

}  // namespace orvane
