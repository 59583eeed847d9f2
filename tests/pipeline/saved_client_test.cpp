// The Saved operations of the service client against a scripted session: the pending versions
// folder, commits and versions, the history refresh with its local copy, deletion and export.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/AtomicFile.h"
#include "common/Json.h"
#include "pipeline/PipelineClient.h"
#include "support/common/CaughtError.h"
#include "support/common/FakeClock.h"
#include "support/common/TemporaryDirectory.h"
#include "support/http/FakeHttpSession.h"
#include "support/pipeline/FakePipelineIdentity.h"

using namespace orvane;
using namespace orvane::testing;
namespace fs = std::filesystem;

namespace {

// Versions built by the fixture carry this provenance, since makeSavedVersionPayload refuses a
// version without one (see the commit body test).
const PipelineVersionProvenance kProvenance{"provider", "model", std::nullopt, "policy-1"};
// The trailing slash matters: pathOf cuts exactly this many characters, so handler keys read "GET
// v1/history" with no slash before "v1".
constexpr const char* kBase = "https://api.orvane.test/base/";

// The default body carries the version marker that a history page is refused without, so a bare
// ok() is an acceptable answer to an upload.
HttpResponse ok(std::string body = R"({"apiVersion":"v1"})") { return {200, {}, std::move(body)}; }
// Without a body argument the answer is empty, so an error status then gives the client no error
// envelope to read a code from.
HttpResponse status(int code, std::string body = {}) { return {code, {}, std::move(body)}; }

// Works on a copy, and the marker lands after the record's own fields because OrderedJson keeps
// insertion order. Records encode without it; it belongs to the service's answer and not to the
// stored copy.
std::string withApiVersion(const OrderedJson& record) {
    OrderedJson body = record;
    body["apiVersion"] = "v1";
    return body.dump();
}

// The path of a request below the base URL, and its query.
std::string pathOf(const HttpRequest& request) {
    // Assumes that the URL begins with kBase. For kBase + "v1/history?cursor=x" the rest is
    // "v1/history?cursor=x" and the result "v1/history"; with no '?', find gives npos and substr
    // keeps the whole rest.
    std::string rest = request.url.substr(std::string(kBase).size());
    return rest.substr(0, rest.find('?'));
}
// Returns the query still percent-encoded, so tests can check the encoding itself. No '?' gives
// nullopt, while a bare trailing '?' would give an empty string; the export test relies on telling
// a missing query from "cursor=".
std::optional<std::string> queryOf(const HttpRequest& request) {
    auto at = request.url.find('?');
    if (at == std::string::npos) return std::nullopt;
    return request.url.substr(at + 1);
}

// Runs a real PipelineClient on a temporary directory with a fake identity and a fake session.
// Each request goes to route(), which looks up a handler by method and path. Tests seal records
// with the identity's own cipher, so what the client writes or sends can be decrypted again and
// compared.
class SavedClientTest : public ::testing::Test {
protected:
    // The client already exists when this body runs, as members are initialised first. The account
    // must be enrolled before any helper seals a text, because seal() and keyId() encrypt for it.
    SavedClientTest() {
        account = identity->enrolAccount();
        session->setHandler([this](const HttpRequest& request) { return route(request); });
    }

    // ---- the scripted service ----

    HttpResponse route(const HttpRequest& request) {
        // The handler is copied under the lock and called after the lock is released. A handler
        // may therefore block or register another one, and two client threads can be answered at
        // the same time, which the concurrent refresh test needs.
        std::function<HttpResponse(const HttpRequest&)> handler;
        {
            std::lock_guard lock(mutex);
            auto it = handlers.find(request.method + " " + pathOf(request));
            if (it != handlers.end()) handler = it->second;
        }
        // An unscripted request behaves like a missing network. Tests use this on purpose: leaving
        // out or erasing a handler is how they take the service offline, so a mistyped path also
        // shows up as an offline error.
        if (!handler) throw HttpTransportError(HttpTransportError::Kind::offline, "no network");
        return handler(request);
    }
    // Registering the same method and path again replaces the earlier answer. Whatever a handler
    // captures by reference has to live as long as requests can reach it.
    void on(const std::string& methodAndPath, std::function<HttpResponse(const HttpRequest&)> handler) {
        std::lock_guard lock(mutex);
        handlers[methodAndPath] = std::move(handler);
    }
    // The history answered in pages keyed by the cursor they were asked with ("" = the first).
    void historyPages(std::map<std::string, PipelineHistoryResponse> pages) {
        // The pages are captured by value because the handler outlives this call. Keys are
        // compared with the cursor as it stands in the URL, still percent-encoded; "cursor=" is 7
        // characters. A cursor that has no page makes at() throw, so an unexpected request cannot
        // pass unnoticed.
        on("GET v1/history", [pages](const HttpRequest& request) {
            std::string cursor = queryOf(request).value_or("");
            if (cursor.starts_with("cursor=")) cursor = cursor.substr(7);
            return ok(withApiVersion(pages.at(cursor).toJson()));
        });
    }
    // Gives copies in the order the session recorded them, over the whole test. Attempts that
    // found no network are among them, which is why the account switching test can count one
    // upload while the service is unreachable.
    std::vector<HttpRequest> requestsTo(const std::string& methodAndPath) const {
        std::vector<HttpRequest> matching;
        for (const auto& request : session->requests())
            if (request.method + " " + pathOf(request) == methodAndPath) matching.push_back(request);
        return matching;
    }

    // ---- records ----

    std::string seal(const std::string& text) { return identity->cipher.encrypt(text, account).ciphertext; }
    // Encrypts a throwaway text just to learn the identifier of the account's key. Records name
    // their key by this identifier, and decryption looks the key up by it.
    std::string keyId() { return identity->cipher.encrypt("x", account).keyIdentifier; }

    // The texts are derived from the time, so a decrypted item can be recognised without keeping
    // it: 100 gives "raw 100", "Clean 100." and a delivery time of 110. The id is random, so two
    // items of the same time are still different items.
    EncryptedHistoryItem encryptedItem(int64_t createdAtMs, std::vector<EncryptedHistoryTextVersion> versions = {}) {
        EncryptedHistoryItem item;
        item.id = Uuid::random();
        item.createdAtMs = createdAtMs;
        item.deliveredAtMs = createdAtMs + 10;
        item.rawCiphertext = seal("raw " + std::to_string(createdAtMs));
        item.cleanedCiphertext = seal("Clean " + std::to_string(createdAtMs) + ".");
        item.encryptionKeyId = keyId();
        item.versions = std::move(versions);
        return item;
    }
    EncryptedHistoryTextVersion encryptedVersion(const std::string& text, int64_t createdAtMs) {
        return {Uuid::random(), OutboxTextVersionKind::correction, createdAtMs, seal(text), kProvenance};
    }
    // Ids go in as lower case and the JSON is compact. Keep the returned string when the same body
    // is needed later, as a second call seals the text anew and tests compare stored and sent
    // bodies byte for byte.
    std::string versionPayload(const Uuid& dictation, const Uuid& version) {
        SavedVersionPayload payload{dictation.lowerString(), version.lowerString(), OutboxTextVersionKind::correction, 5,
                                    seal("text"),            keyId(),               kProvenance};
        return toCompactJson(payload.toJson());
    }
    // Writes without any merge, so a test can also plant a copy that a refresh would refuse, such
    // as one holding an item twice.
    void writeCache(const PipelineHistoryResponse& cache) { client.writeHistoryCache(cache.encode()); }
    PipelineHistoryResponse readCache() const { return PipelineHistoryResponse::decode(readFile(client.historyCacheURL())); }
    // Has a side effect that callers depend on: the local copy is replaced by one holding just
    // this item. saveTextVersion refuses an item the local copy lacks, so the item returned here
    // is ready to be saved to.
    PipelineHistoryItem decryptedItem(const EncryptedHistoryItem& item) {
        writeCache({{item}, {}, std::nullopt});
        return client.decryptHistory(readFile(client.historyCacheURL()), false).items.at(0);
    }

