#pragma once
// The one client of the product's processing and history service.
//
// Thread-safe: every field is set at construction and only read afterwards, so operations run
// from any number of threads at once and no lock is held across a request (three uploads of
// one job are in flight together). Failures are thrown: PipelineClientError for what the
// service or local data decides; HttpTransportError (offline, connection lost, time-out, cancellation) passes
// unchanged; identity failures are mapped where an operation says so.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Cancellation.h"
#include "common/Uuid.h"
#include "identity/IdentityConfiguration.h"
#include "identity/IdentityWireRecords.h"
#include "pipeline/PipelineClientError.h"
#include "pipeline/PipelineIdentity.h"
#include "pipeline/records/PipelineProcessingRecords.h"
#include "pipeline/routing/PipelineRoutingPolicy.h"
#include "platform/http/HttpSession.h"

namespace orvane {

struct PipelineClientSettings {
    // The https base URL of the service; request paths are appended to it.
    ServiceBaseURL baseURL;
    // Sent as X-Orvane-Client-Version; absent: this build's version, read when the first
    // request is built (an invalid one stops the process there).
    std::optional<std::string> clientVersion;
    // Where the history cache, the pending Saved versions and the routing-policy cache live.
    std::filesystem::path applicationSupportDirectory;

    // This build's base URL and version, and the user's application-support folder.
    static PipelineClientSettings fromConfiguration();
};

class ContentCipher;
class IdentityClient;

class PipelineClient {
public:
    // The application's client: this build's configuration, the cipher and identity client it
    // keeps for the whole run, and (`session` null) the process-wide shared session, which the
    // identity client uses too. Touches no file.
    PipelineClient(ContentCipher& contentCipher, IdentityClient& identity, std::shared_ptr<HttpSession> session = nullptr);
    // Any identity services and settings (tests).
    PipelineClient(std::shared_ptr<PipelineIdentity> identity, PipelineClientSettings settings,
                   std::shared_ptr<HttpSession> session = nullptr);

    const ServiceBaseURL& baseURL() const { return baseURL_; }
    const std::string& clientVersion() const;
    const std::filesystem::path& historyCacheURL() const { return historyCacheURL_; }
    const std::filesystem::path& pendingSavedVersionDirectoryURL() const { return pendingSavedVersionDirectoryURL_; }
    const std::filesystem::path& applicationSupportDirectory() const { return applicationSupportDirectory_; }

    // Makes sure an inference session exists; true or a (mapped) throw, never false.
    bool ensureInferenceSession(const CancellationToken& cancellation = {});
    // Drops the cached and stored service sessions so the next request obtains fresh ones.
    void invalidateServiceSessions();
    // Forgets the inference installation; the next inference request registers a new one.
    void resetInstallationCredentials();

    // GET v1/pipeline/routing-policy without a token; the policy is returned only after the
    // whole answer has been validated and written to the routing-policy cache file.
    PipelineRoutingPolicy fetchRoutingPolicy(CancellationToken cancellation = {});

    // Ends every request in flight on the shared session, identity requests included; each
    // ends in its caller with HttpTransportError(cancelled). Never throws.
    void cancelAllRequests() noexcept;

    // Uploads one audio chunk from its file (streamed, not read into memory) with the caller's
    // stable idempotency key.
    PipelineTranscription transcribe(const std::filesystem::path& audioFile, const std::string& idempotencyKey,
                                     CancellationToken cancellation = {});
    // Sends the transcript exactly as given.
    PipelineCleanResult clean(const std::string& raw, CancellationToken cancellation = {});
    // Accepts only an answer in the requested mode whose text is not blank; the text comes back untrimmed.
    PipelineTransformResult transform(const std::string& text, PipelineTransformMode mode,
                                      CancellationToken cancellation = {});

    // Saved commits, versions and deletion arrive with the Saved history; until then each of
    // these throws std::logic_error saying it is not built yet.
    void commitSaved(std::string_view payload, const Uuid& dictationId);
    void uploadSavedVersion(std::string_view payload, const Uuid& dictationId, const Uuid& versionId);
    std::filesystem::path storePendingSavedVersion(std::string_view payload, const Uuid& versionId);
    void removePendingSavedVersions(const Uuid& dictationId);
    bool flushPendingSavedVersions();
    void deleteSavedItem(const Uuid& itemId);

    AccountDeletionReceipt deleteAccount();
    // Removes every local trace of Saved: the history cache and pending versions (failures
    // ignored), then every content key, then the identity items; a key or identity failure is
    // thrown unchanged and stops the rest.
    void wipeSavedData();

    // The authenticated request builders: method, the four or five headers in a fixed order
    // and a 45 s time-out; no body. A token failure is thrown mapped and nothing is built.
    // The request carries `cancellation`, which the token step honours too.
    HttpRequest inferenceRequest(std::string_view path, std::string_view method,
                                 std::optional<std::string_view> contentType,
                                 const CancellationToken& cancellation = {});
    HttpRequest savedRequest(std::string_view url, std::string_view method,
                             std::optional<std::string_view> contentType,
                             const CancellationToken& cancellation = {});

    // The routing-policy request: no token, "Cache-Control: no-cache", 8 s.
    HttpRequest routingPolicyRequest() const;

    // The base URL with `path` appended (one "/" between them, the base URL's query kept).
    std::string endpointURL(std::string_view path) const;

    // Returns for a success, otherwise throws the PipelineClientError the answer means.
    static void validateResponse(const HttpResponse& response);

private:
    HttpRequest authenticatedRequest(std::string url, std::string_view method,
                                     std::optional<std::string_view> contentType, const std::string& token) const;

    ServiceBaseURL baseURL_;
    std::optional<std::string> clientVersion_;
    std::shared_ptr<PipelineIdentity> identity_;
    std::shared_ptr<HttpSession> session_;
    std::filesystem::path applicationSupportDirectory_;
    std::filesystem::path historyCacheURL_;
    std::filesystem::path pendingSavedVersionDirectoryURL_;
};

}  // namespace orvane
