/*
 * Chooses the purpose of a passkey request and words the consent dialog for it. passkeyPurpose
 * maps the two request flags to a purpose, which passkeyConsentTexts turns into a title and a
 * message; the button titles keep their defaults.
 */
#include "panel/pages/PasskeyConsentTexts.h"

namespace orvane::panel::pages {

PasskeyPurpose passkeyPurpose(bool registration, bool deletingAccount) {
    // Registration is tested first, so deletingAccount has no effect on it.
    if (registration) return PasskeyPurpose::create;
    return deletingAccount ? PasskeyPurpose::deleteAccount : PasskeyPurpose::signIn;
}

PasskeyConsentTexts passkeyConsentTexts(PasskeyPurpose purpose, const std::string& relyingParty,
                                        const std::string& accountName) {
    // Carries its own leading space, so an empty name leaves no gap: "Ada" gives "your passkey for
    // “Ada” from", no name gives "your passkey from".
    const std::string account = accountName.empty() ? std::string() : " for \u201C" + accountName + "\u201D";
    PasskeyConsentTexts texts;
    switch (purpose) {
        case PasskeyPurpose::create:
            texts.title = "Create a passkey for " + relyingParty + "?";
            texts.message = relyingParty + " asks to create a passkey" + account +
                            ". It is kept in your desktop keyring on this computer.";
            break;
        case PasskeyPurpose::signIn:
            texts.title = "Sign in to " + relyingParty + "?";
            texts.message = relyingParty + " asks to sign in with your passkey" + account +
                            " from your desktop keyring.";
            break;
        case PasskeyPurpose::deleteAccount:
            texts.title = "Delete your " + relyingParty + " account?";
            texts.message = relyingParty + " asks for your passkey" + account +
                            " to confirm deleting your account and its Saved history.";
            break;
    }
    return texts;
}

}  // namespace orvane::panel::pages