    // Declaration order is initialisation order: the client takes the directory, clock, identity
    // and session in its initialiser, so all four must stay above it.
    TemporaryDirectory home;
    FakeClock clock;
    std::shared_ptr<FakePipelineIdentity> identity = std::make_shared<FakePipelineIdentity>();
    std::shared_ptr<FakeHttpSession> session = std::make_shared<FakeHttpSession>();
    // The data directory is named but not created here; the export test expects it to be still
    // absent after a run that stores nothing.
    PipelineClient client{identity, {*parseServiceURL(kBase), "1.2.0", home / "orvane", &clock}, session};
    Uuid account;
    // Guards the handler map, which route() reads from whichever thread the client sends on.
    std::mutex mutex;
    std::map<std::string, std::function<HttpResponse(const HttpRequest&)>> handlers;
};

}  // namespace

// The pending versions folder.

TEST_F(SavedClientTest, PendingFilesAreWrittenOnceAndReadInFileNameOrder) {
    const Uuid dictation = Uuid::random();
    const Uuid first = *Uuid::parse("11111111-0000-4000-8000-000000000000");
    const Uuid second = *Uuid::parse("22222222-0000-4000-8000-000000000000");
    const std::string secondBody = versionPayload(dictation, second);
    const std::string firstBody = versionPayload(dictation, first);

    // The later name is stored first, so the order checked at the end can come from the file names
    // and not from the order of writing.
    fs::path url = client.storePendingSavedVersion(secondBody, second);
    EXPECT_EQ(url, client.pendingSavedVersionDirectoryURL() / "22222222-0000-4000-8000-000000000000.json");
    // Storing the same bytes again succeeds and gives the same path, so a repeated store is
    // harmless. Other bytes under an existing name are refused, and the file keeps its first
    // content.
    EXPECT_EQ(client.storePendingSavedVersion(secondBody, second), url);
    EXPECT_EQ(caught<PipelineClientError>([&] { client.storePendingSavedVersion(firstBody, second); }),
              PipelineClientError::invalidResponse());
    EXPECT_EQ(readFile(url), secondBody);
    // Masking with perms::all drops the special bits, leaving the nine access bits: the file must
    // be readable and writable by its owner and by nobody else.
    EXPECT_EQ(fs::status(url).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    client.storePendingSavedVersion(firstBody, first);
    // Neither file may count as a version: one lacks the .json ending, the other starts with a
    // dot. The hidden one holds broken JSON, so a reader that opened it would throw instead of
    // returning two entries.
    writeFileAtomically(client.pendingSavedVersionDirectoryURL() / "notes.txt", "not a version");
    writeFileAtomically(client.pendingSavedVersionDirectoryURL() / ".hidden.json", "{");

    auto pending = client.pendingSavedVersions();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].payload.versionId, first.lowerString());
    EXPECT_EQ(pending[0].bytes, firstBody);
    EXPECT_EQ(pending[1].payload.versionId, second.lowerString());
}

TEST_F(SavedClientTest, AMisnamedOrDamagedPendingFileFailsEveryReaderOfTheFolder) {
    const Uuid dictation = Uuid::random();
    const Uuid version = Uuid::random();
    // Two kinds of failure are told apart: content that does not decode surfaces as
    // JsonDecodeError, while a sound payload under the wrong file name is the client's own
    // invalidResponse.
    struct Case {
        const char* name;
        std::string fileName;
        std::string content;
        bool decodingError;
    };
    // The upper-case name spells the right version, yet it is refused: the file name must be
    // exactly the lower-case id in the payload plus ".json".
    const Case cases[] = {
        {"named after another version", Uuid::random().lowerString() + ".json", versionPayload(dictation, version), false},
        {"named in upper case", version.upperString() + ".json", versionPayload(dictation, version), false},
        {"not a payload", version.lowerString() + ".json", R"({"dictationId":"x"})", true},
        {"not JSON", version.lowerString() + ".json", "garbage", true},
    };
    for (const auto& c : cases) {
        // The folder is rebuilt for each case, because the previous case's bad file would
        // otherwise make every reader fail for the wrong reason.
        fs::remove_all(client.pendingSavedVersionDirectoryURL());
        createPrivateDirectories(client.pendingSavedVersionDirectoryURL());
        writeFileAtomically(client.pendingSavedVersionDirectoryURL() / c.fileName, c.content);
        // Listing, removing and flushing all have to read the folder before they act, so one bad
        // file stops each of them with the same error.
        const std::function<void()> readers[] = {
            [&] { client.pendingSavedVersions(); },
            [&] { client.removePendingSavedVersions(dictation); },
            [&] { client.flushPendingSavedVersions(); },
        };
        for (const auto& reader : readers) {
            if (c.decodingError)
                EXPECT_THROW(reader(), JsonDecodeError) << c.name;
            else
                EXPECT_EQ(caught<PipelineClientError>(reader), PipelineClientError::invalidResponse()) << c.name;
        }
        // The bad file survives even the removal: a failing reader leaves the folder as it found
        // it, and no unsent version is lost silently.
        EXPECT_TRUE(fs::exists(client.pendingSavedVersionDirectoryURL() / c.fileName)) << c.name;
    }
    EXPECT_TRUE(session->requests().empty());
}

TEST_F(SavedClientTest, AFlushSendsInOrderAndStopsAtTheFirstFailure) {
    // False means that there was nothing to send; a flush that sent something returns true. A
    // missing folder and an empty one count the same and cause no request.
    EXPECT_FALSE(client.flushPendingSavedVersions());  // no folder
    createPrivateDirectories(client.pendingSavedVersionDirectoryURL());
    EXPECT_FALSE(client.flushPendingSavedVersions());  // empty folder
    EXPECT_TRUE(session->requests().empty());

    const Uuid dictation = Uuid::random();
    std::vector<Uuid> versions{*Uuid::parse("10000000-0000-4000-8000-000000000000"),
                               *Uuid::parse("20000000-0000-4000-8000-000000000000"),
                               *Uuid::parse("30000000-0000-4000-8000-000000000000")};
    std::vector<std::string> bodies;
    for (const auto& v : versions) {
        bodies.push_back(versionPayload(dictation, v));
        client.storePendingSavedVersion(bodies.back(), v);
    }
    int uploads = 0;
    // The counter runs across both flushes. Upload 1 is accepted, 2 gets 503, and the second flush
    // makes uploads 3 and 4, both accepted. With three versions that gives four requests, the
    // second body being sent twice.
    on("POST v1/saved/version", [&](const HttpRequest&) { return ++uploads == 2 ? status(503) : ok(); });

    // The 503 has an empty body, so the error has no code, and the status alone marks it as
    // retryable.
    EXPECT_EQ(caught<PipelineClientError>([&] { client.flushPendingSavedVersions(); }),
              PipelineClientError::server(std::nullopt, true));
    auto sent = requestsTo("POST v1/saved/version");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, bodies[0]);
    EXPECT_EQ(sent[1].body, bodies[1]);
    // A file goes once its own upload has succeeded: the first version is gone, while the refused
    // second and the untried third still wait.
    std::vector<std::string> left;
    for (const auto& entry : client.pendingSavedVersions()) left.push_back(entry.payload.versionId);
    EXPECT_EQ(left, (std::vector<std::string>{versions[1].lowerString(), versions[2].lowerString()}));

    // The next flush sends the rest, each stored body byte for byte.
    EXPECT_TRUE(client.flushPendingSavedVersions());
    sent = requestsTo("POST v1/saved/version");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].body, bodies[1]);
    EXPECT_EQ(sent[3].body, bodies[2]);
    EXPECT_TRUE(client.pendingSavedVersions().empty());
}

