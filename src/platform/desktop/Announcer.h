#pragma once
// Spoken announcements for screen readers. Qt has no announcement call: the production
// announcer is an accessible object with the Notification role whose text changes and which is
// shown for each announcement; screen readers speak notification events.

#include <memory>
#include <string>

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
    AccessibleAnnouncer();
    ~AccessibleAnnouncer() override;
    void announce(const std::string& text) override;

    // The object screen readers see (its accessible interface has the Notification role).
    QObject* accessibleObject() const;

private:
    std::unique_ptr<QObject> object_;
};

}  // namespace orvane
