// Saved: the history pages, their merge with the local copy, its decryption, and the local
// copy's own changes.
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <unordered_set>
#include <system_error>

#include "common/ApiVersion.h"
#include "common/AtomicFile.h"
#include "common/OpenedFileStream.h"
#include "pipeline/PipelineClient.h"
#include "pipeline/PipelineClientDetail.h"
#include "pipeline/PipelineIdentityErrorMapping.h"
#include "pipeline/SavedHistoryMerge.h"
#include "platform/http/UrlQuery.h"

namespace orvane {

struct PipelineClient::HistoryFetch {
    HistoryMergeState state;
};

// The new local copy, written item by item beside the old one while the history is decrypted,
// in exactly the bytes of the encoded merged history. It replaces the old copy only at
// commit(); the first failure of a step is kept and thrown there, after the decryption.
class PipelineClient::HistoryCacheCopy {
public:
    explicit HistoryCacheCopy(const std::filesystem::path& path) {
        attempt([&] {
            createPrivateDirectories(path.parent_path());
            writer_.emplace(path);
            writer_->append(R"({"items":[)");
        });
    }

    void item(const EncryptedHistoryItem& item) {
        attempt([&] {
            encoded_.clear();
            if (!firstItem_) encoded_ += ',';
            item.encode(encoded_);
            writer_->append(encoded_);
        });
        firstItem_ = false;
    }

    void tombstones(const std::vector<EncryptedHistoryTombstone>& tombstones) {
        attempt([&] {
            writer_->append(R"(],"tombstones":[)");
            for (size_t i = 0; i < tombstones.size(); ++i) {
                if (i > 0) writer_->append(",");
                writer_->append(toCompactJson(tombstones[i].toJson()));
            }
            writer_->append("]}");
        });
    }

