/*
 * Keeps an in-memory store of encrypted dictation items per account and serves commits, added
 * versions, paged history, paged export and deletion. Handlers turn the bearer token into an
 * account, check the request, then work on the shared State under its mutex. A commit creates an
 * item, later versions attach to it, and deletion replaces it with a tombstone that blocks the
 * same id from returning. Requests that break the protocol go through refuse(), which also records
 * a violation on the test service. Ciphertexts are checked for shape only and are never opened.
 */
#include "support/service/SavedEndpoints.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "common/Base64.h"
#include "common/Date.h"
#include "common/Uuid.h"

namespace orvane::testing {

namespace {

// The round trip through lowerString() rejects ids that parse but contain upper-case letters, so
// one id cannot be stored under two spellings.
bool isLowerUuid(const Json& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    return text.size() == 36 && Uuid::parse(text) && Uuid::parse(text)->lowerString() == text;
}

// Accepts exactly 16 lower-case hexadecimal digits.
bool isKeyIdentifier(const Json& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != 16) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A sealed box: nonce (12 bytes) and tag (16 bytes) at least, in standard base64.
bool isSealedBox(const Json& value) {
    if (!value.is_string()) return false;
    auto box = base64Decode(value.get_ref<const std::string&>());
    // 12 + 16 = 28, so a box around an empty text still passes; 27 decoded bytes do not.
    return box && box->size() >= 28;
}

// Judges the JSON type, not the value: 5 passes, 5.0 is a floating-point number and fails.
bool isWhole(const Json& value) { return value.is_number_integer(); }

bool isStage(const Json& value) {
    return value.is_object() && value.contains("executionLocation") && value["executionLocation"].is_string() &&
           value.contains("modelSnapshots") && value["modelSnapshots"].is_array() && value.contains("timing") &&
           value["timing"].is_object();
}

// promptVersion must be present but may be null; exportPage() leaves it out in that case.
bool isProvenance(const Json& value) {
    return value.is_object() && value.contains("provider") && value["provider"].is_string() && value.contains("model") &&
           value["model"].is_string() && value.contains("policyVersion") && value["policyVersion"].is_string() &&
           value.contains("promptVersion") && (value["promptVersion"].is_null() || value["promptVersion"].is_string());
}

// Kinds a client may add. "raw" and "clean" are missing here because exportPage() derives those
// two from the commit itself.
const std::set<std::string> kKinds{"correction", "moreLiteral", "reduced"};
const std::set<std::string> kFallbacks{"none", "moreLiteral", "raw"};

}  // namespace

// Held by shared pointer and captured by each route handler, so it lives on while a route still
// refers to it. The service and clock are plain pointers and must outlive the handlers' use of
// them.
struct TestSavedService::State {
    TestService* service;
    const Clock* clock;
    AccountForToken accountForToken;

    // Guards the fields below. find(), issueCursor() and offset() do not lock, so their callers
    // must already hold it.
    mutable std::mutex mutex;
    size_t historyPageSize = 50;
    size_t exportPageSize = 50;
    bool repeatCursors = false;
    // Counts well-formed commits, including identical repeats and those answered with 409 or 410.
    size_t commitsReceived = 0;
    // Items stay in commit order, which is also the page order. Tombstones map a deleted id to its
    // deletion time in milliseconds.
    struct Account {
        std::vector<StoredItem> items;
        std::map<std::string, int64_t> tombstones;
    };
    std::map<std::string, Account> accounts;
    // Cursor text -> (account, offset); a cursor is valid only for its account.
    std::map<std::string, std::pair<std::string, size_t>> cursors;

    // For answers that mean the client misbehaved. Missing sessions, unknown items and deleted
    // items use ServiceResponse::error directly and leave no violation. It takes no lock, so it
    // can be called with or without the mutex held.
    ServiceResponse refuse(const ServiceRequest& request, int status, const std::string& code, const std::string& text) {
        service->recordViolation(request.method + " " + request.path + ": " + text);
        return ServiceResponse::error(status, code, text);
    }

    std::optional<std::string> account(const ServiceRequest& request) {
        auto token = request.bearerToken();
        if (!token) return std::nullopt;
        return accountForToken(*token);
    }

    // The pointer refers into the items vector, so it is valid only until an item is added or
    // erased, and only under the mutex.
    static StoredItem* find(Account& account, const std::string& id) {
        for (auto& item : account.items)
            if (item.id == id) return &item;
        return nullptr;
    }

    std::string issueCursor(const std::string& account, size_t offset, const char* kind) {
        // Characters that only survive a query when encoded.
        std::string cursor = std::string(kind) + " " + std::to_string(offset) + "/&=?+%";
        cursors[cursor] = {account, offset};
        return cursor;
    }

