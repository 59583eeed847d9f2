/*
 * Records each consent request, then either returns, which is approval, or throws the oldest
 * queued error; one mutex guards both lists.
 */
#include "support/passkeys/FakePasskeyConsent.h"

#include "platform/passkeys/PasskeyAuthorizer.h"

namespace orvane::testing {

void FakePasskeyConsent::confirm(const platform::PasskeyConsentRequest& request) {
    // Taken from the queue under the lock but thrown after its release. The refused request is
    // recorded too.
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!failures_.empty()) {
            failure = failures_.front();
            failures_.pop_front();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void FakePasskeyConsent::failNext(int code) {
    failNextWith(std::make_exception_ptr(platform::PasskeyAuthorizationError(code)));
}

void FakePasskeyConsent::failNextWith(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(error));
}

std::vector<platform::PasskeyConsentRequest> FakePasskeyConsent::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Forgets the recorded requests only; queued errors still apply.
void FakePasskeyConsent::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace orvane::testing
