#pragma once
// How failures of the identity service reach callers of the service client.

#include <type_traits>
#include <utility>

#include "identity/IdentityClientError.h"
#include "pipeline/PipelineClientError.h"

namespace orvane {

// serverRejected and authorizationRejected: unauthorized; keychain(status): credentialStore
// with the same status; clientUpdateRequired stays; appAttestKeyInvalid, noAvailablePasskey
// and savedAccountRequired: missingCredential; deviceIntegrityUnavailable and
// serverUnavailable: server("identity", retryable); invalidResponse and
// unexpectedRelyingParty: invalidResponse.
PipelineClientError mapIdentityError(const IdentityClientError& error);

// Runs `body`; an IdentityClientError becomes its mapped PipelineClientError, every other
// error (a transport failure, a cancellation) passes unchanged.
template <class Body>
auto withMappedIdentityErrors(Body&& body) -> std::invoke_result_t<Body> {
    try {
        return std::forward<Body>(body)();
    } catch (const IdentityClientError& error) {
        throw mapIdentityError(error);
    }
}

}  // namespace orvane