// Commit and version uploads.

TEST_F(SavedClientTest, UploadsSendOnlyBodiesOfTheNamedDictationAndVersion) {
    const Uuid dictation = Uuid::random();
    const Uuid version = Uuid::random();
    SavedCommitSource source{dictation, clock.now(), OutboxStageMetadata{}, OutboxStageMetadata{}, PipelineCleanupFallback::none};
    const std::string commit = client.makeSavedCommitPayload("raw words", "Clean words.", source);
    const std::string upload = versionPayload(dictation, version);
    // Replaces the 36 characters of the id (32 hex digits and 4 hyphens) in place, so the commit
    // stays valid JSON and differs from the accepted one in letter case alone.
    std::string upperCommit = commit;
    upperCommit.replace(upperCommit.find(dictation.lowerString()), 36, dictation.upperString());

    struct Case {
        const char* name;
        std::function<void()> send;
    };
    // Each body is checked against the ids passed beside it before anything is sent, so a mix-up
    // of dictation and version ends here and the session records no request.
    const Case refused[] = {
        {"commit of another dictation", [&] { client.commitSaved(commit, Uuid::random()); }},
        {"commit naming the dictation in upper case", [&] { client.commitSaved(upperCommit, dictation); }},
        {"commit that is not a commit", [&] { client.commitSaved(upload, dictation); }},
        {"version of another dictation", [&] { client.uploadSavedVersion(upload, Uuid::random(), version); }},
        {"another version", [&] { client.uploadSavedVersion(upload, dictation, Uuid::random()); }},
        {"version that is not JSON", [&] { client.uploadSavedVersion("{", dictation, version); }},
    };
    for (const auto& c : refused)
        EXPECT_EQ(caught<PipelineClientError>(c.send), PipelineClientError::invalidResponse()) << c.name;
    EXPECT_TRUE(session->requests().empty());

    on("POST v1/saved/commit", [](const HttpRequest&) { return ok(); });
    // An empty 204 counts as success for an upload just as a 200 with a body does.
    on("POST v1/saved/version", [](const HttpRequest&) { return status(204); });
    client.commitSaved(commit, dictation);
    client.uploadSavedVersion(upload, dictation, version);
    auto commits = requestsTo("POST v1/saved/commit");
    ASSERT_EQ(commits.size(), 1u);
    // The body goes out exactly as it was handed in. Decoding it for the check must not lead to a
    // new encoding, since pending files are sent by the same route and compared byte for byte.
    EXPECT_EQ(commits[0].body, commit);
    EXPECT_EQ(commits[0].header("Content-Type"), "application/json");
    EXPECT_EQ(commits[0].header("Authorization"), "Bearer saved-token");
    EXPECT_EQ(requestsTo("POST v1/saved/version").at(0).body, upload);
}

TEST_F(SavedClientTest, CommitBodiesCarryTheJobEncryptedUnderOneKey) {
    const Uuid dictation = Uuid::random();
    // The extra 999 microseconds show that the time is cut down to whole milliseconds: the payload
    // must say ...123, where rounding would give ...124.
    const Date created = dateFromEpochMilliseconds(1'700'000'000'123) + std::chrono::microseconds(999);
    OutboxStageMetadata stage{PipelineExecutionLocation::onDevice, {}, {4, 9}};
    SavedCommitSource source{dictation, created, stage, stage, PipelineCleanupFallback::raw};
    auto payload = SavedCommitPayload::fromJson(parseJson(client.makeSavedCommitPayload("raw", "Clean.", source)));
    EXPECT_EQ(payload.dictationId, dictation.lowerString());
    EXPECT_EQ(payload.createdAtMs, 1'700'000'000'123);
    // Both texts open under the single key identifier of the payload, so they must have been
    // encrypted with the same key.
    EXPECT_EQ(identity->cipher.decrypt(payload.rawCiphertext, payload.encryptionKeyId, account), "raw");
    EXPECT_EQ(identity->cipher.decrypt(payload.cleanedCiphertext, payload.encryptionKeyId, account), "Clean.");
    EXPECT_EQ(payload.cleanupProvenance, stage);
    EXPECT_EQ(payload.cleanupFallback, PipelineCleanupFallback::raw);

    // A source may lack its cleanup fallback, but a commit cannot be built from it; the missing
    // value is refused and not replaced by a default.
    SavedCommitSource incomplete = source;
    incomplete.cleanupFallback.reset();
    EXPECT_EQ(caught<PipelineClientError>([&] { client.makeSavedCommitPayload("raw", "Clean.", incomplete); }),
              PipelineClientError::invalidResponse());
    SavedVersionSource version{Uuid::random(), OutboxTextVersionKind::reduced, created, std::nullopt, "Short."};
    EXPECT_EQ(caught<PipelineClientError>([&] { client.makeSavedVersionPayload(dictation, version); }),
              PipelineClientError::invalidResponse());
    version.provenance = kProvenance;
    // The surrounding blanks must survive here: building a payload does not trim the text.
    // Trimming belongs to saveTextVersion, which stores "A corrected text." for a padded input.
    version.text = "  Short.\n";
    auto versionBody = SavedVersionPayload::fromJson(parseJson(client.makeSavedVersionPayload(dictation, version)));
    EXPECT_EQ(versionBody.versionId, version.id.lowerString());
    EXPECT_EQ(identity->cipher.decrypt(versionBody.ciphertext, versionBody.encryptionKeyId, account), "  Short.\n");

    // Without an account the identity error comes through unmapped.
    identity->savedAccount.reset();
    EXPECT_EQ(caught<IdentityClientError>([&] { client.makeSavedCommitPayload("raw", "Clean.", source); }),
              IdentityClientError::savedAccountRequired());
}

// Content key.

