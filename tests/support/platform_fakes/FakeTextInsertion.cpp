/*
 * Keeps a held insert suspended as a coroutine on a signal that the test emits, and gives out one
 * shared target for each request.
 */
#include "support/platform_fakes/FakeTextInsertion.h"

#include <QCoroSignal>

namespace orvane::testing {

QCoro::Task<bool> FakeTextInsertionTarget::insert(std::string text) {
    inserted.push_back(text);
    if (hold) {
        ++pending_;
        co_await qCoro(this, &FakeTextInsertionTarget::released);
        --pending_;
    }
    // Read after the wait, so a test can still change `result` while the insert is held.
    co_return result;
}

void FakeTextInsertionTarget::release() { Q_EMIT released(); }

FakeTextInsertionTargetProvider::FakeTextInsertionTargetProvider()
    : target(std::make_shared<FakeTextInsertionTarget>()) {}

std::optional<FoundTextInsertionTarget> FakeTextInsertionTargetProvider::currentTarget() {
    ++requests;
    if (!available) return std::nullopt;
    return FoundTextInsertionTarget{target, applicationName};
}

}  // namespace orvane::testing
