#pragma once
// The Saved endpoints of the test service: commit, version, history pages with tombstones,
// export pages and item deletion. Like the real service it stores only what it receives (the
// texts arrive sealed on the client; it never sees them in the clear), keeps each account's
// items in the order they were committed, and checks what a real service would: a live Saved
// bearer token of the account, complete bodies, lower-case identifiers, sealed boxes that are
// base64 of at least a nonce and a tag, a version under its item's key. A body sent again for
// the same dictation or version is accepted when it is byte for byte the stored one and
// refused (409, a violation) when it differs, so a client can never leave two copies.
//
// Cursors are opaque texts with characters that need encoding in a query; a cursor the
// service did not hand out is refused and recorded as a violation.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Clock.h"
#include "common/Json.h"
#include "support/service/TestService.h"

namespace orvane::testing {

class TestSavedService {
public:
    // The Saved account (lower-case UUID text) of a live bearer token, or none.
    using AccountForToken = std::function<std::optional<std::string>(const std::string& token)>;

    static constexpr const char* kCommitPath = "/v1/saved/commit";
    static constexpr const char* kVersionPath = "/v1/saved/version";
    static constexpr const char* kHistoryPath = "/v1/history";
    static constexpr const char* kExportPath = "/v1/export";
    static constexpr const char* kItemPathPrefix = "/v1/history/";

    struct StoredVersion {
        std::string id;
        std::string kind;
        int64_t createdAtMs = 0;
        std::string ciphertext;
        OrderedJson provenance;
        std::string body;  // as received
    };
    struct StoredItem {
        std::string id;  // lower case
        int64_t createdAtMs = 0;
        int64_t deliveredAtMs = 0;
        std::string rawCiphertext;
        std::string cleanedCiphertext;
        std::string encryptionKeyId;
        OrderedJson commit;      // as received
        std::string commitBody;  // as received
        std::vector<StoredVersion> versions;
        std::string rawVersionId;    // the export's ids of the raw and clean texts
        std::string cleanVersionId;
    };

    TestSavedService(TestService& service, const Clock& clock, AccountForToken accountForToken);

    // --- script ---
    void setHistoryPageSize(size_t items);
    void setExportPageSize(size_t items);
    // On: every history and export page answers the first cursor again (a looping service).
    void repeatCursors(bool on);

    // --- record ---
    // The account's items in service order (commit order).
    std::vector<StoredItem> items(const std::string& account) const;
    // The account's tombstones: dictation id (lower case) and deletion time.
    std::vector<std::pair<std::string, int64_t>> tombstones(const std::string& account) const;
    // Commit bodies accepted, counting a byte-identical repeat once more each time it comes.
    size_t commitsReceived() const;
    // Whether any stored byte contains `text`.
    bool stores(std::string_view text) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orvane::testing