TEST_F(SavedClientTest, ActivatingAContentKeyCreatesOneOnlyWhereItMay) {
    // The calls field is the exact sequence expected of the identity, so a key that is created or
    // a marker that is cleared at the wrong moment fails the case even when the end state looks
    // right.
    struct Case {
        const char* name;
        SavedEnrollment::Kind kind;
        bool hasKey;
        bool marker;
        std::optional<PipelineClientError> error;
        std::vector<std::string> calls;
        bool keyAfterwards;
    };
    using K = SavedEnrollment::Kind;
    // A created account goes straight to ensuring its key. An existing one is asked for its key,
    // then for its marker; a missing key is made just when the marker is set. With neither,
    // activation is refused, because a new key could not open what was sealed under the account's
    // earlier one. The marker is cleared last, after the key is there.
    const Case cases[] = {
        {"created", K::created, false, true, std::nullopt, {"ensureContentKey", "clearPendingContentKeyAccount"}, true},
        {"existing with key and marker", K::existing, true, true, std::nullopt,
         {"hasContentKey", "isPendingContentKeyAccount", "clearPendingContentKeyAccount"}, true},
        {"existing with key", K::existing, true, false, std::nullopt, {"hasContentKey", "isPendingContentKeyAccount"}, true},
        {"existing, registered here", K::existing, false, true, std::nullopt,
         {"hasContentKey", "isPendingContentKeyAccount", "ensureContentKey", "clearPendingContentKeyAccount"}, true},
        {"existing, key elsewhere", K::existing, false, false, PipelineClientError::encryptionUnavailable(),
         {"hasContentKey", "isPendingContentKeyAccount"}, false},
    };
    for (const auto& c : cases) {
        // A new identity for each case starts with no keys and an empty call record. Preparing the
        // key on the cipher directly keeps that step out of the recorded calls.
        auto fresh = std::make_shared<FakePipelineIdentity>();
        PipelineClient subject{fresh, {*parseServiceURL(kBase), "1.2.0", home / "orvane"}, session};
        const Uuid accountID = Uuid::random();
        if (c.hasKey) fresh->cipher.ensureKey(accountID);
        if (c.marker) fresh->pendingContentKeyAccount = accountID;
        auto error = caught<PipelineClientError>([&] { subject.activateContentKey({c.kind, accountID}); });
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(fresh->keyCalls(), c.calls) << c.name;
        EXPECT_EQ(fresh->cipher.hasKey(accountID), c.keyAfterwards) << c.name;
    }

    // A keyring failure of the cipher is encryptionUnavailable; an identity failure is unchanged.
    identity->keychain.failNext(InMemoryKeychain::Operation::copyMatching, -25308);
    EXPECT_EQ(caught<PipelineClientError>([&] { client.activateContentKey({K::existing, account}); }),
              PipelineClientError::encryptionUnavailable());
    EXPECT_EQ(caught<IdentityClientError>([&] { client.activateContentKey({K::created, account}); }),
              IdentityClientError::authorizationRejected());
}

TEST_F(SavedClientTest, SwitchingAccountsDropsTheOldLocalDataOnlyOnceTheNewOneIsActive) {
    // Puts both kinds of local data in place, a history copy and a pending version, so that the
    // failed switch can be shown to touch neither.
    writeCache({});
    const Uuid pending = Uuid::random();
    client.storePendingSavedVersion(versionPayload(Uuid::random(), pending), pending);
    identity->enrollment = {SavedEnrollment::Kind::existing, Uuid::random()};  // its key is on no computer
    EXPECT_EQ(caught<PipelineClientError>([&] { client.switchSavedAccount(); }), PipelineClientError::encryptionUnavailable());
    EXPECT_TRUE(fs::exists(client.historyCacheURL()));
    EXPECT_TRUE(fs::exists(client.pendingSavedVersionDirectoryURL()));

    identity->savedAccount = account;  // the identity client puts the old account back after a failed switch
    // With the marker set, the same enrolment can now create its key, so the second switch gets
    // through where the first was refused.
    identity->pendingContentKeyAccount = identity->enrollment.accountID;
    // No upload handler is registered, so the waiting version cannot be sent to the old account
    // and is counted as the one dropped.
    EXPECT_EQ(client.switchSavedAccount(), 1);
    EXPECT_FALSE(fs::exists(client.historyCacheURL()));
    EXPECT_FALSE(fs::exists(client.pendingSavedVersionDirectoryURL()));
    EXPECT_TRUE(identity->cipher.hasKey(identity->enrollment.accountID));
}

