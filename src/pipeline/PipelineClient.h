#pragma once
// The one client of the product's processing and history service.
//
// Thread-safe: every field is set at construction and only read afterwards, so operations run
// from any number of threads at once and no lock is held across a request (three uploads of
// one job are in flight together). The Saved files (history cache, pending versions) change
// only under one lock. Failures are thrown: PipelineClientError for what the
// service or local data decides; HttpTransportError (offline, connection lost, time-out, cancellation) passes
// unchanged; identity failures are mapped where an operation says so.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Cancellation.h"
#include "common/Clock.h"
#include "common/Date.h"
#include "common/Uuid.h"
#include "identity/IdentityConfiguration.h"
#include "identity/IdentityWireRecords.h"
#include "pipeline/PipelineClientError.h"
#include "pipeline/PipelineIdentity.h"
#include "pipeline/records/PipelineProcessingRecords.h"
#include "pipeline/records/SavedRecords.h"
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
    // Dates new Saved versions; null: the system clock.
    const Clock* clock = nullptr;

    // This build's base URL and version, and the user's application-support folder.
    static PipelineClientSettings fromConfiguration();
};

// What a Saved commit reads of a delivered job (the job record lives above this client).
struct SavedCommitSource {
    Uuid id;
    Date createdAt;
    std::optional<OutboxStageMetadata> transcriptionMetadata;
    std::optional<OutboxStageMetadata> cleanupMetadata;
    std::optional<PipelineCleanupFallback> cleanupFallback;
};

// What a Saved version upload reads of a delivered job's text version.
struct SavedVersionSource {
    Uuid id;
    OutboxTextVersionKind kind = OutboxTextVersionKind::correction;
    Date createdAt;
    std::optional<PipelineVersionProvenance> provenance;
    std::string text;
};

// One file of the pending Saved versions folder as read.
struct PendingSavedVersion {
    std::filesystem::path url;
    SavedVersionPayload payload;
    std::string bytes;
};

// The Saved history as shown: live items decrypted, the ids of every tombstone, and whether
// it came from the local copy because the service could not be reached.
struct DecryptedHistory {
    std::vector<PipelineHistoryItem> items;
    std::set<Uuid> deletedIDs;
    bool fromCache = false;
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

    // ---- Saved: content key, commit and versions ----

    // Makes sure this computer holds the enrolled account's content key (creating it for a
    // new account or one this computer registered); cipher failures become encryptionUnavailable.
    void activateContentKey(const SavedEnrollment& enrollment);
    // Another passkey, then its content key. Pending versions are sent first where they can be;
    // when the passkey leads to another account, the old account's local history cache and the
    // versions still unsent are dropped. Answers how many unsent versions were dropped.
    int64_t switchSavedAccount();
    // The commit body of a delivered dictation, its texts encrypted under one key.
    std::string makeSavedCommitPayload(const std::string& raw, const std::string& cleaned,
                                       const SavedCommitSource& dictation);
    // POST v1/saved/commit with these bytes, unchanged, once they are known to be this
    // dictation's body.
    void commitSaved(std::string_view payload, const Uuid& dictationId);
    std::string makeSavedVersionPayload(const Uuid& dictationId, const SavedVersionSource& version);
    // POST v1/saved/version with these bytes, unchanged, once they are known to be this version's body.
    void uploadSavedVersion(std::string_view payload, const Uuid& dictationId, const Uuid& versionId,
                            const CancellationToken& cancellation = {});

    // ---- Saved: the pending versions folder (one write-once file per version) ----

    // Writes the file once; the same bytes again change nothing, other bytes are invalidResponse.
    std::filesystem::path storePendingSavedVersion(std::string_view payload, const Uuid& versionId);
    // Every "*.json" file, hidden ones skipped, in file-name order; one undecodable or misnamed
    // file fails the whole read.
    std::vector<PendingSavedVersion> pendingSavedVersions();
    // Deletes the pending files of one dictation; the first failed deletion stops the rest.
    void removePendingSavedVersions(const Uuid& dictationId);
    // Sends and deletes the pending files in order; the first failure stops the flush and is
    // thrown. False when nothing was waiting.
    bool flushPendingSavedVersions();
    // Adds a correction, a shorter or a more literal text to a Saved item: encrypted, kept as a
    // pending file and in the history cache, then sent (a failed or cancelled send is left for
    // a flush).
    PipelineHistoryItem saveTextVersion(const PipelineHistoryItem& item, const std::string& text,
                                        OutboxTextVersionKind kind, const PipelineVersionProvenance& provenance,
                                        const CancellationToken& cancellation = {});

