// Saved: the content key, the commit of a delivered dictation, later versions and the folder
// of versions waiting for upload.
#include <algorithm>
#include <system_error>

#include "common/AtomicFile.h"
#include "common/UnicodeText.h"
#include "pipeline/PipelineClient.h"
#include "pipeline/PipelineClientDetail.h"
#include "text/FaithfulnessCheck.h"

namespace orvane {

namespace {

using pipeline_detail::encodeBody;

// Encrypts Saved text under the account's content key, posts it to the service and keeps new
// versions on disk while they wait for delivery. saveTextVersion writes the encoded body to the
// pending folder, adds the version to the history cache and then tries the upload;
// flushPendingSavedVersions sends whatever stayed behind. savedFilesMutex_ guards the folder and
// the cache: functions ending in Locked need the caller to hold it, and uploads run without it.
// Bodies are sent as the bytes that were first encoded, so a retry repeats the stored request
// exactly.
bool isHidden(const std::filesystem::path& path) { return path.filename().string().starts_with('.'); }

}  // namespace

// Content key and account.

void PipelineClient::activateContentKey(const SavedEnrollment& enrollment) {
    const Uuid& account = enrollment.accountID;
    try {
        // The marker is cleared only after ensureContentKey has returned. If making the key
        // throws, the marker stays and a later activation can still reach the last branch.
        if (enrollment.kind == SavedEnrollment::Kind::created) {
            identity_->ensureContentKey(account);
            identity_->clearPendingContentKeyAccount(account);
            return;
        }
        // With the key already here, a marker can only be left over, for example from a run that
        // stopped between making the key and clearing it. It is tested first because clearing an
        // absent marker is an error.
        if (identity_->hasContentKey(account)) {
            if (identity_->isPendingContentKeyAccount(account)) identity_->clearPendingContentKeyAccount(account);
            return;
        }
        // Only the computer that registered the account may make its key; others receive it
        // through the synchronised keyring.
        if (!identity_->isPendingContentKeyAccount(account)) throw PipelineClientError::encryptionUnavailable();
        identity_->ensureContentKey(account);
        identity_->clearPendingContentKeyAccount(account);
    } catch (const ContentCipherError&) {
        // Only key failures are mapped here; an IdentityClientError from the marker calls passes
        // through unchanged.
        throw PipelineClientError::encryptionUnavailable();
    }
}

// Returns how many unsent versions were dropped with the old account, or 0 when the same account
// was chosen. If the passkey switch or the key activation throws, the deletions below are not
// reached. With no account stored before, the local data is cleared as well.
int64_t PipelineClient::switchSavedAccount() {
    const std::optional<Uuid> previous = identity_->savedAccountID();
    // Versions kept here while the service was unreachable belong to the current account: they
    // go to it first where they can. What stays is counted below if the account changes.
    if (previous) {
        // A failed flush must not block the switch. Versions uploaded before the failure have
        // already left the folder, and the others are still there to be counted.
        try {
            flushPendingSavedVersions();
        } catch (...) {
        }
    }
    SavedEnrollment enrollment = identity_->switchSavedPasskey();
    activateContentKey(enrollment);
    // The same account again: its history cache and unsent versions are still its own.
    if (previous && enrollment.accountID == *previous) return 0;

    // The old account's local data goes only once the new account is active.
    std::lock_guard lock(savedFilesMutex_);
    int64_t unsent = 0;
    std::error_code ignored;
    // With the error_code overloads a missing folder gives the end iterator at once, so the count
    // stays 0 instead of throwing. The count must come before remove_all.
    for (std::filesystem::directory_iterator entry(pendingSavedVersionDirectoryURL_, ignored), end; entry != end;
         entry.increment(ignored)) {
        const std::filesystem::path& path = entry->path();
        if (!isHidden(path) && path.extension() == ".json") ++unsent;
    }
    std::filesystem::remove(historyCacheURL_, ignored);
    std::filesystem::remove_all(pendingSavedVersionDirectoryURL_, ignored);
    return unsent;
}

Uuid PipelineClient::requireSavedAccount() {
    std::optional<Uuid> account = identity_->savedAccountID();
    if (!account) throw IdentityClientError::savedAccountRequired();
    return *account;
}

// Commit and version bodies.

std::string PipelineClient::makeSavedCommitPayload(const std::string& raw, const std::string& cleaned,
                                                   const SavedCommitSource& dictation) {
    // All three are optional in the source but required in the body, so they are tested before
    // being dereferenced below.
    if (!dictation.transcriptionMetadata || !dictation.cleanupMetadata || !dictation.cleanupFallback)
        throw PipelineClientError::invalidResponse();
    const Uuid account = requireSavedAccount();
    ContentCipher::Sealed sealedRaw = identity_->encrypt(raw, account);
    ContentCipher::Sealed sealedClean = identity_->encrypt(cleaned, account);
    // The body has one key identifier for both texts. If the current key changed between the two
    // encrypt calls, one ciphertext could not be opened with the identifier sent.
    if (sealedRaw.keyIdentifier != sealedClean.keyIdentifier) throw PipelineClientError::encryptionUnavailable();
    SavedCommitPayload payload{dictation.id.lowerString(),
                               epochMilliseconds(dictation.createdAt),
                               std::move(sealedRaw.ciphertext),
                               std::move(sealedClean.ciphertext),
                               std::move(sealedRaw.keyIdentifier),
                               *dictation.transcriptionMetadata,
                               *dictation.cleanupMetadata,
                               *dictation.cleanupFallback};
    return encodeBody(payload.toJson());
}

std::string PipelineClient::makeSavedVersionPayload(const Uuid& dictationId, const SavedVersionSource& version) {
    // Provenance is dereferenced below, so a version without it is refused before anything is
    // encrypted.
    if (!version.provenance) throw PipelineClientError::invalidResponse();
    const Uuid account = requireSavedAccount();
    ContentCipher::Sealed sealed = identity_->encrypt(version.text, account);
    SavedVersionPayload payload{dictationId.lowerString(),      version.id.lowerString(),
                                version.kind,                   epochMilliseconds(version.createdAt),
                                std::move(sealed.ciphertext),   std::move(sealed.keyIdentifier),
                                *version.provenance};
    return encodeBody(payload.toJson());
}

void PipelineClient::sendSavedBody(std::string_view path, std::string_view payload,
                                   const CancellationToken& cancellation) {
    HttpRequest request = savedRequest(endpointURL(path), "POST", "application/json", cancellation);
    request.body = std::string(payload);
    HttpResponse response = session_->send(request);
    // A rejected answer leaves as an exception, so callers may take a normal return as delivery
    // and delete their stored copy.
    validateResponse(response);
}

// Decodes the body only to check that it belongs to the dictation the caller named; the given
// bytes are what is sent, not a new encoding. Identifiers are compared as lower-case text, the
// form makeSavedCommitPayload writes.
void PipelineClient::commitSaved(std::string_view payload, const Uuid& dictationId) {
    SavedCommitPayload decoded;
    try {
        decoded = SavedCommitPayload::fromJson(parseJson(payload));
    } catch (const JsonDecodeError&) {
        throw PipelineClientError::invalidResponse();
    }
    if (decoded.dictationId != dictationId.lowerString()) throw PipelineClientError::invalidResponse();
    sendSavedBody("v1/saved/commit", payload);
}

// Both identifiers must match before anything is sent, so bytes paired with the wrong version
// cannot be posted under its name.
void PipelineClient::uploadSavedVersion(std::string_view payload, const Uuid& dictationId, const Uuid& versionId,
                                        const CancellationToken& cancellation) {
    SavedVersionPayload decoded;
    try {
        decoded = SavedVersionPayload::fromJson(parseJson(payload));
    } catch (const JsonDecodeError&) {
        throw PipelineClientError::invalidResponse();
    }
    if (decoded.dictationId != dictationId.lowerString() || decoded.versionId != versionId.lowerString())
        throw PipelineClientError::invalidResponse();
    sendSavedBody("v1/saved/version", payload, cancellation);
}

// Pending versions folder.

std::filesystem::path PipelineClient::pendingVersionURL(const Uuid& versionId) const {
    // The listing checks that the file stem equals the versionId in the body, so this name and
    // makeSavedVersionPayload must keep the same lower-case form.
    return pendingSavedVersionDirectoryURL_ / (versionId.lowerString() + ".json");
}

std::filesystem::path PipelineClient::storePendingSavedVersion(std::string_view payload, const Uuid& versionId) {
    std::lock_guard lock(savedFilesMutex_);
    return storePendingSavedVersionLocked(payload, versionId);
}

// Needs savedFilesMutex_. Storing the same bytes again for a version succeeds and returns the same
// path; different bytes for a known version throw invalidResponse.
std::filesystem::path PipelineClient::storePendingSavedVersionLocked(std::string_view payload, const Uuid& versionId) {
    createPrivateDirectories(pendingSavedVersionDirectoryURL_);
    const std::filesystem::path url = pendingVersionURL(versionId);
    // Write-once: what was stored is what is (or was) sent for this version.
    if (!writeFileOnce(url, payload) && readFile(url, kMaximumStoredFileBytes, FinalLink::refuse) != payload)
        throw PipelineClientError::invalidResponse();
    return url;
}

std::vector<PendingSavedVersion> PipelineClient::pendingSavedVersions() {
    std::lock_guard lock(savedFilesMutex_);
    return pendingSavedVersionsLocked();
}

std::vector<PendingSavedVersion> PipelineClient::pendingSavedVersionsLocked() {
    std::vector<PendingSavedVersion> entries;
    // The folder itself, never a link to a folder elsewhere.
    std::error_code error;
    // A missing folder can also show up in the error code. That case is let through and ends as an
    // empty list, while other errors throw so that an unreadable folder is not taken for an empty
    // one.
    const auto folder = std::filesystem::symlink_status(pendingSavedVersionDirectoryURL_, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw std::filesystem::filesystem_error("status", pendingSavedVersionDirectoryURL_, error);
    if (!std::filesystem::is_directory(folder)) return entries;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(pendingSavedVersionDirectoryURL_)) {
        const std::filesystem::path& path = entry.path();
        if (isHidden(path) || path.extension() != ".json") continue;
        // Only a file of the folder's own is a version kept here: what else other hands put
        // among them (a link, a FIFO, a folder) is not ours to send, and hides no other.
        std::error_code unknown;
        if (entry.symlink_status(unknown).type() != std::filesystem::file_type::regular) continue;
        files.push_back(path);
    }
    // Directory order is unspecified. Sorting by file name makes the order repeatable, but it
    // follows version ids, not creation times.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    entries.reserve(files.size());
    for (auto& path : files) {
        // One file that cannot be read or decoded fails the whole listing, and with it the flush
        // or removal that asked for it.
        std::string bytes = readFile(path, kMaximumStoredFileBytes, FinalLink::refuse);
        SavedVersionPayload payload = SavedVersionPayload::fromJson(parseJson(bytes));
        if (path.stem().string() != payload.versionId) throw PipelineClientError::invalidResponse();
        entries.push_back({std::move(path), std::move(payload), std::move(bytes)});
    }
    return entries;
}

void PipelineClient::removePendingSavedVersions(const Uuid& dictationId) {
    std::lock_guard lock(savedFilesMutex_);
    removePendingSavedVersionsLocked(dictationId);
}

void PipelineClient::removePendingSavedVersionsLocked(const Uuid& dictationId) {
    const std::string dictation = dictationId.lowerString();
    // The full list is built before the first delete, so an undecodable file throws while the
    // folder is still untouched.
    for (const auto& entry : pendingSavedVersionsLocked())
        if (entry.payload.dictationId == dictation) std::filesystem::remove(entry.url);
}

// Returns false when nothing was waiting and true when every listed version was sent. The first
// failure throws and stops the loop: if the second of three fails, the first is already gone from
// the folder, and the second and third remain for the next flush.
bool PipelineClient::flushPendingSavedVersions() {
    std::vector<PendingSavedVersion> entries = pendingSavedVersions();
    if (entries.empty()) return false;
    for (const auto& entry : entries) {
        std::optional<Uuid> dictationId = Uuid::parse(entry.payload.dictationId);
        std::optional<Uuid> versionId = Uuid::parse(entry.payload.versionId);
        if (!dictationId || !versionId) throw PipelineClientError::invalidResponse();
        uploadSavedVersion(entry.bytes, *dictationId, *versionId);
        // The lock is taken only after the upload, so a slow request does not hold up other users
        // of the folder. A file removed in the meantime is no error, since remove then just
        // returns false.
        std::lock_guard lock(savedFilesMutex_);
        std::filesystem::remove(entry.url);
    }
    return true;
}

// A new version of a Saved item.

PipelineHistoryItem PipelineClient::saveTextVersion(const PipelineHistoryItem& item, const std::string& text,
                                                    OutboxTextVersionKind kind,
                                                    const PipelineVersionProvenance& provenance,
                                                    const CancellationToken& cancellation) {
    const std::string trimmed = trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) throw PipelineClientError::invalidResponse();
    // A more literal version is checked against the raw transcript, not against the cleaned text
    // or an earlier version.
    if (kind == OutboxTextVersionKind::moreLiteral && !isFaithfulTransformation(item.raw, trimmed))
        throw PipelineClientError::invalidResponse();
    const Uuid account = requireSavedAccount();
    ContentCipher::Sealed sealed = identity_->encrypt(trimmed, account);
    // The cache entry made below has no key identifier of its own, so the new version must be
    // sealed with the key the item already names.
    if (sealed.keyIdentifier != item.encryptionKeyId) throw PipelineClientError::encryptionUnavailable();

