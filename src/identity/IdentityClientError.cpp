/*
 * Builds identity errors and renders them at two levels of detail. The constructor hands summary()
 * to std::runtime_error, so what() is fixed at construction and holds just the case and a numeric
 * status. describe() reads the fields later and includes the service's texts. The sign-in flow
 * uses isUnknownPasskeyRefusal, which compares those texts, to decide whether a passkey is to be
 * forgotten.
 */
#include "identity/IdentityClientError.h"

namespace orvane {

namespace {

// Keeps an absent text apart from an empty one, which prints as nothing.
std::string optionalText(const std::optional<std::string>& value) { return value ? *value : "nil"; }

// what() names the case and the status only: the service's message stays out of diagnostics.
std::string summary(IdentityClientError::Case errorCase, int statusCode, int32_t keychainStatus) {
    // A rejection with status 401 gives "IdentityClientError.serverRejected(401)"; cases without a
    // status give the name alone.
    std::string text = "IdentityClientError." + std::string(caseName(errorCase));
    if (errorCase == IdentityClientError::Case::serverRejected) text += "(" + std::to_string(statusCode) + ")";
    if (errorCase == IdentityClientError::Case::keychain) text += "(" + std::to_string(keychainStatus) + ")";
    return text;
}

}  // namespace

// summary() gets the parameters, not the members, because the base class is initialized before
// them.
IdentityClientError::IdentityClientError(Case c, int statusCode, int32_t keychainStatus)
    : std::runtime_error(summary(c, statusCode, keychainStatus)),
      case_(c), statusCode_(statusCode), keychainStatus_(keychainStatus) {}

IdentityClientError IdentityClientError::serverRejected(int statusCode, std::optional<std::string> code,
                                                        std::optional<std::string> message,
                                                        std::optional<std::string> stage,
                                                        std::optional<std::string> path) {
    // The texts are filled in after construction, when what() is already set, so they cannot reach
    // it.
    IdentityClientError error(Case::serverRejected, statusCode);
    error.code_ = std::move(code);
    error.message_ = std::move(message);
    error.stage_ = std::move(stage);
    error.path_ = std::move(path);
    return error;
}

IdentityClientError IdentityClientError::keychain(int32_t status) {
    return IdentityClientError(Case::keychain, 0, status);
}

// All four comparisons must hold exactly, and an absent text equals none of them. The path has a
// leading slash, though the client posts to it without one. If the service rewords its message,
// this turns false and the passkey is kept.
bool isUnknownPasskeyRefusal(const IdentityClientError& error) {
    return error.errorCase() == IdentityClientError::Case::serverRejected && error.code() == "unauthorized" &&
           error.message() == "No matching orvane passkey was found." &&
           error.path() == "/v1/identity/passkey/authenticate/finish";
}

std::string_view caseName(IdentityClientError::Case errorCase) {
    using C = IdentityClientError::Case;
    // Without a default label, compilers can warn when a new case has no name here; the return
    // below catches values outside the enum.
    switch (errorCase) {
        case C::serverRejected: return "serverRejected";
        case C::keychain: return "keychain";
        case C::authorizationRejected: return "authorizationRejected";
        case C::clientUpdateRequired: return "clientUpdateRequired";
        case C::appAttestKeyInvalid: return "appAttestKeyInvalid";
        case C::deviceIntegrityUnavailable: return "deviceIntegrityUnavailable";
        case C::invalidResponse: return "invalidResponse";
        case C::noAvailablePasskey: return "noAvailablePasskey";
        case C::savedAccountRequired: return "savedAccountRequired";
        case C::serverUnavailable: return "serverUnavailable";
        case C::unexpectedRelyingParty: return "unexpectedRelyingParty";
    }
    return "unknown";
}

std::string describe(const IdentityClientError& error) {
    switch (error.errorCase()) {
        case IdentityClientError::Case::serverRejected:
            return "serverRejected(statusCode: " + std::to_string(error.statusCode()) +
                   ", code: " + optionalText(error.code()) + ", message: " + optionalText(error.message()) +
                   ", stage: " + optionalText(error.stage()) + ", path: " + optionalText(error.path()) + ")";
        case IdentityClientError::Case::keychain:
            return "keychain(" + std::to_string(error.keychainStatus()) + ")";
        default:
            return std::string(caseName(error.errorCase()));
    }
}

}  // namespace orvane
