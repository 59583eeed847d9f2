#pragma once
// A scripted paste target. The provider answers the target the test set (or none); the target
// records each insert and answers `result`. With `hold` on, an insert stays open until the
// test calls release(), so a test can act while a paste is in progress.

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/TextInsertion.h"

namespace orvane::testing {

class FakeTextInsertionTarget final : public QObject, public TextInsertionTarget {
    Q_OBJECT
public:
    QCoro::Task<bool> insert(std::string text) override;
    // Each fake stands for a window of its own; with `distinct` off, all such fakes stand for
    // the one window a session that hides the focus shows (as the portal's targets do).
    bool isSameTarget(const TextInsertionTarget& other) const override {
        if (distinct) return &other == this;
        return !other.tellsWindowsApart() && dynamic_cast<const FakeTextInsertionTarget*>(&other) != nullptr;
    }
    bool tellsWindowsApart() const override { return distinct; }

    // Ends every insert that is being held, with `result` as it is then.
    void release();
    int pendingInserts() const { return pending_; }

    bool result = true;
    bool hold = false;
    bool distinct = true;
    std::vector<std::string> inserted;

Q_SIGNALS:
    void released();

private:
    int pending_ = 0;
};

class FakeTextInsertionTargetProvider final : public TextInsertionTargetProviding {
public:
    FakeTextInsertionTargetProvider();
    std::optional<FoundTextInsertionTarget> currentTarget() override;

    // The target handed out while `available`; its application name is `applicationName`.
    std::shared_ptr<FakeTextInsertionTarget> target;
    std::optional<std::string> applicationName = std::string("Text Editor");
    bool available = true;
    int requests = 0;
};

}  // namespace orvane::testing
