#pragma once
// The passkey authenticator is built with the services, before the application has windows; it
// reaches the consent dialog through this relay, which the application points at its dialog
// once it exists and away from it before the dialog goes. Without a dialog, a request cannot be
// confirmed (notInteractive).

#include <mutex>

#include "platform/passkeys/PasskeyAuthorizer.h"
#include "platform/passkeys/PasskeyConsent.h"

namespace orvane::app {

class PasskeyConsentRelay final : public platform::PasskeyConsent {
public:
    // Any thread. The target must stay alive while requests may reach it.
    void setTarget(platform::PasskeyConsent* target) {
        std::lock_guard lock(mutex_);
        target_ = target;
    }

    void confirm(const platform::PasskeyConsentRequest& request) override {
        platform::PasskeyConsent* target;
        {
            std::lock_guard lock(mutex_);
            target = target_;
        }
        if (!target) throw platform::PasskeyAuthorizationError(platform::passkey_error_code::notInteractive);
        target->confirm(request);
    }

private:
    std::mutex mutex_;
    platform::PasskeyConsent* target_ = nullptr;
};

}  // namespace orvane::app