// A passkey that leads back to the same account keeps that account's local data. Before another
// account takes over, the old one's unsent versions go to it where they can; the rest are
// counted as they are dropped.
TEST_F(SavedClientTest, SwitchingKeepsTheSameAccountsDataAndCountsWhatAnotherAccountDrops) {
    struct Case {
        const char* name;
        bool sameAccount;
        bool serviceUp;
        int64_t dropped;
        size_t attempts;  // the first failed upload stops the rest
        bool localDataStays;
    };
    // Each case starts with two waiting versions. With the service up both are sent and none is
    // dropped. Unreachable, the first attempt fails and the second is not tried: another account
    // then drops both, while the same account drops none and keeps both files.
    const Case cases[] = {
        {"the same account, service unreachable", true, false, 0, 1, true},
        {"another account, service up", false, true, 0, 2, false},
        {"another account, service unreachable", false, false, 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left another account active. Sealing uses the fixture's
        // account, so it has to be the saved one again before new data is written.
        identity->savedAccount = account;
        writeCache({});
        const Uuid dictation = Uuid::random();
        for (int i = 0; i < 2; ++i) {
            const Uuid version = Uuid::random();
            client.storePendingSavedVersion(versionPayload(dictation, version), version);
        }
        if (c.serviceUp)
            on("POST v1/saved/version", [](const HttpRequest&) { return ok(); });
        else
            handlers.erase("POST v1/saved/version");
        const Uuid next = c.sameAccount ? account : Uuid::random();
        identity->enrollment = {SavedEnrollment::Kind::existing, next};
        // The next account may be a random one without a key; the marker lets activation create
        // it, so the switch itself succeeds in each case.
        identity->pendingContentKeyAccount = next;
        // The session keeps its requests over all cases, so the uploads of this case are found as
        // a difference.
        const size_t uploadsBefore = requestsTo("POST v1/saved/version").size();

        EXPECT_EQ(client.switchSavedAccount(), c.dropped);

        EXPECT_EQ(requestsTo("POST v1/saved/version").size() - uploadsBefore, c.attempts);
        EXPECT_EQ(fs::exists(client.historyCacheURL()), c.localDataStays);
        EXPECT_EQ(client.pendingSavedVersions().size(), c.localDataStays ? 2u : 0u);
        EXPECT_EQ(identity->savedAccountID(), next);
        // The case of the same account leaves its two files behind. Without this the next case
        // would start with four versions and its counts would be wrong.
        fs::remove_all(client.pendingSavedVersionDirectoryURL());
    }
}

// A new version of a Saved item.

TEST_F(SavedClientTest, SavingAVersionKeepsItPendingUntilTheServiceHasIt) {
    struct Case {
        const char* name;
        bool networkUp;
    };
    for (const Case& c : {Case{"network up", true}, Case{"network down", false}}) {
        // Each round starts from a new item and a new local copy, so exactly one version is
        // expected in both rounds.
        EncryptedHistoryItem stored = encryptedItem(100);
        PipelineHistoryItem item = decryptedItem(stored);
        const std::string before = readFile(client.historyCacheURL());
        if (c.networkUp)
            on("POST v1/saved/version", [](const HttpRequest&) { return ok(); });
        else
            handlers.erase("POST v1/saved/version");

        PipelineHistoryItem updated = client.saveTextVersion(item, "  A corrected text.\n", OutboxTextVersionKind::correction, kProvenance);

        ASSERT_EQ(updated.versions.size(), 1u) << c.name;
        const auto& added = updated.versions[0];
        // The text is trimmed before it is sealed, so the returned item, the local copy and the
        // upload hold the same words.
        EXPECT_EQ(added.text, "A corrected text.") << c.name;
        EXPECT_EQ(added.createdAtMs, epochMilliseconds(clock.now())) << c.name;
        // The id is marked as pending exactly when its file still waits: after an accepted upload
        // both are gone, and without a network both remain while the save itself still succeeds.
        EXPECT_EQ(updated.pendingVersionIDs.contains(added.id), !c.networkUp) << c.name;
        const fs::path pendingFile = client.pendingSavedVersionDirectoryURL() / (added.id.lowerString() + ".json");
        EXPECT_EQ(fs::exists(pendingFile), !c.networkUp) << c.name;
        // The local copy holds the encrypted version either way.
        auto cached = readCache().items.at(0).versions;
        ASSERT_EQ(cached.size(), 1u) << c.name;
        EXPECT_EQ(cached[0].id, added.id);
        // Opens the new version with the key id of the item. Versions in the local copy carry no
        // key id of their own, so they must be sealed under the item's key.
        EXPECT_EQ(identity->cipher.decrypt(cached[0].ciphertext, stored.encryptionKeyId, account), "A corrected text.");
        EXPECT_NE(readFile(client.historyCacheURL()), before);
        // A later flush sends what waits.
        if (!c.networkUp) {
            on("POST v1/saved/version", [](const HttpRequest&) { return ok(); });
            EXPECT_TRUE(client.flushPendingSavedVersions());
            EXPECT_FALSE(fs::exists(pendingFile));
        }
    }
}

TEST_F(SavedClientTest, SavingAVersionRefusesWhatCannotBeAVersion) {
    EncryptedHistoryItem stored = encryptedItem(100);
    PipelineHistoryItem item = decryptedItem(stored);
    // Changes the decrypted item alone. "Something else." shares no word with this text, which
    // makes it a clear failure as a more literal version.
    item.raw = "we met on tuesday and agreed on the budget";
    const std::string cache = readFile(client.historyCacheURL());
    // The key id is not that of the account's key, so a version sealed now could not be read
    // together with the rest of the item; the save is refused as encryptionUnavailable.
    PipelineHistoryItem otherKey = item;
    otherKey.encryptionKeyId = "fedcba9876543210";
    PipelineHistoryItem notCached = item;
    notCached.id = Uuid::random();
    struct Case {
        const char* name;
        std::function<void()> save;
        PipelineClientError error;
    };
    const Case cases[] = {
        {"blank", [&] { client.saveTextVersion(item, " \n\t ", OutboxTextVersionKind::correction, kProvenance); },
         PipelineClientError::invalidResponse()},
        {"unfaithful more literal", [&] { client.saveTextVersion(item, "Something else.", OutboxTextVersionKind::moreLiteral, kProvenance); },
         PipelineClientError::invalidResponse()},
        {"another key", [&] { client.saveTextVersion(otherKey, "Fine.", OutboxTextVersionKind::correction, kProvenance); },
         PipelineClientError::encryptionUnavailable()},
        {"an item the local copy lacks", [&] { client.saveTextVersion(notCached, "Fine.", OutboxTextVersionKind::reduced, kProvenance); },
         PipelineClientError::invalidResponse()},
    };
    // All refusals come before any effect: the local copy keeps its bytes, no pending file appears
    // and no request is made. A pending file left by a refused save would be uploaded by the next
    // flush.
    for (const auto& c : cases) {
        EXPECT_EQ(caught<PipelineClientError>(c.save), c.error) << c.name;
        EXPECT_EQ(readFile(client.historyCacheURL()), cache) << c.name;
        EXPECT_TRUE(client.pendingSavedVersions().empty()) << c.name;
    }
    EXPECT_TRUE(session->requests().empty());
}

// History refresh.

TEST_F(SavedClientTest, AnEmptyHistoryWritesAnEmptyLocalCopy) {
    historyPages({{"", {}}});
    DecryptedHistory history = client.refreshHistory();
    EXPECT_TRUE(history.items.empty());
    EXPECT_TRUE(history.deletedIDs.empty());
    EXPECT_FALSE(history.fromCache);
    // The stored form is fixed to the byte: compact, items before tombstones, with neither the
    // service's apiVersion nor an empty nextCursor.
    EXPECT_EQ(readFile(client.historyCacheURL()), R"({"items":[],"tombstones":[]})");
    auto request = requestsTo("GET v1/history").at(0);
    EXPECT_EQ(request.url, std::string(kBase) + "v1/history");
    // Compares the complete headers, so an added one fails too; a Content-Type does not belong
    // here, as the request has no body.
    EXPECT_EQ(request.headers, (HttpHeaders{{"X-Orvane-API-Version", "v1"},
                                            {"X-Orvane-Client-Version", "1.2.0"},
                                            {"Authorization", "Bearer saved-token"},
                                            {"Cache-Control", "no-store"}}));
    EXPECT_TRUE(request.body.empty());
}

TEST_F(SavedClientTest, ARefreshMergesPagesWithTheLocalCopyAndDecryptsEveryItem) {
    // The cached edit is from time 30 and the service's from 20, so the expected order of versions
    // differs from the order in which the test creates them.
    EncryptedHistoryTextVersion cachedVersion = encryptedVersion("Cached edit.", 30);
    EncryptedHistoryItem kept = encryptedItem(100, {cachedVersion});
    EncryptedHistoryItem deleted = encryptedItem(200);
    writeCache({{deleted, kept}, {}, std::nullopt});
    EncryptedHistoryItem fresh = encryptedItem(300);
    EncryptedHistoryItem keptAgain = kept;
    EncryptedHistoryTextVersion serviceVersion = encryptedVersion("Service edit.", 20);
    keptAgain.versions = {serviceVersion};
    // A version of `kept` waits for upload; a pending file of an unparsable id is ignored.
    client.storePendingSavedVersion(versionPayload(kept.id, cachedVersion.id), cachedVersion.id);
    // The second page is found under the encoded form of the cursor: the space becomes %20, '/'
    // %2f, '&' %26 and '=' %3d. Sent raw, "&=" would split the query. The second page also carries
    // the tombstone that removes an item known from the local copy.
    historyPages({{"", {{fresh}, {}, std::string("page 2/&=")}}, {"page%202%2f%26%3d", {{keptAgain}, {{deleted.id, 500}}, std::nullopt}}});

    DecryptedHistory history = client.refreshHistory();

    // Three items are known, of times 300, 200 and 100. The tombstone takes out 200, and the
    // others come newest first.
    ASSERT_EQ(history.items.size(), 2u);
    EXPECT_EQ(history.items[0].id, fresh.id);
    EXPECT_EQ(history.items[0].cleaned, "Clean 300.");
    EXPECT_EQ(history.items[1].raw, "raw 100");
    // Versions are united by the merge: the service did not return the cached edit, but it is
    // kept, and the two are ordered by time, 20 before 30.
    ASSERT_EQ(history.items[1].versions.size(), 2u);
    EXPECT_EQ(history.items[1].versions[0].text, "Service edit.");
    EXPECT_EQ(history.items[1].versions[1].text, "Cached edit.");
    EXPECT_EQ(history.items[1].pendingVersionIDs, std::set<Uuid>{cachedVersion.id});
    EXPECT_EQ(history.deletedIDs, std::set<Uuid>{deleted.id});
    EXPECT_FALSE(history.fromCache);
    auto cache = readCache();
    EXPECT_EQ(cache.items.size(), 2u);
    ASSERT_EQ(cache.tombstones.size(), 1u);
    EXPECT_EQ(cache.tombstones[0].dictationId, deleted.id);
    // A cursor is of use just while the pages are fetched; the merged copy is complete and must
    // not suggest that more follows.
    EXPECT_EQ(readFile(client.historyCacheURL()).find("nextCursor"), std::string::npos);
    // The cursor went into the query encoded.
    EXPECT_EQ(queryOf(requestsTo("GET v1/history").at(1)), "cursor=page%202%2f%26%3d");
}

// The new local copy is written as it is decrypted, in the bytes of the encoded merged history;
// a cached item equal to its fetched copy merges as that copy, also under the merge's checks.
TEST_F(SavedClientTest, ARefreshWritesTheMergedHistoryAsEncodedAndChecksSharedCopies) {
    EncryptedHistoryItem same = encryptedItem(100, {encryptedVersion("Same edit.", 10)});
    EncryptedHistoryItem grown = encryptedItem(200, {encryptedVersion("Old edit.", 20)});
    EncryptedHistoryItem onlyCached = encryptedItem(300);
    EncryptedHistoryItem grownOnService = grown;
    grownOnService.versions = {encryptedVersion("New edit.", 30)};
    // One page covers each way to merge: an item equal to its cached copy, one with a different
    // version on each side, one new to this computer, and a tombstone for an item held in the
    // local copy alone.
    historyPages({{"", {{same, grownOnService, encryptedItem(400)}, {{onlyCached.id, 7}}, std::nullopt}}});
    writeCache({{same, grown, onlyCached}, {}, std::nullopt});

    DecryptedHistory history = client.refreshHistory();
    // The result is 400, 200 and 100, newest first, although the page lists 100 first; 300 falls
    // to the tombstone.
    ASSERT_EQ(history.items.size(), 3u);
    EXPECT_EQ(history.items[1].id, grown.id);
    EXPECT_EQ(history.items[1].versions.size(), 2u);
    EXPECT_EQ(history.items[2].raw, "raw 100");
    // The page alone lacks "Old edit.", so the two can be equal only if the merge with the copy
    // just written gives that same copy again, in the same order and encoding.
    EXPECT_EQ(readFile(client.historyCacheURL()), client.fetchEncryptedHistory().encode());
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(client.historyCacheURL().parent_path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);  // no temporary file left beside it

    // Twice in the local copy is inconsistent even when both equal the fetched copy; the
    // local copy stays as it was.
    writeCache({{same, same}, {}, std::nullopt});
    const std::string before = readFile(client.historyCacheURL());
    EXPECT_EQ(caught<PipelineClientError>([&] { client.refreshHistory(); }), PipelineClientError::invalidResponse());
    EXPECT_EQ(readFile(client.historyCacheURL()), before);
}

// The local copy is read by its stored bytes where they are what the fetched copy encodes to;
// any other stored item, and a copy in another form, is decoded and merged under the same checks.
TEST_F(SavedClientTest, ALocalCopyInAnyFormMergesUnderTheSameChecks) {
    EncryptedHistoryItem same = encryptedItem(100, {encryptedVersion("Same edit.", 10)});
    EncryptedHistoryItem onlyCached = encryptedItem(200);
    historyPages({{"", {{same}, {}, std::nullopt}}});
    const PipelineHistoryResponse copy{{same, onlyCached}, {}, std::nullopt};
    // The second form has the same content with sorted keys and line breaks, so its items do not
    // match the bytes of an encoded item and have to be decoded.
    for (const std::string& stored : {copy.encode(), toSortedPrettyJson(Json::parse(copy.encode()))}) {
        client.writeHistoryCache(stored);
        DecryptedHistory history = client.refreshHistory();
        ASSERT_EQ(history.items.size(), 2u);
        EXPECT_EQ(history.items[0].id, onlyCached.id);
        EXPECT_EQ(history.items[1].versions.at(0).text, "Same edit.");
        // The copy was stored with 100 before 200 and comes back newest first in the compact form,
        // whichever form was read.
        EXPECT_EQ(readFile(client.historyCacheURL()), (PipelineHistoryResponse{{onlyCached, same}, {}, std::nullopt}.encode()));
    }

    // A stored item under the fetched id that differs from it is a contradiction, and so is an
    // item stored twice, one copy recognised by its bytes and the other not; read either way.
    EncryptedHistoryItem altered = same;
    // Keeps the id, times and key of the item and changes one ciphertext, so the two records claim
    // to be the same item with different content.
    altered.cleanedCiphertext = seal("Other.");
    const PipelineHistoryResponse contradicting{{altered}, {}, std::nullopt};
    const PipelineHistoryResponse twice{{altered, same}, {}, std::nullopt};
    for (const std::string& stored : {contradicting.encode(), toSortedPrettyJson(Json::parse(contradicting.encode())),
                                      twice.encode(), toSortedPrettyJson(Json::parse(twice.encode()))}) {
        client.writeHistoryCache(stored);
        EXPECT_EQ(caught<PipelineClientError>([&] { client.refreshHistory(); }), PipelineClientError::invalidResponse());
        // A refused merge must not replace the local copy, not even to bring it into the usual
        // form.
        EXPECT_EQ(readFile(client.historyCacheURL()), stored);
    }
}

// A history page is read once; its version is checked in that reading.
TEST_F(SavedClientTest, AHistoryPageOfAnotherVersionIsRefused) {
    writeCache({{encryptedItem(5)}, {}, std::nullopt});
    const std::string before = readFile(client.historyCacheURL());
    // The tail of a page without its opening brace, so that each body can put a different
    // apiVersion, or none, in front of otherwise correct content.
    const std::string empty = R"("items":[],"tombstones":[])";
    // The marker must be the string "v1": a missing one, another string, a number and null are
    // each refused, and the local copy keeps its bytes.
    for (const std::string& body : {"{" + empty + "}", R"({"apiVersion":"v2",)" + empty + "}",
                                   R"({"apiVersion":1,)" + empty + "}", R"({"apiVersion":null,)" + empty + "}"}) {
        on("GET v1/history", [body](const HttpRequest&) { return ok(body); });
        EXPECT_EQ(caught<PipelineClientError>([&] { client.refreshHistory(); }), PipelineClientError::invalidResponse())
            << body;
        EXPECT_EQ(readFile(client.historyCacheURL()), before) << body;
    }
    on("GET v1/history", [empty](const HttpRequest&) { return ok(R"({"apiVersion":"v1",)" + empty + "}"); });
    EXPECT_EQ(client.refreshHistory().items.size(), 1u);  // the local copy's item, kept
}

TEST_F(SavedClientTest, AnUnreachableServiceFallsBackToTheLocalCopy) {
    using Outcome = std::function<HttpResponse(const HttpRequest&)>;
    struct Case {
        const char* name;
        Outcome answer;  // null: no network
        bool withCache;
        bool fromCache;  // else the error is thrown
    };
    // The body is not an error envelope, so the status decides: 503 counts as retryable here, and
    // 400 below does not.
    const Outcome unavailable = [](const HttpRequest&) { return status(503, "busy"); };
    const Outcome rejected = [](const HttpRequest&) { return status(400, "bad"); };
    // Here the envelope says retryable itself, which is enough for the local copy to be used.
    const Outcome retryableEnvelope = [](const HttpRequest&) {
        return status(409, R"({"error":{"code":"later","message":"m","retryable":true}})");
    };
    // The tombstones are missing. An answer that arrived but makes no sense is reported; showing
    // the local copy instead would hide the fault.
    const Outcome brokenPage = [](const HttpRequest&) { return ok(R"({"apiVersion":"v1","items":[]})"); };
    const Case cases[] = {
        {"no network, local copy", nullptr, true, true},
        {"no network, no local copy", nullptr, false, false},
        {"retryable server error", unavailable, true, true},
        {"retryable error envelope", retryableEnvelope, true, true},
        {"rejected request", rejected, true, false},
        {"inconsistent page", brokenPage, true, false},
    };
    EncryptedHistoryItem item = encryptedItem(5);
    for (const auto& c : cases) {
        fs::remove(client.historyCacheURL());
        if (c.withCache) writeCache({{item}, {}, std::nullopt});
        const std::string before = c.withCache ? readFile(client.historyCacheURL()) : "";
        if (c.answer)
            on("GET v1/history", c.answer);
        else
            handlers.erase("GET v1/history");
        // Either the history or the error is kept, whatever its type, because the failing cases
        // throw different ones: a transport error or the client's own.
        std::optional<DecryptedHistory> history;
        std::exception_ptr error;
        try {
            history = client.refreshHistory();
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_EQ(history.has_value(), c.fromCache) << c.name;
        if (history) {
            EXPECT_TRUE(history->fromCache) << c.name;
            EXPECT_EQ(history->items.at(0).cleaned, "Clean 5.") << c.name;
        }
        // Falling back reads the local copy but does not write it, and a thrown error leaves it
        // alone as well.
        if (c.withCache) {
            EXPECT_EQ(readFile(client.historyCacheURL()), before) << c.name;
        }
        // With nothing to fall back on, the transport error itself reaches the caller and is not
        // turned into a PipelineClientError.
        if (!c.answer && !c.withCache) {
            EXPECT_THROW(std::rethrow_exception(error), HttpTransportError) << c.name;
        }
    }
}

TEST_F(SavedClientTest, ARefreshFailsWithoutAnAccountOrAKeyAndKeepsTheLocalCopy) {
    writeCache({{encryptedItem(5)}, {}, std::nullopt});
    const std::string before = readFile(client.historyCacheURL());
    historyPages({{"", {}}});
    identity->savedAccount.reset();
    EXPECT_EQ(caught<PipelineClientError>([&] { client.refreshHistory(); }), PipelineClientError::invalidResponse());
    // The account has to be back before the next lines, which seal new items for it.
    identity->savedAccount = account;

    EncryptedHistoryItem foreign = encryptedItem(6);
    foreign.encryptionKeyId = "0000000000000000";
    historyPages({{"", {{foreign}, {}, std::nullopt}}});
    EXPECT_EQ(caught<PipelineClientError>([&] { client.refreshHistory(); }), PipelineClientError::encryptionUnavailable());
    // An identifier that does not have the form of a key id ends like an unknown one, with
    // encryptionUnavailable.
    foreign.encryptionKeyId = "../../etc/passwd";
    historyPages({{"", {{foreign}, {}, std::nullopt}}});
    EXPECT_EQ(caught<PipelineClientError>([&] { client.refreshHistory(); }), PipelineClientError::encryptionUnavailable());
    EncryptedHistoryItem tampered = encryptedItem(7);
    // Cuts the ciphertext to its first 20 characters while the key id stays right. The key is
    // found but the text does not open, so the error is invalidResponse and not
    // encryptionUnavailable.
    tampered.rawCiphertext = encryptedItem(7).cleanedCiphertext.substr(0, 20);
    historyPages({{"", {{tampered}, {}, std::nullopt}}});
    EXPECT_EQ(caught<PipelineClientError>([&] { client.refreshHistory(); }), PipelineClientError::invalidResponse());
    // Checked once after all four failures: the new copy may take the old one's place only when
    // every item has been decrypted.
    EXPECT_EQ(readFile(client.historyCacheURL()), before);
}

TEST_F(SavedClientTest, AVersionAppendedDuringARefreshIsStillInTheLocalCopyAfterIt) {
    EncryptedHistoryItem stored = encryptedItem(100);
    PipelineHistoryItem item = decryptedItem(stored);
    historyPages({{"", {{stored}, {}, std::nullopt}}});

    // The refresh is held inside its decryption, after it has read the local copy, until the
    // saver has stored and sent its version. The saver cannot while the refresh keeps the local
    // copy to itself, so the hold ends after a bounded wait; without that guard it would get
    // through and its version would be lost in the refresh's write.
    std::mutex gateMutex;
    // The flags and the thread id below are shared by the test, the refresher and the saver; each
    // of them reads and writes them under gateMutex.
    std::condition_variable gate;
    bool refreshHeld = false;
    bool saverStarted = false;
    bool saverUploaded = false;
    std::thread::id refreshThread;
    // Holds the refresh thread alone, and just at its first decryption; other threads and later
    // decryptions pass. Waiting releases gateMutex, so the saver and the upload handler can take
    // it meanwhile. The wait for the saver's start has no limit, but the wait for its upload ends
    // after 500 ms, or a refresh that rightly shuts the saver out would hang.
    identity->onDecrypt = [&] {
        std::unique_lock lock(gateMutex);
        if (std::this_thread::get_id() != refreshThread || refreshHeld) return;
        refreshHeld = true;
        gate.notify_all();
        gate.wait(lock, [&] { return saverStarted; });
        gate.wait_for(lock, std::chrono::milliseconds(500), [&] { return saverUploaded; });
    };
    on("POST v1/saved/version", [&](const HttpRequest&) {
        std::lock_guard lock(gateMutex);
        saverUploaded = true;
        gate.notify_all();
        return ok();
    });

    // The thread id must be set before the refresh begins, because the hook compares against it
    // and would otherwise let the first decryption through.
    std::thread refresher([&] {
        {
            std::lock_guard lock(gateMutex);
            refreshThread = std::this_thread::get_id();
        }
        client.refreshHistory();
    });
    {
        // The saver may start only once the refresh is known to be held, which puts the save after
        // the refresh has read the local copy.
        std::unique_lock lock(gateMutex);
        gate.wait(lock, [&] { return refreshHeld; });
    }
    PipelineHistoryItem updated;
    std::thread saver([&] {
        {
            std::lock_guard lock(gateMutex);
            saverStarted = true;
            gate.notify_all();
        }
        updated = client.saveTextVersion(item, "Added meanwhile.", OutboxTextVersionKind::correction, kProvenance);
    });
    refresher.join();
    saver.join();

    // The service's page has no versions, so the one found here can only be the saver's; zero
    // would mean that the refresh wrote over it.
    auto versions = readCache().items.at(0).versions;
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].id, updated.versions.at(0).id);
}

