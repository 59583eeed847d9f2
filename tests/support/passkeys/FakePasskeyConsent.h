#pragma once
// The consent seam for tests: approves every request at once, records what it was asked, and
// answers the next requests with scripted errors instead (cancelled, no credential, any other).

#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/passkeys/PasskeyConsent.h"

namespace orvane::testing {

class FakePasskeyConsent final : public platform::PasskeyConsent {
public:
    void confirm(const platform::PasskeyConsentRequest& request) override;

    // The next request is refused with a PasskeyAuthorizationError of this code
    // (platform::passkey_error_code::canceled, notHandled, failed, ...).
    void failNext(int code);
    // The next request is refused with this error.
    void failNextWith(std::exception_ptr error);

    std::vector<platform::PasskeyConsentRequest> requests() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<std::exception_ptr> failures_;
    std::vector<platform::PasskeyConsentRequest> requests_;
};

}  // namespace orvane::testing
