/*
 * Translates identity failures into the service client's own errors with one switch, so that
 * callers handle a single error type. Several cases share a result, and the finer reason is lost
 * there.
 */
#include "pipeline/PipelineIdentityErrorMapping.h"

namespace orvane {

PipelineClientError mapIdentityError(const IdentityClientError& error) {
    using I = IdentityClientError::Case;
    switch (error.errorCase()) {
        case I::serverRejected: return PipelineClientError::unauthorized();
        // The keychain status is the one detail carried over from the original error.
        case I::keychain: return PipelineClientError::credentialStore(error.keychainStatus());
        case I::authorizationRejected: return PipelineClientError::unauthorized();
        case I::clientUpdateRequired: return PipelineClientError::clientUpdateRequired();
        case I::appAttestKeyInvalid: return PipelineClientError::missingCredential();
        case I::deviceIntegrityUnavailable: return PipelineClientError::server("identity", true);
        case I::invalidResponse: return PipelineClientError::invalidResponse();
        case I::noAvailablePasskey: return PipelineClientError::missingCredential();
        case I::savedAccountRequired: return PipelineClientError::missingCredential();
        case I::serverUnavailable: return PipelineClientError::server("identity", true);
        case I::unexpectedRelyingParty: return PipelineClientError::invalidResponse();
    }
    // The switch has no default, so compilers can warn about an unhandled case; a value outside
    // the list ends here.
    return PipelineClientError::invalidResponse();
}

}  // namespace orvane
