#pragma once
// The user's confirmation of each passkey registration and sign-in: a dialog on the main
// thread, asked for from the worker thread that runs the request, which waits for the answer.

#include "platform/passkeys/PasskeyConsent.h"

namespace orvane::app {

class DialogPasskeyConsent final : public platform::PasskeyConsent {
public:
    // Throws PasskeyAuthorizationError(canceled) when the user declines, notInteractive when no
    // dialog can be shown (no application, or the request came from the main thread itself,
    // which would otherwise have to wait on its own dialog).
    void confirm(const platform::PasskeyConsentRequest& request) override;
};

}  // namespace orvane::app
