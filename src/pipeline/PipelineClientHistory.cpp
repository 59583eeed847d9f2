// Saved: the history pages, their merge with the local copy, its decryption, and the local
// copy's own changes.
#include <algorithm>
#include <exception>
#include <system_error>

#include "common/ApiVersion.h"
#include "common/AtomicFile.h"
#include "pipeline/PipelineClient.h"
#include "pipeline/PipelineClientDetail.h"
#include "pipeline/PipelineIdentityErrorMapping.h"
#include "pipeline/SavedHistoryMerge.h"
#include "platform/http/UrlQuery.h"

namespace orvane {

struct PipelineClient::HistoryFetch {
    HistoryMergeState state;
};

namespace {

// A key identifier from the service names a keychain item only in the cipher's own form
// (16 lower-case hexadecimal digits).
void requireKeyIdentifier(std::string_view identifier) {
    if (identifier.size() != 16) throw ContentCipherError::keyUnavailable();
    for (char c : identifier)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) throw ContentCipherError::keyUnavailable();
}

}  // namespace

// MARK: Pages

HttpResponse PipelineClient::sendSavedPage(std::string_view path, const std::optional<std::string>& cursor) {
    std::string url = endpointURL(path);
    if (cursor) url = appendingQueryItem(url, "cursor", *cursor);
    std::string token = withMappedIdentityErrors([&] { return identity_->savedServiceToken({}); });
    HttpRequest request = authenticatedRequest(std::move(url), "GET", std::nullopt, token);
    HttpResponse response = session_->send(request);
    validateResponse(response);
    return response;
}

PipelineClient::HistoryFetch PipelineClient::fetchHistoryPages() {
    HistoryFetch fetch;
    std::optional<std::string> cursor;
    do {
        HttpResponse response = sendSavedPage("v1/history", cursor);
        PipelineHistoryResponse page;
        try {
            page = PipelineHistoryResponse::decode(response.body);
        } catch (const JsonDecodeError&) {
            throw PipelineClientError::invalidResponse();
        }
        cursor = mergeHistoryPage(page, fetch.state);
    } while (cursor);
    return fetch;
}

PipelineHistoryResponse PipelineClient::mergeWithCacheLocked(const HistoryFetch& fetch) {
    std::optional<PipelineHistoryResponse> cached;
    try {
        if (auto bytes = readFileIfExists(historyCacheURL_)) cached = PipelineHistoryResponse::decode(*bytes);
    } catch (const std::exception&) {
        // An unreadable or damaged copy counts as none; the refresh rebuilds it.
    }
    std::vector<EncryptedHistoryItem> items;
    items.reserve(fetch.state.itemsByID.size());
    for (const auto& [id, item] : fetch.state.itemsByID) items.push_back(item);
    std::vector<EncryptedHistoryTombstone> tombstones;
    tombstones.reserve(fetch.state.tombstonesByID.size());
    for (const auto& [id, tombstone] : fetch.state.tombstonesByID) tombstones.push_back(tombstone);
    return mergeHistoryWithCache(cached, std::move(items), std::move(tombstones));
}

PipelineHistoryResponse PipelineClient::fetchEncryptedHistory() {
    HistoryFetch fetch = fetchHistoryPages();
    std::lock_guard lock(savedFilesMutex_);
    return mergeWithCacheLocked(fetch);
}

// MARK: Decryption

DecryptedHistory PipelineClient::decryptHistory(std::string_view data, bool fromCache) {
    std::lock_guard lock(savedFilesMutex_);
    return decryptHistoryLocked(data, fromCache);
}

DecryptedHistory PipelineClient::decryptHistoryLocked(std::string_view data, bool fromCache) {
    try {
        PipelineHistoryResponse response = PipelineHistoryResponse::decode(data);
        std::set<Uuid> pending;
        for (const auto& entry : pendingSavedVersionsLocked())
            if (auto id = Uuid::parse(entry.payload.versionId)) pending.insert(*id);

        DecryptedHistory history;
        history.fromCache = fromCache;
        for (const auto& tombstone : response.tombstones) history.deletedIDs.insert(tombstone.dictationId);
        const Uuid account = requireSavedAccount();

        for (auto& item : response.items) {
            if (history.deletedIDs.contains(item.id)) continue;
            requireKeyIdentifier(item.encryptionKeyId);
            auto open = [&](const std::string& ciphertext) {
                return identity_->decrypt(ciphertext, item.encryptionKeyId, account);
            };
            PipelineHistoryItem decrypted{item.id,
                                          item.createdAtMs,
                                          item.deliveredAtMs,
                                          item.encryptionKeyId,
                                          open(item.rawCiphertext),
                                          open(item.cleanedCiphertext),
                                          std::move(item.transcriptionProvenance),
                                          std::move(item.cleanupProvenance),
                                          item.cleanupFallback,
                                          {},
                                          {}};
            decrypted.versions.reserve(item.versions.size());
            for (auto& version : item.versions) {
                decrypted.versions.push_back(
                    {version.id, version.kind, version.createdAtMs, open(version.ciphertext), std::move(version.provenance)});
                if (pending.contains(version.id)) decrypted.pendingVersionIDs.insert(version.id);
            }
            history.items.push_back(std::move(decrypted));
        }
        return history;
    } catch (const ContentCipherError&) {
        throw PipelineClientError::encryptionUnavailable();
    } catch (const std::exception&) {
        // Undecodable bytes, an unreadable pending folder, no Saved account, a box that fails
        // authentication.
        throw PipelineClientError::invalidResponse();
    }
}