// The local copy.

TEST_F(SavedClientTest, AppendingAndRemovingChangeTheLocalCopyOnlyWhenTheyMust) {
    EncryptedHistoryItem first = encryptedItem(1);
    EncryptedHistoryItem second = encryptedItem(2);
    EncryptedHistoryTombstone tombstone{Uuid::random(), 9};
    writeCache({{second, first}, {tombstone}, std::nullopt});
    EncryptedHistoryTextVersion version = encryptedVersion("Edit.", 4);

    client.appendVersionToHistoryCache(first.id, version);
    // Appending the very same version again must leave these bytes alone, so a repeated save does
    // not add a duplicate.
    const std::string appended = readFile(client.historyCacheURL());
    client.appendVersionToHistoryCache(first.id, version);
    EXPECT_EQ(readFile(client.historyCacheURL()), appended);
    // The same version id with another ciphertext is a contradiction, and it is refused instead of
    // replacing the first.
    EncryptedHistoryTextVersion changed = version;
    changed.ciphertext = seal("Other.");
    EXPECT_EQ(caught<PipelineClientError>([&] { client.appendVersionToHistoryCache(first.id, changed); }),
              PipelineClientError::invalidResponse());
    EXPECT_EQ(caught<PipelineClientError>([&] { client.appendVersionToHistoryCache(Uuid::random(), version); }),
              PipelineClientError::invalidResponse());
    EXPECT_EQ(readCache().tombstones.size(), 1u);

    // Removing ids the copy lacks removes their pending files but leaves the copy byte for byte.
    const Uuid absent = Uuid::random();
    const Uuid pendingVersion = Uuid::random();
    client.storePendingSavedVersion(versionPayload(absent, pendingVersion), pendingVersion);
    client.removeCachedHistoryItems({absent});
    EXPECT_EQ(readFile(client.historyCacheURL()), appended);
    EXPECT_TRUE(client.pendingSavedVersions().empty());

    // Removing an item locally drops its record and adds no tombstone: the count stays at the one
    // that was there, and the other item is untouched.
    client.removeCachedHistoryItems({first.id});
    auto cache = readCache();
    ASSERT_EQ(cache.items.size(), 1u);
    EXPECT_EQ(cache.items[0].id, second.id);
    EXPECT_EQ(cache.tombstones.size(), 1u);

    // A copy that cannot be read might still hold the item, so removal deletes the whole file.
    // Removing again without a file does nothing, whereas appending needs an existing copy and
    // fails.
    writeFileAtomically(client.historyCacheURL(), "not json");
    client.removeCachedHistoryItems({second.id});
    EXPECT_FALSE(fs::exists(client.historyCacheURL()));
    client.removeCachedHistoryItems({second.id});
    EXPECT_THROW(client.appendVersionToHistoryCache(first.id, version), fs::filesystem_error);
}

