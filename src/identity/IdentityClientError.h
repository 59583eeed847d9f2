#pragma once
// The error model of the identity subsystem. Transport failures (offline, time-out,
// cancellation) are never turned into this error; they pass through as the HTTP layer's own.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvane {

class IdentityClientError : public std::runtime_error {
public:
    enum class Case {
        serverRejected,
        keychain,
        authorizationRejected,
        clientUpdateRequired,
        appAttestKeyInvalid,
        deviceIntegrityUnavailable,
        invalidResponse,
        noAvailablePasskey,
        savedAccountRequired,
        serverUnavailable,
        unexpectedRelyingParty,
    };

    // The service answered 401 or 409; the texts come from its error envelope, `path` is the
    // percent-decoded path of the request as sent.
    static IdentityClientError serverRejected(int statusCode, std::optional<std::string> code,
                                              std::optional<std::string> message, std::optional<std::string> stage,
                                              std::optional<std::string> path);
    // A keychain or other credential-store call failed with this status, or a stored value
    // could not be decoded (-26275).
    static IdentityClientError keychain(int32_t status);
    static IdentityClientError authorizationRejected() { return IdentityClientError(Case::authorizationRejected); }
    static IdentityClientError clientUpdateRequired() { return IdentityClientError(Case::clientUpdateRequired); }
    static IdentityClientError appAttestKeyInvalid() { return IdentityClientError(Case::appAttestKeyInvalid); }
    static IdentityClientError deviceIntegrityUnavailable() {
        return IdentityClientError(Case::deviceIntegrityUnavailable);
    }
    static IdentityClientError invalidResponse() { return IdentityClientError(Case::invalidResponse); }
    static IdentityClientError noAvailablePasskey() { return IdentityClientError(Case::noAvailablePasskey); }
    static IdentityClientError savedAccountRequired() { return IdentityClientError(Case::savedAccountRequired); }
    static IdentityClientError serverUnavailable() { return IdentityClientError(Case::serverUnavailable); }
    static IdentityClientError unexpectedRelyingParty() { return IdentityClientError(Case::unexpectedRelyingParty); }

    Case errorCase() const noexcept { return case_; }

    // serverRejected only.
    int statusCode() const noexcept { return statusCode_; }
    const std::optional<std::string>& code() const noexcept { return code_; }
    const std::optional<std::string>& message() const noexcept { return message_; }
    const std::optional<std::string>& stage() const noexcept { return stage_; }
    const std::optional<std::string>& path() const noexcept { return path_; }
    // keychain only.
    int32_t keychainStatus() const noexcept { return keychainStatus_; }

    // Same case with equal payloads.
    friend bool operator==(const IdentityClientError& a, const IdentityClientError& b) {
        return a.case_ == b.case_ && a.statusCode_ == b.statusCode_ && a.code_ == b.code_ &&
               a.message_ == b.message_ && a.stage_ == b.stage_ && a.path_ == b.path_ &&
               a.keychainStatus_ == b.keychainStatus_;
    }

private:
    explicit IdentityClientError(Case c, int statusCode = 0, int32_t keychainStatus = 0);

    Case case_;
    int statusCode_ = 0;
    std::optional<std::string> code_;
    std::optional<std::string> message_;
    std::optional<std::string> stage_;
    std::optional<std::string> path_;
    int32_t keychainStatus_ = 0;
};

// The service's refusal of a sign-in with a passkey it links to no account, told by its code,
// its message and the sign-in's path together. Any other refusal, also one with the same code,
// says nothing about the passkey (a proof refused, the service's own trouble).
bool isUnknownPasskeyRefusal(const IdentityClientError& error);

// The case name, e.g. "invalidResponse".
std::string_view caseName(IdentityClientError::Case errorCase);
// Readable form for test output, e.g. "serverRejected(statusCode: 401, code: expired, ...)".
std::string describe(const IdentityClientError& error);

}  // namespace orvane