    const Uuid versionId = Uuid::random();
    const int64_t createdAtMs = epochMilliseconds(clock_.now());
    PipelineHistoryTextVersion decrypted{versionId, kind, createdAtMs, trimmed, provenance};
    // The sealed fields are copied, not moved, because the cache entry below needs the same
    // ciphertext.
    SavedVersionPayload payload{item.id.lowerString(), versionId.lowerString(), kind,      createdAtMs,
                                sealed.ciphertext,     sealed.keyIdentifier,    provenance};
    const std::string bytes = encodeBody(payload.toJson());

    std::filesystem::path pendingURL;
    {
        // Both writes happen under one lock, so a flush cannot list the file before the cache
        // knows the version. If the cache write fails, the file is taken back and the error passed
        // on; otherwise a version reported as failed would still be uploaded later.
        std::lock_guard lock(savedFilesMutex_);
        pendingURL = storePendingSavedVersionLocked(bytes, versionId);
        try {
            appendVersionToHistoryCacheLocked(item.id, {versionId, kind, createdAtMs, sealed.ciphertext, provenance});
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove(pendingURL, ignored);
            throw;
        }
    }

    // From here the version is stored, so no upload failure, cancellation included, fails the
    // save.
    try {
        uploadSavedVersion(bytes, item.id, versionId, cancellation);
        std::lock_guard lock(savedFilesMutex_);
        std::error_code ignored;
        std::filesystem::remove(pendingURL, ignored);
    } catch (...) {
        // Left pending: a later flush sends the stored bytes.
    }

    PipelineHistoryItem updated = item;
    updated.versions.push_back(std::move(decrypted));
    std::error_code ignored;
    // The file on disk decides, not the outcome of the upload above: another flush may have sent
    // and removed it by now, and a delete that failed leaves it pending although it was delivered.
    const bool stillPending = [&] {
        std::lock_guard lock(savedFilesMutex_);
        return std::filesystem::exists(pendingURL, ignored);
    }();
    if (stillPending)
        updated.pendingVersionIDs.insert(versionId);
    else
        updated.pendingVersionIDs.erase(versionId);
    return updated;
}

}  // namespace orvane