TEST_F(SavedClientTest, DeletingAnItemRemovesItLocallyFirst) {
    EncryptedHistoryItem item = encryptedItem(1);
    writeCache({{item}, {}, std::nullopt});

    // No handler is registered yet, so the request fails with the transport error, and the item is
    // nevertheless already gone from the local copy.
    EXPECT_THROW(client.deleteSavedItem(item.id), HttpTransportError);
    EXPECT_TRUE(readCache().items.empty());

    writeCache({{item}, {}, std::nullopt});
    // An item unknown to the service counts as deleted, so the 404 is no error and a repeated
    // deletion can succeed.
    on("DELETE v1/history/" + item.id.lowerString(), [](const HttpRequest&) { return status(404, "unknown"); });
    client.deleteSavedItem(item.id);
    EXPECT_TRUE(readCache().items.empty());
    auto request = requestsTo("DELETE v1/history/" + item.id.lowerString()).at(0);
    EXPECT_TRUE(request.body.empty());
    EXPECT_FALSE(request.header("Content-Type"));

    // Other refusals are reported; 403 without a body gives no code and is not retryable.
    on("DELETE v1/history/" + item.id.lowerString(), [](const HttpRequest&) { return status(403); });
    EXPECT_EQ(caught<PipelineClientError>([&] { client.deleteSavedItem(item.id); }),
              PipelineClientError::server(std::nullopt, false));
}

