/*
 * Checks that savedFailureMessage turns a captured exception into the exact sentence shown to the
 * user. Two helpers wrap an error value in an exception_ptr, a table pairs each pointer with its
 * expected text, and one loop compares them in full, so a changed space or full stop fails a case.
 * Several different errors share a sentence, which is why the texts are named constants.
 * Rejections that carry a readable message from the service are the exception: their expected text
 * is built in the table from that message.
 */
#include <gtest/gtest.h>

#include "identity/IdentityClientError.h"
#include "pipeline/PipelineClientError.h"
#include "pipeline/SavedFailureMessage.h"
#include "platform/passkeys/PasskeyAuthorizer.h"

using namespace orvane;

namespace {

const std::string A = "Saved stays off. Nothing changed, and recording still works normally.";
// Expected for failures on the service's side: a retryable server error with or without a stage,
// serverUnavailable, and a rejection that carries no readable message.
const std::string B =
    "Saved stays off because account setup could not finish. Try Saved again. Recording still works normally.";
const std::string C = "Update orvane to turn on Saved. Recording remains available and your existing audio stays safe.";
const std::string D =
    "Saved stays off because the encrypted history key is not on this computer yet. Unlock your desktop keyring, then "
    "try again. Recording still works normally.";
// Shared by the identity keychain error and noAvailablePasskey. The pipeline's
// encryptionUnavailable also mentions the keyring but has the longer text above.
const std::string E = "Saved stays off. Unlock your desktop keyring, then try again. Recording still works normally.";
const std::string F =
    "Saved stays off because this device could not be verified. Restart the app and try again. Recording still works "
    "normally.";
const std::string G =
    "Saved stays off because account setup is temporarily unavailable. Recording still works normally; orvane will "
    "never ask you to approve a different website.";
// The fallback. Errors without a text of their own end here, and so do a foreign exception, a
// thrown int and a null pointer.
const std::string H = "Saved stays off. Try again and approve the one system confirmation. Recording still works normally.";
// Needs three exact matches at once: the code "unauthorized", kPasskeyMessage and the path
// kAuthenticateFinish. The status is not part of the rule, as 401 and 409 give the same text.
const std::string I =
    "Saved stays off because that orvane passkey is not linked to this account. orvane did not create another passkey. "
    "Recording still works normally.";

const std::string kPasskeyMessage = "No matching orvane passkey was found.";
const std::string kAuthenticateFinish = "/v1/identity/passkey/authenticate/finish";

// The error may be null, which stands for a call made with no exception at all.
struct Case {
    const char* name;
    std::exception_ptr error;
    std::string text;
};

// E is deduced from the argument, and make_exception_ptr stores that static type, so pass the
// concrete error and not a reference to a base class, which would slice it. Inside this template E
// hides the string constant of the same name. A non-exception such as 42 works too.
template <class E>
std::exception_ptr error(E e) {
    return std::make_exception_ptr(std::move(e));
}

// The stage is fixed, so cases differ just in status, code, message and path. nullopt means the
// service sent no such field, which is distinct from an empty string, though for the message both
// lead to the same text.
std::exception_ptr rejected(std::optional<std::string> code, std::optional<std::string> message,
                            std::optional<std::string> path, int status = 401) {
    return error(IdentityClientError::serverRejected(status, std::move(code), std::move(message), "stage", std::move(path)));
}

}  // namespace