    // The offset a request's cursor stands for; nullopt: refused.
    std::optional<size_t> offset(const ServiceRequest& request, const std::string& account) {
        auto it = request.query.find("cursor");
        // No cursor means the first page: this is an offset of 0, not the empty optional that
        // stands for a refusal.
        if (it == request.query.end()) return 0;
        auto cursor = cursors.find(it->second);
        if (cursor == cursors.end() || cursor->second.first != account) return std::nullopt;
        return cursor->second.second;
    }

    // Stores a new item, or accepts a repeat of one already stored. A client may therefore resend
    // a commit whose answer it lost, as long as the body is the same byte for byte.
    ServiceResponse commit(const ServiceRequest& request) {
        auto owner = account(request);
        if (!owner) return ServiceResponse::error(401, "unauthorized", "No Saved session");
        // Must not be const: looking up a missing field then yields null, which the checks below
        // reject. The object test comes first because a string key on an array or a number throws.
        Json body = request.json();
        if (!body.is_object() || !isLowerUuid(body["dictationId"]) || !isWhole(body["createdAtMs"]) ||
            !isSealedBox(body["rawCiphertext"]) || !isSealedBox(body["cleanedCiphertext"]) ||
            !isKeyIdentifier(body["encryptionKeyId"]) || !isStage(body["transcriptionProvenance"]) ||
            !isStage(body["cleanupProvenance"]) || !body["cleanupFallback"].is_string() ||
            !kFallbacks.contains(body["cleanupFallback"].get<std::string>()))
            return refuse(request, 400, "invalid_request", "not a complete commit with sealed texts");
        std::lock_guard lock(mutex);
        Account& stored = accounts[*owner];
        const std::string id = body["dictationId"];
        ++commitsReceived;
        // Tested before the lookup, since a deleted item is no longer in the list and would
        // otherwise be created anew.
        if (stored.tombstones.contains(id)) return ServiceResponse::error(410, "deleted", "The item was deleted");
        if (StoredItem* existing = find(stored, id)) {
            // Compares the raw bytes, so the same fields in another order count as a different
            // commit.
            if (existing->commitBody == request.body) return ServiceResponse::success(OrderedJson::object());
            return refuse(request, 409, "conflict", "a second, different commit of " + id);
        }
        StoredItem item;
        item.id = id;
        item.createdAtMs = body["createdAtMs"];
        // A made-up delivery time one second after creation: 5000 becomes 6000.
        item.deliveredAtMs = item.createdAtMs + 1000;
        item.rawCiphertext = body["rawCiphertext"];
        item.cleanedCiphertext = body["cleanedCiphertext"];
        item.encryptionKeyId = body["encryptionKeyId"];
        // Parsed again from the request text into the ordered type, from which the pages copy the
        // provenance and fallback fields.
        item.commit = OrderedJson::parse(request.body);
        item.commitBody = request.body;
        // Chosen once here and kept, so repeated exports show the same ids for the raw and clean
        // texts.
        item.rawVersionId = Uuid::random().lowerString();
        item.cleanVersionId = Uuid::random().lowerString();
        stored.items.push_back(std::move(item));
        return ServiceResponse::success(OrderedJson::object());
    }

    // Adds a version to an existing item. Like commit(), it accepts an identical repeat without
    // storing it twice and refuses a different body under the same version id. A deleted item
    // gives 404 here, not 410.
    ServiceResponse version(const ServiceRequest& request) {
        auto owner = account(request);
        if (!owner) return ServiceResponse::error(401, "unauthorized", "No Saved session");
        Json body = request.json();
        if (!body.is_object() || !isLowerUuid(body["dictationId"]) || !isLowerUuid(body["versionId"]) ||
            !body["kind"].is_string() || !kKinds.contains(body["kind"].get<std::string>()) ||
            !isWhole(body["createdAtMs"]) || !isSealedBox(body["ciphertext"]) || !isKeyIdentifier(body["encryptionKeyId"]) ||
            !isProvenance(body["provenance"]))
            return refuse(request, 400, "invalid_request", "not a complete version with a sealed text");
        std::lock_guard lock(mutex);
        StoredItem* item = find(accounts[*owner], body["dictationId"]);
        if (!item) return ServiceResponse::error(404, "not_found", "No such item");
        // An item and its versions share one key, because the pages state encryptionKeyId once per
        // item.
        if (item->encryptionKeyId != body["encryptionKeyId"])
            return refuse(request, 409, "key_mismatch", "a version under another key than its item");
        const std::string versionId = body["versionId"];
        for (const auto& existing : item->versions) {
            if (existing.id != versionId) continue;
            if (existing.body == request.body) return ServiceResponse::success(OrderedJson::object());
            return refuse(request, 409, "conflict", "a second, different version " + versionId);
        }
        item->versions.push_back({versionId, body["kind"], body["createdAtMs"], body["ciphertext"],
                                  OrderedJson::parse(body["provenance"].dump()), request.body});
        return ServiceResponse::success(OrderedJson::object());
    }

