#pragma once
// What the passkey consent dialog says: who asks (the relying party), for which account, and
// what for. The relying party and the account name are data and are shown as plain text.

#include <string>

namespace orvane::panel::pages {

enum class PasskeyPurpose { create, signIn, deleteAccount };

// A registration creates a passkey; an assertion signs in, unless it confirms the deletion of
// the account that is running.
PasskeyPurpose passkeyPurpose(bool registration, bool deletingAccount);

struct PasskeyConsentTexts {
    std::string title;
    std::string message;
    std::string continueTitle = "Continue";
    std::string cancelTitle = "Cancel";
};

PasskeyConsentTexts passkeyConsentTexts(PasskeyPurpose purpose, const std::string& relyingParty,
                                        const std::string& accountName);

}  // namespace orvane::panel::pages