    // ---- Saved: history ----

    // Pages through v1/history, merges with the local copy, decrypts, then replaces the local
    // copy. Unreachable service (a transport failure or a retryable server error): the local
    // copy decrypted, fromCache true.
    DecryptedHistory refreshHistory();
    // Every page, checked and merged with the local copy; writes nothing.
    PipelineHistoryResponse fetchEncryptedHistory();
    // Decrypts the live items of an encoded history; failures are encryptionUnavailable (cipher)
    // or invalidResponse (anything else).
    DecryptedHistory decryptHistory(std::string_view data, bool fromCache);

    // ---- Saved: the local history cache ----

    // Replaces the file atomically with `data` as given.
    void writeHistoryCache(std::string_view data);
    // Adds one version at the end of an item; the same version again writes nothing.
    void appendVersionToHistoryCache(const Uuid& dictationId, const EncryptedHistoryTextVersion& version);
    // Drops items and their pending files; a damaged cache file is deleted instead.
    void removeCachedHistoryItems(const std::set<Uuid>& ids);
    // Removes the item locally, then DELETE v1/history/<id>; a 404 counts as done.
    void deleteSavedItem(const Uuid& itemId);

    // ---- Saved: export ----

    // Every page of v1/export, each version decrypted, in the service's order; no partial
    // results. A cursor seen before is invalidResponse.
    std::vector<DecryptedExportItem> exportSaved();

    // The identity and key services this client uses (the processor's Saved steps reach them here).
    PipelineIdentity& identity() const { return *identity_; }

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
    struct HistoryFetch;
    class HistoryCacheCopy;

    HttpRequest authenticatedRequest(std::string url, std::string_view method,
                                     std::optional<std::string_view> contentType, const std::string& token) const;
    // A GET of a Saved page (history or export), with `cursor` as its one query item when given.
    // `versionReadByCaller`: an answered page's API version is left to the caller's decoding.
    HttpResponse sendSavedPage(std::string_view path, const std::optional<std::string>& cursor,
                               bool versionReadByCaller = false);
    void sendSavedBody(std::string_view path, std::string_view payload, const CancellationToken& cancellation = {});
    Uuid requireSavedAccount();
    HistoryFetch fetchHistoryPages();
    PipelineHistoryResponse mergeWithCacheLocked(HistoryFetch fetch);
    DecryptedHistory decryptHistoryLocked(std::string_view data, bool fromCache);
    // Each item is handed to `copy` (when given) once decrypted, then dropped.
    DecryptedHistory decryptHistoryLocked(PipelineHistoryResponse response, bool fromCache, HistoryCacheCopy* copy);
    std::filesystem::path pendingVersionURL(const Uuid& versionId) const;
    std::filesystem::path storePendingSavedVersionLocked(std::string_view payload, const Uuid& versionId);
    std::vector<PendingSavedVersion> pendingSavedVersionsLocked();
    void removePendingSavedVersionsLocked(const Uuid& dictationId);
    void writeHistoryCacheLocked(std::string_view data);
    void appendVersionToHistoryCacheLocked(const Uuid& dictationId, const EncryptedHistoryTextVersion& version);

    ServiceBaseURL baseURL_;
    std::optional<std::string> clientVersion_;
    std::shared_ptr<PipelineIdentity> identity_;
    std::shared_ptr<HttpSession> session_;
    std::filesystem::path applicationSupportDirectory_;
    std::filesystem::path historyCacheURL_;
    std::filesystem::path pendingSavedVersionDirectoryURL_;
    const Clock& clock_;
    // Serialises every change of the history cache and the pending versions folder, and a
    // refresh from its read of the cache to its write, so no change made meanwhile is lost.
    // Never held across a request.
    std::mutex savedFilesMutex_;
};

}  // namespace orvane