// MARK: Refresh

DecryptedHistory PipelineClient::refreshHistory() {
    std::exception_ptr unreachable;
    try {
        HistoryFetch fetch = fetchHistoryPages();
        // From the read of the local copy to its replacement nothing else changes the Saved files.
        std::lock_guard lock(savedFilesMutex_);
        const std::string bytes = mergeWithCacheLocked(fetch).encode();
        DecryptedHistory history = decryptHistoryLocked(bytes, false);
        writeHistoryCacheLocked(bytes);
        return history;
    } catch (const HttpTransportError&) {
        unreachable = std::current_exception();
    } catch (const PipelineClientError& error) {
        if (error.errorCase() != PipelineClientError::Case::server || !error.retryable()) throw;
        unreachable = std::current_exception();
    }
    std::lock_guard lock(savedFilesMutex_);
    std::optional<std::string> cached;
    try {
        cached = readFileIfExists(historyCacheURL_);
    } catch (const std::exception&) {
    }
    if (!cached) std::rethrow_exception(unreachable);
    return decryptHistoryLocked(*cached, true);
}

// MARK: The local copy

void PipelineClient::writeHistoryCache(std::string_view data) {
    std::lock_guard lock(savedFilesMutex_);
    writeHistoryCacheLocked(data);
}

void PipelineClient::writeHistoryCacheLocked(std::string_view data) {
    createPrivateDirectories(historyCacheURL_.parent_path());
    writeFileAtomically(historyCacheURL_, data);
}

void PipelineClient::appendVersionToHistoryCache(const Uuid& dictationId, const EncryptedHistoryTextVersion& version) {
    std::lock_guard lock(savedFilesMutex_);
    appendVersionToHistoryCacheLocked(dictationId, version);
}

void PipelineClient::appendVersionToHistoryCacheLocked(const Uuid& dictationId,
                                                       const EncryptedHistoryTextVersion& version) {
    PipelineHistoryResponse cache = PipelineHistoryResponse::decode(readFile(historyCacheURL_));
    auto item = std::find_if(cache.items.begin(), cache.items.end(), [&](const auto& i) { return i.id == dictationId; });
    if (item == cache.items.end()) throw PipelineClientError::invalidResponse();
    for (const auto& existing : item->versions) {
        if (existing.id != version.id) continue;
        if (existing == version) return;
        throw PipelineClientError::invalidResponse();
    }
    item->versions.push_back(version);
    cache.nextCursor.reset();
    writeHistoryCacheLocked(cache.encode());
}

void PipelineClient::removeCachedHistoryItems(const std::set<Uuid>& ids) {
    std::lock_guard lock(savedFilesMutex_);
    for (const Uuid& id : ids) removePendingSavedVersionsLocked(id);
    if (!std::filesystem::exists(historyCacheURL_)) return;
    try {
        PipelineHistoryResponse cache = PipelineHistoryResponse::decode(readFile(historyCacheURL_));
        const size_t before = cache.items.size();
        std::erase_if(cache.items, [&](const auto& item) { return ids.contains(item.id); });
        if (cache.items.size() == before) return;
        cache.nextCursor.reset();
        writeHistoryCacheLocked(cache.encode());
    } catch (const std::exception&) {
        // A damaged copy goes; the next refresh rebuilds it from the service.
        std::filesystem::remove(historyCacheURL_);
    }
}

void PipelineClient::deleteSavedItem(const Uuid& itemId) {
    removeCachedHistoryItems({itemId});
    HttpRequest request = savedRequest(endpointURL("v1/history/" + itemId.lowerString()), "DELETE", std::nullopt);
    HttpResponse response = session_->send(request);
    if (response.statusCode == 404) return;
    validateResponse(response);
}

// MARK: Export

std::vector<DecryptedExportItem> PipelineClient::exportSaved() {
    try {
        const Uuid account = withMappedIdentityErrors([&] { return requireSavedAccount(); });
        std::vector<DecryptedExportItem> result;
        std::set<std::string> seenCursors;
        std::optional<std::string> cursor;
        do {
            HttpResponse response = sendSavedPage("v1/export", cursor);
            PipelineExportPage page;
            try {
                page = PipelineExportPage::decode(response.body);
            } catch (const JsonDecodeError&) {
                throw PipelineClientError::invalidResponse();
            }
            for (auto& item : page.items) {
                requireKeyIdentifier(item.encryptionKeyId);
                DecryptedExportItem decrypted{item.id,
                                              item.createdAtMs,
                                              item.deliveredAtMs,
                                              std::move(item.transcriptionProvenance),
                                              std::move(item.cleanupProvenance),
                                              item.cleanupFallback,
                                              {}};
                decrypted.versions.reserve(item.versions.size());
                for (const auto& version : item.versions)
                    decrypted.versions.push_back(DecryptedExportVersion::from(
                        version, identity_->decrypt(version.ciphertext, item.encryptionKeyId, account)));
                result.push_back(std::move(decrypted));
            }
            // A cursor that comes back would page for ever.
            if (page.nextCursor && !seenCursors.insert(*page.nextCursor).second)
                throw PipelineClientError::invalidResponse();
            cursor = std::move(page.nextCursor);
        } while (cursor);
        return result;
    } catch (const ContentCipherError&) {
        throw PipelineClientError::encryptionUnavailable();
    }
}

}  // namespace orvane
