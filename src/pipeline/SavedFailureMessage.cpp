/*
 * Picks the sentence shown to the user when Saved could not be set up. savedFailureMessage
 * rethrows the stored exception to learn its type and hands it to the chooser for that type, which
 * maps the error case to a fixed text. Only a server refusal can put the server's own words into
 * the result. Anything unrecognised ends in the general advice to try again.
 */
#include "pipeline/SavedFailureMessage.h"

#include "common/UnicodeText.h"
#include "identity/IdentityClientError.h"
#include "pipeline/PipelineClientError.h"
#include "platform/passkeys/PasskeyAuthorizer.h"

namespace orvane {

namespace {

constexpr const char* kCancelled = "Saved stays off. Nothing changed, and recording still works normally.";
constexpr const char* kSetupUnfinished =
    "Saved stays off because account setup could not finish. Try Saved again. Recording still works normally.";
constexpr const char* kUpdateRequired =
    "Update orvane to turn on Saved. Recording remains available and your existing audio stays safe.";
constexpr const char* kKeyNotHere =
    "Saved stays off because the encrypted history key is not on this computer yet. Unlock your desktop keyring, "
    "then try again. Recording still works normally.";
constexpr const char* kKeyring =
    "Saved stays off. Unlock your desktop keyring, then try again. Recording still works normally.";
constexpr const char* kNotVerified =
    "Saved stays off because this device could not be verified. Restart the app and try again. Recording still "
    "works normally.";
constexpr const char* kOtherWebsite =
    "Saved stays off because account setup is temporarily unavailable. Recording still works normally; orvane will "
    "never ask you to approve a different website.";
constexpr const char* kTryAgain =
    "Saved stays off. Try again and approve the one system confirmation. Recording still works normally.";
constexpr const char* kPasskeyNotLinked =
    "Saved stays off because that orvane passkey is not linked to this account. orvane did not create another "
    "passkey. Recording still works normally.";

// Appended to a server message, which says nothing about recording itself; the fixed texts above
// already include the point.
constexpr const char* kRecordingWorks = "Recording still works normally.";

std::string serverRejectedMessage(const IdentityClientError& error) {
    // A blank message says no more than none, and would leave the sentence without its start.
    if (!error.message() || isBlank(*error.message())) return kSetupUnfinished;
    // Tested before the server's text is used, so this refusal gets the fixed sentence. It comes
    // after the blank test, so a refusal without text still reads as unfinished setup.
    if (isUnknownPasskeyRefusal(error)) return kPasskeyNotLinked;
    // The path goes in brackets after the message: "Limit reached." with path "/a" gives "Limit
    // reached. (/a) Recording still works normally."
    if (error.path()) return *error.message() + " (" + *error.path() + ") " + kRecordingWorks;
    return *error.message() + " " + kRecordingWorks;
}

std::string identityMessage(const IdentityClientError& error) {
    using C = IdentityClientError::Case;
    switch (error.errorCase()) {
        case C::serverRejected: return serverRejectedMessage(error);
        case C::keychain: return kKeyring;
        case C::clientUpdateRequired: return kUpdateRequired;
        case C::deviceIntegrityUnavailable: return kNotVerified;
        // A missing passkey gets the same advice as a locked keyring: unlock it and try again.
        case C::noAvailablePasskey: return kKeyring;
        case C::serverUnavailable: return kSetupUnfinished;
        case C::unexpectedRelyingParty: return kOtherWebsite;
        case C::authorizationRejected:
        case C::appAttestKeyInvalid:
        case C::invalidResponse:
        case C::savedAccountRequired: return kTryAgain;
    }
    // Reached only by a value outside the listed cases, so the function returns a sentence for
    // that too.
    return kTryAgain;
}

std::string pipelineMessage(const PipelineClientError& error) {
    using C = PipelineClientError::Case;
    switch (error.errorCase()) {
        // A retryable server failure is described as setup that could not finish; one that is not
        // retryable gets the general text.
        case C::server: return error.retryable() ? kSetupUnfinished : kTryAgain;
        case C::clientUpdateRequired: return kUpdateRequired;
        // This is what activateContentKey throws when the account's key is absent and this
        // computer may not make it, hence the advice about the keyring.
        case C::encryptionUnavailable: return kKeyNotHere;
        default: return kTryAgain;
    }
}

}  // namespace

std::string savedFailureMessage(std::exception_ptr error) {
    try {
        // A null pointer must not be rethrown; it skips the handlers and gets the general text at
        // the end.
        if (error) std::rethrow_exception(error);
    } catch (const platform::PasskeyAuthorizationError& passkey) {
        // Cancelling the dialog is the user's choice, so it is told as nothing having changed.
        // Other passkey failures ask for another try.
        return passkey.code() == platform::passkey_error_code::canceled ? kCancelled : kTryAgain;
    } catch (const PipelineClientError& pipeline) {
        return pipelineMessage(pipeline);
    } catch (const IdentityClientError& identity) {
        return identityMessage(identity);
    } catch (...) {
    }
    return kTryAgain;
}

}  // namespace orvane