TEST(SavedFailureMessage, EveryRuleInOrder) {
    namespace code = platform::passkey_error_code;
    using P = PipelineClientError;
    using Id = IdentityClientError;
    // For rejections, the composed text is the message, then the path in brackets if there is one,
    // then the closing sentence, joined by single spaces. Nothing is trimmed: " Account locked "
    // keeps its own trailing space, so two spaces precede "Recording". A message of " \t\n" counts
    // as absent even when a path is given. With "/api" in front of the path the exact match fails,
    // and the composed text is expected.
    const std::vector<Case> cases = {
        // Passkey dialog errors: only the user's cancellation has its own text.
        {"dialog cancelled", error(platform::PasskeyAuthorizationError(code::canceled)), A},
        {"dialog failed", error(platform::PasskeyAuthorizationError(code::failed)), H},
        {"dialog not handled", error(platform::PasskeyAuthorizationError(code::notHandled)), H},
        // Service-client errors.
        {"server retryable", error(P::server("identity", true)), B},
        {"server retryable without stage", error(P::server(std::nullopt, true)), B},
        {"server not retryable", error(P::server("identity", false)), H},
        {"client update", error(P::clientUpdateRequired()), C},
        {"encryption unavailable", error(P::encryptionUnavailable()), D},
        {"credential store", error(P::credentialStore(-25308)), H},
        {"chunk too large", error(P::audioChunkTooLarge()), H},
        {"pipeline invalid response", error(P::invalidResponse()), H},
        {"missing credential", error(P::missingCredential()), H},
        {"no speech", error(P::noSpeechDetected()), H},
        {"unauthorized", error(P::unauthorized()), H},
        // Identity errors.
        {"keychain", error(Id::keychain(-25300)), E},
        {"authorization rejected", error(Id::authorizationRejected()), H},
        {"identity client update", error(Id::clientUpdateRequired()), C},
        {"app attest key invalid", error(Id::appAttestKeyInvalid()), H},
        {"device integrity unavailable", error(Id::deviceIntegrityUnavailable()), F},
        {"identity invalid response", error(Id::invalidResponse()), H},
        {"no available passkey", error(Id::noAvailablePasskey()), E},
        {"saved account required", error(Id::savedAccountRequired()), H},
        {"server unavailable", error(Id::serverUnavailable()), B},
        {"unexpected relying party", error(Id::unexpectedRelyingParty()), G},
        // serverRejected: the service's own message, composed.
        {"rejected without message", rejected("unauthorized", std::nullopt, kAuthenticateFinish), B},
        {"passkey not linked", rejected("unauthorized", kPasskeyMessage, kAuthenticateFinish), I},
        {"passkey not linked, 409", rejected("unauthorized", kPasskeyMessage, kAuthenticateFinish, 409), I},
        {"passkey message without path", rejected("unauthorized", kPasskeyMessage, std::nullopt),
         kPasskeyMessage + " Recording still works normally."},
        {"passkey message on another path", rejected("unauthorized", kPasskeyMessage, "/v1/identity/passkey/register/finish"),
         kPasskeyMessage + " (/v1/identity/passkey/register/finish) Recording still works normally."},
        {"passkey message with another code", rejected("expired", kPasskeyMessage, kAuthenticateFinish),
         kPasskeyMessage + " (" + kAuthenticateFinish + ") Recording still works normally."},
        {"passkey message without code", rejected(std::nullopt, kPasskeyMessage, kAuthenticateFinish),
         kPasskeyMessage + " (" + kAuthenticateFinish + ") Recording still works normally."},
        {"base URL with a path prefix", rejected("unauthorized", kPasskeyMessage, "/api" + kAuthenticateFinish),
         kPasskeyMessage + " (/api" + kAuthenticateFinish + ") Recording still works normally."},
        // A message with nothing to read is no message.
        {"empty message with path", rejected("x", "", "/p"), B},
        {"empty message without path", rejected("x", "", std::nullopt), B},
        {"blank message", rejected("x", " \t\n", "/p"), B},
        {"message with spaces around it kept as received", rejected("x", " Account locked ", std::nullopt),
         " Account locked  Recording still works normally."},
        {"message kept as received", rejected("x", "Account locked", std::nullopt),
         "Account locked Recording still works normally."},
        // Anything else.
        {"other error", error(std::runtime_error("boom")), H},
        {"not an exception", error(42), H},
        {"no error", nullptr, H},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the case name tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(savedFailureMessage(c.error), c.text) << c.name;
}
