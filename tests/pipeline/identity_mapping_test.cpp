/*
 * Checks how identity client errors become pipeline client errors, both by calling
 * mapIdentityError directly and by throwing through withMappedIdentityErrors. The wrapper
 * translates identity errors only: return values, cancellation, other exceptions and errors that
 * are already pipeline errors come out as they went in.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/Cancellation.h"
#include "pipeline/PipelineIdentityErrorMapping.h"

using namespace orvane;

TEST(IdentityErrorMapping, MapsEveryIdentityCase) {
    using I = IdentityClientError;
    using P = PipelineClientError;
    struct Case { I identity; P expected; };
    // Several identity cases share one result, so the mapping cannot be reversed: rejections with
    // 401 and with 409 both become unauthorized. A keychain error keeps its number, -25308 in and
    // -25308 out.
    const Case cases[] = {
        {I::serverRejected(401, "expired", "Session expired", "session", "/v1/identity/device/token"), P::unauthorized()},
        {I::serverRejected(409, std::nullopt, std::nullopt, std::nullopt, std::nullopt), P::unauthorized()},
        {I::keychain(-25308), P::credentialStore(-25308)},
        {I::keychain(-26275), P::credentialStore(-26275)},
        {I::authorizationRejected(), P::unauthorized()},
        {I::clientUpdateRequired(), P::clientUpdateRequired()},
        {I::appAttestKeyInvalid(), P::missingCredential()},
        {I::deviceIntegrityUnavailable(), P::server("identity", true)},
        {I::invalidResponse(), P::invalidResponse()},
        {I::noAvailablePasskey(), P::missingCredential()},
        {I::savedAccountRequired(), P::missingCredential()},
        {I::serverUnavailable(), P::server("identity", true)},
        {I::unexpectedRelyingParty(), P::invalidResponse()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mapIdentityError(c.identity), c.expected) << describe(c.identity);
        try {
            // The return type is spelled out because a body that only throws would be deduced as
            // returning void.
            withMappedIdentityErrors([&]() -> int { throw c.identity; });
            // ADD_FAILURE records the failure without leaving the loop, so the remaining cases
            // still run.
            ADD_FAILURE() << "nothing thrown for " << describe(c.identity);
        } catch (const P& error) {
            EXPECT_EQ(error, c.expected) << describe(c.identity);
        }
    }
}

TEST(IdentityErrorMapping, PassesOtherErrorsAndValuesUnchanged) {
    EXPECT_EQ(withMappedIdentityErrors([] { return std::string("token"); }), "token");
    EXPECT_THROW(withMappedIdentityErrors([]() -> int { throw CancellationError(); }), CancellationError);
    EXPECT_THROW(withMappedIdentityErrors([]() -> int { throw std::runtime_error("transport"); }), std::runtime_error);
    // An error that is already the client's own passes as it is.
    try {
        withMappedIdentityErrors([]() -> int { throw PipelineClientError::noSpeechDetected(); });
        ADD_FAILURE();
    } catch (const PipelineClientError& error) {
        EXPECT_EQ(error, PipelineClientError::noSpeechDetected());
    }
}