    void commit() {
        if (failure_) std::rethrow_exception(failure_);
        writer_->commit();
    }

private:
    template <class Step>
    void attempt(Step step) {
        if (failure_) return;
        try {
            step();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    std::optional<AtomicFileWriter> writer_;
    std::exception_ptr failure_;
    std::string encoded_;  // one item at a time
    bool firstItem_ = true;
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

// Pages.

HttpResponse PipelineClient::sendSavedPage(std::string_view path, const std::optional<std::string>& cursor,
                                           bool versionReadByCaller) {
    std::string url = endpointURL(path);
    if (cursor) url = appendingQueryItem(url, "cursor", *cursor);
    std::string token = withMappedIdentityErrors([&] { return identity_->savedServiceToken({}); });
    HttpRequest request = authenticatedRequest(std::move(url), "GET", std::nullopt, token);
    HttpResponse response = session_->send(request);
    // A page is large: its version is read by the caller's decoding, not by a parse of its own.
    const bool answered = response.statusCode >= 200 && response.statusCode <= 299 && response.statusCode != 204;
    if (!(versionReadByCaller && answered)) validateResponse(response);
    return response;
}

PipelineClient::HistoryFetch PipelineClient::fetchHistoryPages() {
    HistoryFetch fetch;
    std::optional<std::string> cursor;
    do {
        HttpResponse response = sendSavedPage("v1/history", cursor, true);
        PipelineHistoryResponse page;
        std::optional<std::string> version;
        try {
            page = PipelineHistoryResponse::decode(response.body, version);
        } catch (const JsonDecodeError&) {
            throw PipelineClientError::invalidResponse();
        }
        if (!version || !isSupportedAPIVersion(*version)) throw PipelineClientError::invalidResponse();
        cursor = mergeHistoryPage(std::move(page), fetch.state);
    } while (cursor);
    return fetch;
}

PipelineHistoryResponse PipelineClient::mergeWithCacheLocked(HistoryFetch fetch) {
    // A cached item equal to its fetched copy is kept as its id alone, so a long history is not
    // held twice while the two are merged.
    std::unordered_set<Uuid> equalToFetched;
    const auto shareFetchedCopy = [&](EncryptedHistoryItem& item) {
        const auto fetched = fetch.state.itemsByID.find(item.id);
        if (fetched == fetch.state.itemsByID.end() || !(fetched->second == item)) return;
        const Uuid id = item.id;
        item.release();
        item.id = id;
        equalToFetched.insert(id);
    };
    // A cached item stored in exactly the bytes its fetched copy encodes to is that copy, found
    // without decoding it: the local copy is mostly such items.
    std::string encoded;
    const auto storedAsFetched = [&](const Uuid& id, std::string_view stored) {
        const auto fetched = fetch.state.itemsByID.find(id);
        if (fetched == fetch.state.itemsByID.end()) return false;
        encoded.clear();
        fetched->second.encode(encoded);
        if (encoded != stored) return false;
        equalToFetched.insert(id);
        return true;
    };
    std::optional<PipelineHistoryResponse> cached;
    try {
        if (auto opened = openFileIfExists(historyCacheURL_, FinalLink::refuse)) {
            OpenedFileStream file(std::move(*opened));
            cached = PipelineHistoryResponse::decodeCompact(file, storedAsFetched, shareFetchedCopy);
            if (!cached) {
                equalToFetched.clear();
                file.clear();
                file.seekg(0);
                cached = PipelineHistoryResponse::decode(file, shareFetchedCopy);
            }
        }
    } catch (const std::exception&) {
        // An unreadable or damaged copy counts as none; the refresh rebuilds it. Anything but a
        // file of its own in its place goes, as a damaged copy does, so the new copy can take
        // its place (a folder with something in it stays, and the new copy fails to replace it).
        equalToFetched.clear();
        struct stat info {};
        std::error_code ignored;
        if (::lstat(historyCacheURL_.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            std::filesystem::remove(historyCacheURL_, ignored);
    }
    std::vector<EncryptedHistoryItem> items;
    items.reserve(fetch.state.itemsByID.size());
    for (auto& [id, item] : fetch.state.itemsByID) items.push_back(std::move(item));
    fetch.state.itemsByID.clear();
    std::vector<EncryptedHistoryTombstone> tombstones;
    tombstones.reserve(fetch.state.tombstonesByID.size());
    for (auto& [id, tombstone] : fetch.state.tombstonesByID) tombstones.push_back(std::move(tombstone));
    return mergeHistoryWithCache(std::move(cached), std::move(items), std::move(tombstones), equalToFetched);
}

PipelineHistoryResponse PipelineClient::fetchEncryptedHistory() {
    HistoryFetch fetch = fetchHistoryPages();
    std::lock_guard lock(savedFilesMutex_);
    return mergeWithCacheLocked(std::move(fetch));
}

// Decryption.

DecryptedHistory PipelineClient::decryptHistory(std::string_view data, bool fromCache) {
    std::lock_guard lock(savedFilesMutex_);
    return decryptHistoryLocked(data, fromCache);
}

DecryptedHistory PipelineClient::decryptHistoryLocked(std::string_view data, bool fromCache) {
    PipelineHistoryResponse response;
    try {
        response = PipelineHistoryResponse::decode(data);
    } catch (const std::exception&) {
        throw PipelineClientError::invalidResponse();
    }
    return decryptHistoryLocked(std::move(response), fromCache, nullptr);
}

DecryptedHistory PipelineClient::decryptHistoryLocked(PipelineHistoryResponse response, bool fromCache,
                                                      HistoryCacheCopy* copy) {
    try {
        std::set<Uuid> pending;
        for (const auto& entry : pendingSavedVersionsLocked())
            if (auto id = Uuid::parse(entry.payload.versionId)) pending.insert(*id);

        DecryptedHistory history;
        history.fromCache = fromCache;
        history.items.reserve(response.items.size());
        for (const auto& tombstone : response.tombstones) history.deletedIDs.insert(tombstone.dictationId);
        const Uuid account = requireSavedAccount();

        for (auto& item : response.items) {
            if (!history.deletedIDs.contains(item.id)) {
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
                                              item.transcriptionProvenance,
                                              item.cleanupProvenance,
                                              item.cleanupFallback,
                                              {},
                                              {}};
                decrypted.versions.reserve(item.versions.size());
                for (const auto& version : item.versions) {
                    decrypted.versions.push_back(
                        {version.id, version.kind, version.createdAtMs, open(version.ciphertext), version.provenance});
                    if (pending.contains(version.id)) decrypted.pendingVersionIDs.insert(version.id);
                }
                history.items.push_back(std::move(decrypted));
            }
            if (copy) copy->item(item);
            item.release();  // its ciphertexts are not needed again
        }
        if (copy) copy->tombstones(response.tombstones);
        return history;
    } catch (const ContentCipherError&) {
        throw PipelineClientError::encryptionUnavailable();
    } catch (const std::exception&) {
        // An unreadable pending folder, no Saved account, a box that fails authentication.
        throw PipelineClientError::invalidResponse();
    }
}

// Refresh.

DecryptedHistory PipelineClient::refreshHistory() {
    std::exception_ptr unreachable;
    try {
        HistoryFetch fetch = fetchHistoryPages();
        // From the read of the local copy to its replacement nothing else changes the Saved files.
        std::lock_guard lock(savedFilesMutex_);
        // The merged history is decrypted and written out item by item, never encoded whole and
        // parsed back; the new copy replaces the old one only once every text has opened.
        PipelineHistoryResponse merged = mergeWithCacheLocked(std::move(fetch));
        HistoryCacheCopy copy(historyCacheURL_);
        DecryptedHistory history = decryptHistoryLocked(std::move(merged), false, &copy);
        copy.commit();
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
        cached = readFileIfExists(historyCacheURL_, kMaximumStoredFileBytes, FinalLink::refuse);
    } catch (const std::exception&) {
    }
    if (!cached) std::rethrow_exception(unreachable);
    return decryptHistoryLocked(*cached, true);
}

// The local copy.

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
    PipelineHistoryResponse cache = PipelineHistoryResponse::decode(readFile(historyCacheURL_, kMaximumStoredFileBytes, FinalLink::refuse));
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
        PipelineHistoryResponse cache = PipelineHistoryResponse::decode(readFile(historyCacheURL_, kMaximumStoredFileBytes, FinalLink::refuse));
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

// Export.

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