    // Returns one page of items with their added versions. With 120 items and a page size of 50,
    // the pages cover offsets 0 to 49, 50 to 99 and 100 to 119, and the third has no nextCursor.
    ServiceResponse history(const ServiceRequest& request) {
        auto owner = account(request);
        if (!owner) return ServiceResponse::error(401, "unauthorized", "No Saved session");
        std::lock_guard lock(mutex);
        Account& stored = accounts[*owner];
        auto start = offset(request, *owner);
        if (!start) return refuse(request, 400, "invalid_cursor", "a cursor the service did not hand out");
        OrderedJson items = OrderedJson::array();
        // Deletions can leave a cursor's offset beyond the list. The loop then does not run and
        // the page counts as the last one.
        const size_t end = std::min(stored.items.size(), *start + historyPageSize);
        for (size_t i = *start; i < end; ++i) {
            const StoredItem& item = stored.items[i];
            OrderedJson record;
            record["id"] = item.id;
            record["createdAtMs"] = item.createdAtMs;
            record["deliveredAtMs"] = item.deliveredAtMs;
            record["rawCiphertext"] = item.rawCiphertext;
            record["cleanedCiphertext"] = item.cleanedCiphertext;
            record["encryptionKeyId"] = item.encryptionKeyId;
            // The item is const here, so these lookups need the fields to exist; commit() has
            // checked all three before storing.
            record["transcriptionProvenance"] = item.commit["transcriptionProvenance"];
            record["cleanupProvenance"] = item.commit["cleanupProvenance"];
            record["cleanupFallback"] = item.commit["cleanupFallback"];
            record["versions"] = OrderedJson::array();
            for (const auto& version : item.versions)
                record["versions"].push_back({{"id", version.id},
                                              {"kind", version.kind},
                                              {"createdAtMs", version.createdAtMs},
                                              {"ciphertext", version.ciphertext},
                                              {"provenance", version.provenance}});
            items.push_back(std::move(record));
        }
        OrderedJson page;
        page["items"] = std::move(items);
        page["tombstones"] = OrderedJson::array();
        // The complete tombstone list comes with the last page; earlier pages carry an empty
        // array.
        const bool last = end >= stored.items.size();
        if (last)
            for (const auto& [id, deletedAtMs] : stored.tombstones)
                page["tombstones"].push_back({{"dictationId", id}, {"deletedAtMs", deletedAtMs}});
        // With repeatCursors on, even the last page points back to offset 0 with the same cursor
        // text, so a client that simply follows cursors never finishes.
        if (repeatCursors)
            page["nextCursor"] = issueCursor(*owner, 0, "history");
        else if (!last)
            page["nextCursor"] = issueCursor(*owner, end, "history");
        return ServiceResponse::success(std::move(page));
    }

    // Pages like history(), but lists the raw and clean texts as versions of their own and returns
    // no tombstones. Parent ids form a tree: the clean text points to the raw one, and each added
    // version points to the clean one.
    ServiceResponse exportPage(const ServiceRequest& request) {
        auto owner = account(request);
        if (!owner) return ServiceResponse::error(401, "unauthorized", "No Saved session");
        std::lock_guard lock(mutex);
        Account& stored = accounts[*owner];
        auto start = offset(request, *owner);
        if (!start) return refuse(request, 400, "invalid_cursor", "a cursor the service did not hand out");
        OrderedJson items = OrderedJson::array();
        const size_t end = std::min(stored.items.size(), *start + exportPageSize);
        for (size_t i = *start; i < end; ++i) {
            const StoredItem& item = stored.items[i];
            OrderedJson versions = OrderedJson::array();
            versions.push_back({{"id", item.rawVersionId}, {"kind", "raw"}, {"createdAtMs", item.createdAtMs},
                                {"ciphertext", item.rawCiphertext}});
            versions.push_back({{"id", item.cleanVersionId}, {"kind", "clean"}, {"createdAtMs", item.createdAtMs},
                                {"ciphertext", item.cleanedCiphertext}, {"parentVersionId", item.rawVersionId}});
            for (const auto& version : item.versions) {
                // Provenance is flattened into the record here, while history() passes it on as
                // one object.
                OrderedJson record{{"id", version.id}, {"kind", version.kind}, {"createdAtMs", version.createdAtMs},
                                   {"ciphertext", version.ciphertext}, {"provider", version.provenance["provider"]},
                                   {"model", version.provenance["model"]}, {"policyVersion", version.provenance["policyVersion"]},
                                   {"parentVersionId", item.cleanVersionId}};
                if (version.provenance["promptVersion"].is_string()) record["promptVersion"] = version.provenance["promptVersion"];
                versions.push_back(std::move(record));
            }
            items.push_back({{"id", item.id}, {"createdAtMs", item.createdAtMs}, {"deliveredAtMs", item.deliveredAtMs},
                             {"encryptionKeyId", item.encryptionKeyId},
                             {"transcriptionProvenance", item.commit["transcriptionProvenance"]},
                             {"cleanupProvenance", item.commit["cleanupProvenance"]},
                             {"cleanupFallback", item.commit["cleanupFallback"]}, {"versions", std::move(versions)}});
        }
        OrderedJson page;
        page["items"] = std::move(items);
        if (repeatCursors)
            page["nextCursor"] = issueCursor(*owner, 0, "export");
        else if (end < stored.items.size())
            page["nextCursor"] = issueCursor(*owner, end, "export");
        return ServiceResponse::success(std::move(page));
    }