// Export.

TEST_F(SavedClientTest, ExportWalksEveryPageInTheServicesOrder) {
    // Builds an item as the export sends it: the texts appear as versions, each sealed under the
    // account's key, and no raw or cleaned field stands beside them.
    auto exportItem = [&](const Uuid& id, std::vector<std::string> texts) {
        OrderedJson versions = OrderedJson::array();
        for (const auto& text : texts)
            versions.push_back({{"id", Uuid::random().lowerString()}, {"kind", "clean"}, {"createdAtMs", 3}, {"ciphertext", seal(text)},
                                {"model", "m"}});
        return OrderedJson{{"id", id.lowerString()}, {"createdAtMs", 1}, {"deliveredAtMs", 2}, {"encryptionKeyId", keyId()},
                           {"versions", versions}};
    };
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    // Keyed by the whole query, so no query and "cursor=" are different pages. An empty cursor is
    // followed like any other, and so is the cursor of a page without items; the walk ends at the
    // page that has no nextCursor.
    std::map<std::string, std::string> pages{
        {"", withApiVersion({{"items", {exportItem(b, {"B raw", "B clean"})}}, {"nextCursor", ""}})},
        {"cursor=", withApiVersion({{"items", OrderedJson::array()}, {"nextCursor", "x y"}})},
        {"cursor=x%20y", withApiVersion({{"items", {exportItem(a, {}), exportItem(b, {"again"})}}})},
    };
    on("GET v1/export", [&](const HttpRequest& request) { return ok(pages.at(queryOf(request).value_or(""))); });

    auto items = client.exportSaved();
    // Items are neither merged nor sorted: b appears twice, once from the first page and once from
    // the last, with a between them.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, b);
    ASSERT_EQ(items[0].versions.size(), 2u);
    EXPECT_EQ(items[0].versions[1].text, "B clean");
    EXPECT_EQ(items[0].versions[1].model, "m");
    EXPECT_EQ(items[1].id, a);
    EXPECT_TRUE(items[1].versions.empty());
    EXPECT_EQ(items[2].id, b);
    EXPECT_EQ(requestsTo("GET v1/export").size(), 3u);
    // The export holds its result in memory; not even the client's data directory has been
    // created.
    EXPECT_FALSE(fs::exists(home / "orvane"));
}

TEST_F(SavedClientTest, ExportFailsWholeWithoutPartialResults) {
    // Leaving out the cursor makes a last page, as nextCursor is then absent from the body.
    auto page = [&](OrderedJson items, std::optional<std::string> cursor) {
        OrderedJson body{{"items", std::move(items)}};
        if (cursor) body["nextCursor"] = *cursor;
        return withApiVersion(body);
    };
    OrderedJson foreignItem{{"id", Uuid::random().lowerString()}, {"createdAtMs", 1}, {"deliveredAtMs", 2},
                            {"encryptionKeyId", "0000000000000000"},
                            {"versions", {{{"id", Uuid::random().lowerString()}, {"kind", "raw"}, {"createdAtMs", 1}, {"ciphertext", seal("x")}}}}};
    struct Case {
        const char* name;
        std::vector<std::string> pages;
        PipelineClientError error;
    };
    // In the first case the cursors are a, b and a again. The third answer names a page already
    // asked for, and following it would walk in a circle, so the export fails instead of returning
    // what it has.
    const Case cases[] = {
        {"a cursor that comes back", {page(OrderedJson::array(), "a"), page(OrderedJson::array(), "b"), page(OrderedJson::array(), "a")},
         PipelineClientError::invalidResponse()},
        {"a version this computer cannot open", {page({foreignItem}, std::nullopt)}, PipelineClientError::encryptionUnavailable()},
        {"an empty body", {""}, PipelineClientError::invalidResponse()},
        {"a page that is not a page", {withApiVersion({{"entries", OrderedJson::array()}})}, PipelineClientError::invalidResponse()},
    };
    for (const auto& c : cases) {
        size_t served = 0;
        // Serves the pages in turn and then repeats the last one, without looking at the cursor
        // asked for. The counter and the case are captured by reference, which holds because the
        // next round replaces the handler before it sends.
        on("GET v1/export", [&](const HttpRequest&) { return ok(c.pages.at(std::min(served++, c.pages.size() - 1))); });
        EXPECT_EQ(caught<PipelineClientError>([&] { client.exportSaved(); }), c.error) << c.name;
    }

    // Without an account the export stops before its first request, so the number of recorded
    // requests stays the same.
    identity->savedAccount.reset();
    const size_t before = session->requests().size();
    EXPECT_EQ(caught<PipelineClientError>([&] { client.exportSaved(); }), PipelineClientError::missingCredential());
    EXPECT_EQ(session->requests().size(), before);
}
