#pragma once
// The user's confirmation of each passkey registration or sign-in. The application answers it
// with a dialog of its own; tests answer it themselves.

#include <optional>
#include <string>
#include <vector>

#include "common/Base64.h"

namespace orvane::platform {

struct PasskeyConsentRequest {
    enum class Kind { registration, assertion };
    Kind kind = Kind::assertion;
    std::string relyingPartyIdentifier;
    // The account name of the new passkey, or of the passkey about to sign.
    std::string userName;
    bool preferImmediatelyAvailable = false;
    std::optional<std::vector<Bytes>> allowedCredentials;
};

class PasskeyConsent {
public:
    virtual ~PasskeyConsent() = default;
    // Called on the worker thread that runs the request; the dialog itself belongs on the UI
    // thread, and this call waits for its answer. Returns when approved; throws
    // PasskeyAuthorizationError (canceled when the user declines, or whatever else kept the
    // dialog from answering).
    virtual void confirm(const PasskeyConsentRequest& request) = 0;
};

}  // namespace orvane::platform