    // Erases the item together with its versions and notes the time from the supplied clock. A
    // second deletion of the same id finds nothing and gets 404.
    ServiceResponse remove(const ServiceRequest& request) {
        auto owner = account(request);
        if (!owner) return ServiceResponse::error(401, "unauthorized", "No Saved session");
        const std::string id = request.path.substr(std::string(kItemPathPrefix).size());
        // Wrapped in Json so that the path is held to the same id rule as the request bodies.
        if (!isLowerUuid(Json(id))) return refuse(request, 400, "invalid_request", "an item path that is not a lower-case id");
        std::lock_guard lock(mutex);
        Account& stored = accounts[*owner];
        auto it = std::find_if(stored.items.begin(), stored.items.end(), [&](const auto& item) { return item.id == id; });
        if (it == stored.items.end()) return ServiceResponse::error(404, "not_found", "No such item");
        stored.items.erase(it);
        stored.tombstones[id] = epochMilliseconds(clock->now());
        return ServiceResponse::noContent();
    }
};

TestSavedService::TestSavedService(TestService& service, const Clock& clock, AccountForToken accountForToken)
    : state_(std::make_shared<State>()) {
    state_->service = &service;
    state_->clock = &clock;
    state_->accountForToken = std::move(accountForToken);
    auto state = state_;
    service.route("POST", kCommitPath, [state](const ServiceRequest& r) { return state->commit(r); });
    service.route("POST", kVersionPath, [state](const ServiceRequest& r) { return state->version(r); });
    // GET and DELETE requests carry no body here, so no content type is demanded of them.
    RouteChecks noBody;
    noBody.contentType = std::nullopt;
    service.route("GET", kHistoryPath, [state](const ServiceRequest& r) { return state->history(r); }, noBody);
    service.route("GET", kExportPath, [state](const ServiceRequest& r) { return state->exportPage(r); }, noBody);
    service.routePrefix("DELETE", kItemPathPrefix, [state](const ServiceRequest& r) { return state->remove(r); }, noBody);
}

// Applies from the next request on. Cursors already handed out stay usable, because they stand for
// item offsets and not page numbers.
void TestSavedService::setHistoryPageSize(size_t items) {
    std::lock_guard lock(state_->mutex);
    state_->historyPageSize = items;
}

void TestSavedService::setExportPageSize(size_t items) {
    std::lock_guard lock(state_->mutex);
    state_->exportPageSize = items;
}

void TestSavedService::repeatCursors(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->repeatCursors = on;
}

// Returns copies, so a test can examine them while requests continue. An unknown account gives an
// empty list and is not created.
std::vector<TestSavedService::StoredItem> TestSavedService::items(const std::string& account) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->accounts.find(account);
    return it == state_->accounts.end() ? std::vector<StoredItem>{} : it->second.items;
}

// Ordered by id, as in the map, not by time of deletion.
std::vector<std::pair<std::string, int64_t>> TestSavedService::tombstones(const std::string& account) const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::pair<std::string, int64_t>> result;
    if (auto it = state_->accounts.find(account); it != state_->accounts.end())
        for (const auto& entry : it->second.tombstones) result.push_back(entry);
    return result;
}

size_t TestSavedService::commitsReceived() const {
    std::lock_guard lock(state_->mutex);
    return state_->commitsReceived;
}

// Searches the accepted request bodies of all accounts as they arrived, so fields that no page
// returns are covered as well. Deleted items and refused requests are not searched.
bool TestSavedService::stores(std::string_view text) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& [account, stored] : state_->accounts)
        for (const auto& item : stored.items) {
            if (item.commitBody.find(text) != std::string::npos) return true;
            for (const auto& version : item.versions)
                if (version.body.find(text) != std::string::npos) return true;
        }
    return false;
}

}  // namespace orvane::testing
