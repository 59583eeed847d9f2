/*
 * Builds, sends and checks the HTTP requests for the routing policy, transcription, cleaning and
 * transformation, and handles session and account resets. An inference call runs in a fixed order:
 * get a token through identity_, build the request, add the body, send it on session_, validate
 * the response, and only then decode it. Identity failures are mapped on the way out except in
 * wipeSavedData, while transport failures from session_ pass through as thrown.
 */
#include "pipeline/PipelineClient.h"

#include <chrono>
#include <stdexcept>
#include <system_error>

#include "common/ApiVersion.h"
#include "common/Paths.h"
#include "common/UnicodeText.h"
#include "pipeline/IdentityClientServices.h"
#include "pipeline/PipelineClientDetail.h"
#include "pipeline/PipelineIdentityErrorMapping.h"
#include "pipeline/PipelineResponseCheck.h"
#include "platform/http/CurlHttpSession.h"

namespace orvane {

namespace {

using pipeline_detail::decodeAnswer;
using pipeline_detail::encodeBody;

// Set by authenticatedRequest, so it holds for inference and Saved requests alike, audio uploads
// included.
constexpr std::chrono::seconds kRequestTimeout{45};
constexpr std::chrono::seconds kRoutingPolicyTimeout{8};

}  // namespace

// The two Saved paths are built from the member applicationSupportDirectory_, not from settings,
// whose path has been moved out by then. This depends on the header declaring that member before
// them, since members are initialised in declaration order. With the folder /data, the cache file
// becomes /data/saved-history-cache-v1.json. A clock given in the settings is kept by reference
// and must outlive the client.
PipelineClient::PipelineClient(std::shared_ptr<PipelineIdentity> identity, PipelineClientSettings settings,
                               std::shared_ptr<HttpSession> session)
    : baseURL_(std::move(settings.baseURL)),
      clientVersion_(std::move(settings.clientVersion)),
      identity_(std::move(identity)),
      session_(session ? std::move(session) : CurlHttpSession::shared()),
      applicationSupportDirectory_(std::move(settings.applicationSupportDirectory)),
      historyCacheURL_(applicationSupportDirectory_ / "saved-history-cache-v1.json"),
      pendingSavedVersionDirectoryURL_(applicationSupportDirectory_ / "saved-version-outbox-v1"),
      clock_(settings.clock ? *settings.clock : SystemClock::shared()) {
    // The operations dereference identity_ without a check, so a null one is refused here.
    if (!identity_) throw std::invalid_argument("PipelineClient needs the identity services");
}

// The shared pointer owns only the adapter, which refers to the cipher and the identity client;
// both must outlive this client.
PipelineClient::PipelineClient(ContentCipher& contentCipher, IdentityClient& identity,
                               std::shared_ptr<HttpSession> session)
    : PipelineClient(std::make_shared<IdentityClientServices>(contentCipher, identity),
                     PipelineClientSettings::fromConfiguration(), std::move(session)) {}

PipelineClientSettings PipelineClientSettings::fromConfiguration() {
    return {apiBaseURL(), std::nullopt, orvane::applicationSupportDirectory()};
}

// The fallback needs its orvane:: prefix: without it the name would find this member function and
// recurse.
const std::string& PipelineClient::clientVersion() const {
    return clientVersion_ ? *clientVersion_ : orvane::clientVersion();
}

std::string PipelineClient::endpointURL(std::string_view path) const { return baseURL_.appendingPath(path); }

// Leaves the cancellation unset; inferenceRequest and savedRequest add it, and a new builder on
// top of this one must do the same.
HttpRequest PipelineClient::authenticatedRequest(std::string url, std::string_view method,
                                                 std::optional<std::string_view> contentType,
                                                 const std::string& token) const {
    HttpRequest request;
    request.url = std::move(url);
    request.method = std::string(method);
    request.headers.emplace_back("X-Orvane-API-Version", std::string(kServiceApiVersion));
    request.headers.emplace_back("X-Orvane-Client-Version", clientVersion());
    request.headers.emplace_back("Authorization", "Bearer " + token);
    if (contentType) request.headers.emplace_back("Content-Type", std::string(*contentType));
    request.headers.emplace_back("Cache-Control", "no-store");
    request.timeout = kRequestTimeout;
    return request;
}

HttpRequest PipelineClient::inferenceRequest(std::string_view path, std::string_view method,
                                             std::optional<std::string_view> contentType,
                                             const CancellationToken& cancellation) {
    std::string token = withMappedIdentityErrors([&] { return identity_->inferenceServiceToken(cancellation); });
    HttpRequest request = authenticatedRequest(endpointURL(path), method, contentType, token);
    request.cancellation = cancellation;
    return request;
}

// Unlike inferenceRequest, this takes a finished URL and uses it as it is, so the caller must have
// joined the path to the base URL and added any query.
HttpRequest PipelineClient::savedRequest(std::string_view url, std::string_view method,
                                         std::optional<std::string_view> contentType,
                                         const CancellationToken& cancellation) {
    std::string token = withMappedIdentityErrors([&] { return identity_->savedServiceToken(cancellation); });
    HttpRequest request = authenticatedRequest(std::string(url), method, contentType, token);
    request.cancellation = cancellation;
    return request;
}

// Sets its own headers instead of using authenticatedRequest, so no identity call is made and the
// policy can be fetched without a session.
HttpRequest PipelineClient::routingPolicyRequest() const {
    HttpRequest request;
    request.url = endpointURL("v1/pipeline/routing-policy");
    request.method = "GET";
    request.headers.emplace_back("X-Orvane-API-Version", std::string(kServiceApiVersion));
    request.headers.emplace_back("X-Orvane-Client-Version", clientVersion());
    request.headers.emplace_back("Cache-Control", "no-cache");
    request.timeout = kRoutingPolicyTimeout;
    return request;
}

void PipelineClient::validateResponse(const HttpResponse& response) {
    validatePipelineResponse(response.statusCode, response.body);
}

// The token itself is thrown away; the call is made for its effect on the session and for the
// exception it throws on failure.
bool PipelineClient::ensureInferenceSession(const CancellationToken& cancellation) {
    withMappedIdentityErrors([&] { return identity_->inferenceServiceToken(cancellation); });
    return true;
}

void PipelineClient::invalidateServiceSessions() {
    withMappedIdentityErrors([&] { identity_->invalidateServiceSessions(); });
}

void PipelineClient::resetInstallationCredentials() {
    withMappedIdentityErrors([&] { identity_->resetInstallationCredentials(); });
}

PipelineRoutingPolicy PipelineClient::fetchRoutingPolicy(CancellationToken cancellation) {
    HttpRequest request = routingPolicyRequest();
    request.cancellation = std::move(cancellation);
    HttpResponse response = session_->send(request);
    validateResponse(response);
    // Sending and validating stay outside this block, so transport errors and service errors keep
    // their own type. Only a failure to parse, decode or store is turned into invalidResponse.
    try {
        PipelineRoutingPolicyResponse decoded = PipelineRoutingPolicyResponse::fromJson(parseJson(response.body));
        PipelineRoutingPolicy::storeCache(decoded, applicationSupportDirectory_);
        return decoded.policy;
    } catch (const PipelineClientError&) {
        // This handler must stay ahead of the general one, which would replace a more exact client
        // error with invalidResponse.
        throw;
    } catch (const std::exception&) {
        // Undecodable, not storable, or not written: nothing new is cached.
        throw PipelineClientError::invalidResponse();
    }
}

// An exception leaving a noexcept function ends the process, hence the catch-all.
void PipelineClient::cancelAllRequests() noexcept {
    try {
        session_->cancelAll();
    } catch (...) {
        // Cancelling is best effort; each request still ends on its own time-out.
    }
}

// The same cancellation covers both the token step and the upload. The body is named by path, so
// the file must stay in place until the send has finished.
PipelineTranscription PipelineClient::transcribe(const std::filesystem::path& audioFile,
                                                 const std::string& idempotencyKey, CancellationToken cancellation) {
    HttpRequest request = inferenceRequest("v1/transcriptions", "POST", "audio/mp4", cancellation);
    request.headers.emplace_back("Idempotency-Key", idempotencyKey);
    request.bodyFile = audioFile;
    HttpResponse response = session_->send(request);
    validateResponse(response);
    return decodeAnswer<PipelineTranscription>(response);
}

PipelineCleanResult PipelineClient::clean(const std::string& raw, CancellationToken cancellation) {
    HttpRequest request = inferenceRequest("v1/clean", "POST", "application/json", cancellation);
    request.body = encodeBody(CleanPayload{raw}.toJson());
    HttpResponse response = session_->send(request);
    validateResponse(response);
    return decodeAnswer<PipelineCleanResult>(response);
}

PipelineTransformResult PipelineClient::transform(const std::string& text, PipelineTransformMode mode,
                                                  CancellationToken cancellation) {
    HttpRequest request = inferenceRequest("v1/transform", "POST", "application/json", cancellation);
    request.body = encodeBody(TransformPayload{mode, text}.toJson());
    HttpResponse response = session_->send(request);
    validateResponse(response);
    PipelineTransformResult result = decodeAnswer<PipelineTransformResult>(response);
    // A well-formed answer can still be the wrong one: if the service replies in another mode than
    // the one asked for, or with blank text, the caller gets invalidResponse instead of the
    // result.
    if (result.mode != mode || isBlank(result.text)) throw PipelineClientError::invalidResponse();
    return result;
}

// Touches no local files or content keys; wipeSavedData is the separate step for those.
AccountDeletionReceipt PipelineClient::deleteAccount() {
    return withMappedIdentityErrors([&] { return identity_->deleteAccount(); });
}

void PipelineClient::wipeSavedData() {
    {
        // The inner block frees the lock before the key and identity calls. The error_code
        // overloads report a failed removal without throwing, so a failure on the cache file does
        // not keep the pending versions from being removed.
        std::lock_guard lock(savedFilesMutex_);
        std::error_code ignored;
        std::filesystem::remove(historyCacheURL_, ignored);
        std::filesystem::remove_all(pendingSavedVersionDirectoryURL_, ignored);
    }
    // Reached whether or not the files could be removed. These two calls are not wrapped in
    // withMappedIdentityErrors, so callers must be ready for the identity layer's own exceptions.
    identity_->deleteAllContentKeys();
    identity_->resetAfterAccountDeletion();
}

}  // namespace orvane
