/*
 * Tests the routing policy itself: which values are valid, how the server response around it is
 * decoded and encoded, and how that response is kept in a cache file. Storing accepts a response
 * only if its apiVersion and policy pass, and then replaces the file whole. Reading for a new job
 * goes the other way and falls back to the built-in policy whenever the file cannot be used.
 * Decoding checks types alone, so validity is a second step that a cached policy must also pass.
 * The cache tests work in temporary folders, and the last test redirects XDG_DATA_HOME to reach
 * the default location.
 */
#include "pipeline/routing/PipelineRoutingPolicy.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/AtomicFile.h"
#include "support/common/TemporaryDirectory.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TemporaryDirectory;

// Builds the policy as given, without checking it, so that invalid ones can be made too. The set
// sorts the codes and drops repeats, so the order in which a test lists them has no effect.
PipelineRoutingPolicy policy(std::string version, std::set<std::string> codes, int64_t tokens) {
    return PipelineRoutingPolicy{std::move(version), std::move(codes), tokens};
}

TEST(PipelineRoutingPolicy, Validation) {
    struct Case {
        const char* name;
        PipelineRoutingPolicy policy;
        bool valid;
    };
    const std::string allowed = "Az09@._/:+-";
    // The rows sit on both sides of each limit. A version has 1 to 160 characters, a code has two
    // or three lower-case letters, and the token maximum runs from 1 to 200000, with 200001
    // refused. There must be at least one code, and a single bad one such as "x1" spoils the
    // policy even among good ones.
    const Case cases[] = {
        {"built-in", PipelineRoutingPolicy::builtIn(), true},
        {"every allowed character", policy(allowed, {"en"}, 1), true},
        {"version of 160", policy(std::string(160, 'v'), {"en"}, 3000), true},
        {"version of 161", policy(std::string(161, 'v'), {"en"}, 3000), false},
        {"empty version", policy("", {"en"}, 3000), false},
        {"version with a space", policy("v 1", {"en"}, 3000), false},
        {"version with a trailing line break", policy("v1\n", {"en"}, 3000), false},
        {"version with a non-ASCII letter", policy("v\xC3\xA9", {"en"}, 3000), false},
        {"version with an asterisk", policy("v*", {"en"}, 3000), false},
        {"three-letter code", policy("v1", {"eng", "pt"}, 3000), true},
        {"upper-case code", policy("v1", {"EN"}, 3000), false},
        {"one-letter code", policy("v1", {"e"}, 3000), false},
        {"four-letter code", policy("v1", {"engl"}, 3000), false},
        {"region in a code", policy("v1", {"en-US"}, 3000), false},
        {"empty code", policy("v1", {""}, 3000), false},
        {"one bad code among good ones", policy("v1", {"en", "pt", "x1"}, 3000), false},
        {"no codes", policy("v1", {}, 3000), false},
        {"zero tokens", policy("v1", {"en"}, 0), false},
        {"one token", policy("v1", {"en"}, 1), true},
        {"200000 tokens", policy("v1", {"en"}, 200000), true},
        {"200001 tokens", policy("v1", {"en"}, 200001), false},
        {"negative tokens", policy("v1", {"en"}, -5), false},
    };
    for (const auto& c : cases) EXPECT_EQ(PipelineRoutingPolicy::isValid(c.policy), c.valid) << c.name;
}

TEST(PipelineRoutingPolicy, BuiltIn) {
    const auto& builtIn = PipelineRoutingPolicy::builtIn();
    EXPECT_EQ(builtIn.version, "apple-local-v1");
    EXPECT_EQ(builtIn.eligibleLanguageCodes, (std::set<std::string>{"en", "pt"}));
    EXPECT_EQ(builtIn.maximumLocalCleanupTokens, 3000);
    // The addresses are compared, not the values: both calls return the same object, which is why
    // tests can hold it by reference.
    EXPECT_EQ(&builtIn, &PipelineRoutingPolicy::builtIn());
}

TEST(PipelineRoutingPolicyResponse, DecodesAndEncodes) {
    // The input has its members in another order, a repeated code and unknown members. Encoding
    // brings back the fixed order, so ["pt","en","pt"] comes out as ["en","pt"], and the unknown
    // members are gone.
    const auto response = PipelineRoutingPolicyResponse::fromJson(parseJson(
        R"({"policy":{"maximumLocalCleanupTokens":42,"eligibleLanguageCodes":["pt","en","pt"],"version":"x","extra":1},)"
        R"("apiVersion":"v1","other":true})"));
    EXPECT_EQ(response.apiVersion, "v1");
    EXPECT_EQ(response.policy, policy("x", {"en", "pt"}, 42));
    EXPECT_EQ(toCompactJson(response.toJson()),
              R"({"apiVersion":"v1","policy":{"version":"x","eligibleLanguageCodes":["en","pt"],"maximumLocalCleanupTokens":42}})");
}

TEST(PipelineRoutingPolicyResponse, DecodingChecksTypesOnly) {
    // Validity is not decoding's business: an invalid policy still decodes.
    EXPECT_NO_THROW(PipelineRoutingPolicyResponse::fromJson(parseJson(
        R"({"apiVersion":"v9","policy":{"version":"","eligibleLanguageCodes":[],"maximumLocalCleanupTokens":0}})")));
    // Here a member is missing, null or of the wrong type. Nothing is converted: 1.5 is not cut to
    // an integer, "1" is not read as a number, and a lone "en" is not taken as a list of one.
    const char* broken[] = {
        R"({"policy":{"version":"x","eligibleLanguageCodes":["en"],"maximumLocalCleanupTokens":1}})",
        R"({"apiVersion":null,"policy":{"version":"x","eligibleLanguageCodes":["en"],"maximumLocalCleanupTokens":1}})",
        R"({"apiVersion":"v1"})",
        R"({"apiVersion":"v1","policy":{"eligibleLanguageCodes":["en"],"maximumLocalCleanupTokens":1}})",
        R"({"apiVersion":"v1","policy":{"version":"x","eligibleLanguageCodes":"en","maximumLocalCleanupTokens":1}})",
        R"({"apiVersion":"v1","policy":{"version":"x","eligibleLanguageCodes":[1],"maximumLocalCleanupTokens":1}})",
        R"({"apiVersion":"v1","policy":{"version":"x","eligibleLanguageCodes":["en"],"maximumLocalCleanupTokens":"1"}})",
        R"({"apiVersion":"v1","policy":{"version":"x","eligibleLanguageCodes":["en"],"maximumLocalCleanupTokens":1.5}})",
        R"({"apiVersion":"v1","policy":[]})",
        R"([])",
    };
    // Each text is well-formed JSON, so the exception comes from fromJson and not from the parser.
    for (const char* text : broken)
        EXPECT_THROW(PipelineRoutingPolicyResponse::fromJson(parseJson(text)), JsonDecodeError) << text;
}

// When a test starts, neither the support folder nor the cache file exists; a test creates them
// through writeCache or storeCache if it needs them.
class RoutingPolicyCache : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration, and each path here is built from the
    // one before, so the order must stay home, support, file.
    TemporaryDirectory home;
    fs::path support = home / "data" / "orvane";
    fs::path file = support / "routing-policy-cache-v1.json";

    // Bypasses storeCache, so a test can plant contents that storeCache would refuse. Binary mode
    // keeps the bytes exact, and the temporary stream closes at the end of its statement, so the
    // file is complete before it is read.
    void writeCache(const std::string& contents) {
        createPrivateDirectories(support);
        std::ofstream(file, std::ios::binary) << contents;
    }
};

TEST_F(RoutingPolicyCache, LivesBesideTheOutbox) {
    EXPECT_EQ(PipelineRoutingPolicy::cacheURL(support), file);
    EXPECT_FALSE(fs::exists(support));  // creates nothing
}

TEST_F(RoutingPolicyCache, StoresTheWholeResponseCompactly) {
    const PipelineRoutingPolicyResponse response{"v1", policy("server-7", {"pt", "en", "es"}, 1200)};
    PipelineRoutingPolicy::storeCache(response, support);

    // The codes were passed as pt, en, es and are stored in sorted order, so equal policies give
    // equal bytes.
    EXPECT_EQ(readFile(file),
              R"({"apiVersion":"v1","policy":{"version":"server-7","eligibleLanguageCodes":["en","es","pt"],)"
              R"("maximumLocalCleanupTokens":1200}})");
    struct stat info {};
    // ASSERT is used because info says nothing about the file if stat fails.
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits. What is left, 0600, lets the owner read and write and
    // gives group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(PipelineRoutingPolicy::forNewJob(support), response.policy);

    // A later store replaces the file whole.
    const PipelineRoutingPolicyResponse newer{"v1", policy("server-8", {"en"}, 10)};
    PipelineRoutingPolicy::storeCache(newer, support);
    EXPECT_EQ(PipelineRoutingPolicy::forNewJob(support), newer.policy);
    // forNewJob returns just the policy, so the file is decoded here to compare the apiVersion as
    // well.
    EXPECT_EQ(PipelineRoutingPolicyResponse::fromJson(parseJson(readFile(file))), newer);
}

TEST_F(RoutingPolicyCache, RefusesAResponseItMustNotHoldAndKeepsTheOldFile) {
    const PipelineRoutingPolicyResponse good{"v1", policy("server-7", {"en"}, 1200)};
    PipelineRoutingPolicy::storeCache(good, support);
    const std::string before = readFile(file);

    // The first three fail on apiVersion, which must be exactly "v1"; the other three carry an
    // invalid policy, for instance the space in "server 8".
    const PipelineRoutingPolicyResponse refused[] = {
        {"v2", policy("server-8", {"en"}, 1200)},
        {"V1", policy("server-8", {"en"}, 1200)},
        {"", policy("server-8", {"en"}, 1200)},
        {"v1", policy("server-8", {"EN"}, 1200)},
        {"v1", policy("server 8", {"en"}, 1200)},
        {"v1", policy("server-8", {"en"}, 0)},
    };
    for (const auto& response : refused) {
        EXPECT_FALSE(PipelineRoutingPolicy::isStorable(response));
        EXPECT_THROW(PipelineRoutingPolicy::storeCache(response, support), InvalidRoutingPolicyResponse);
        // Comparing the bytes shows that the refusal comes before the existing file is touched.
        EXPECT_EQ(readFile(file), before);
        EXPECT_EQ(PipelineRoutingPolicy::forNewJob(support), good.policy);
    }
}

TEST_F(RoutingPolicyCache, RefusedResponseWritesNothingWhereThereWasNoFile) {
    // The built-in policy is valid, so the refusal is due to "v2" alone.
    EXPECT_THROW(PipelineRoutingPolicy::storeCache({"v2", PipelineRoutingPolicy::builtIn()}, support),
                 InvalidRoutingPolicyResponse);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(PipelineRoutingPolicy::forNewJob(support), PipelineRoutingPolicy::builtIn());
}

TEST_F(RoutingPolicyCache, FileSystemFailuresAreThrownAndLeaveNoTrace) {
    // The folder's place is taken by a file: the folder cannot be created.
    createPrivateDirectories(home / "data");
    std::ofstream(support) << "in the way";
    // Storing reports file system failures to the caller, whereas forNewJob answers an unreadable
    // file with the built-in policy.
    EXPECT_THROW(PipelineRoutingPolicy::storeCache({"v1", PipelineRoutingPolicy::builtIn()}, support),
                 fs::filesystem_error);

    // The file's place is taken by a folder: the write cannot replace it.
    TemporaryDirectory other;
    // The inner folder makes the obstacle non-empty and lets the test see afterwards that a failed
    // store removed nothing.
    fs::create_directories(other / "routing-policy-cache-v1.json" / "inner");
    EXPECT_THROW(PipelineRoutingPolicy::storeCache({"v1", PipelineRoutingPolicy::builtIn()}, other.path()),
                 fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(other / "routing-policy-cache-v1.json" / "inner"));
    for (const auto& entry : fs::directory_iterator(other.path()))
        EXPECT_EQ(entry.path().filename(), "routing-policy-cache-v1.json");  // no temporary left behind
}

TEST_F(RoutingPolicyCache, NewJobPolicyFromEveryKindOfCacheFile) {
    // This differs from the built-in policy in version, codes and token limit, so neither expected
    // outcome can be mistaken for the other.
    const PipelineRoutingPolicy cached = policy("server-7", {"en", "es"}, 1200);
    const auto& builtIn = PipelineRoutingPolicy::builtIn();
    struct Case {
        const char* name;
        std::string contents;
        PipelineRoutingPolicy expected;
    };
    const std::string validPolicy =
        R"({"version":"server-7","eligibleLanguageCodes":["es","en"],"maximumLocalCleanupTokens":1200})";
    // Besides broken JSON and wrong types, some rows decode well and fail on validity, such as
    // 200001 tokens, one over the limit. The byte 0xFF cannot occur in UTF-8, so that row fails as
    // text. A file that fails gives the complete built-in policy, not a mix of cached and built-in
    // members.
    const Case cases[] = {
        {"valid", R"({"apiVersion":"v1","policy":)" + validPolicy + "}", cached},
        {"valid with unknown members", R"({"x":1,"apiVersion":"v1","policy":)" + validPolicy + R"(,"y":[null]})",
         cached},
        {"valid with repeated codes",
         R"({"apiVersion":"v1","policy":{"version":"server-7","eligibleLanguageCodes":["es","en","es"],)"
         R"("maximumLocalCleanupTokens":1200}})",
         cached},
        {"valid, pretty-printed", "{\n  \"apiVersion\" : \"v1\",\n  \"policy\" : " + validPolicy + "\n}\n", cached},
        {"empty file", "", builtIn},
        {"not JSON", "routing policy", builtIn},
        {"truncated JSON", R"({"apiVersion":"v1","policy":{"version":"server-7")", builtIn},
        {"a JSON array", "[]", builtIn},
        {"a JSON string", R"("v1")", builtIn},
        {"no apiVersion", R"({"policy":)" + validPolicy + "}", builtIn},
        {"null apiVersion", R"({"apiVersion":null,"policy":)" + validPolicy + "}", builtIn},
        {"another apiVersion", R"({"apiVersion":"v2","policy":)" + validPolicy + "}", builtIn},
        {"apiVersion of another case", R"({"apiVersion":"V1","policy":)" + validPolicy + "}", builtIn},
        {"no policy", R"({"apiVersion":"v1"})", builtIn},
        {"policy lists EN",
         R"({"apiVersion":"v1","policy":{"version":"server-7","eligibleLanguageCodes":["EN"],)"
         R"("maximumLocalCleanupTokens":1200}})",
         builtIn},
        {"policy with no codes",
         R"({"apiVersion":"v1","policy":{"version":"server-7","eligibleLanguageCodes":[],)"
         R"("maximumLocalCleanupTokens":1200}})",
         builtIn},
        {"policy over the token limit",
         R"({"apiVersion":"v1","policy":{"version":"server-7","eligibleLanguageCodes":["en"],)"
         R"("maximumLocalCleanupTokens":200001}})",
         builtIn},
        {"policy missing its version",
         R"({"apiVersion":"v1","policy":{"eligibleLanguageCodes":["en"],"maximumLocalCleanupTokens":1200}})", builtIn},
        {"tokens as a string",
         R"({"apiVersion":"v1","policy":{"version":"server-7","eligibleLanguageCodes":["en"],)"
         R"("maximumLocalCleanupTokens":"1200"}})",
         builtIn},
        {"tokens beyond 64 bits",
         R"({"apiVersion":"v1","policy":{"version":"server-7","eligibleLanguageCodes":["en"],)"
         R"("maximumLocalCleanupTokens":99999999999999999999}})",
         builtIn},
        {"malformed UTF-8", "{\"apiVersion\":\"v1\xFF\",\"policy\":" + validPolicy + "}", builtIn},
    };
    for (const auto& c : cases) {
        // Opening the stream truncates the file, so nothing of the previous row's contents
        // remains.
        writeCache(c.contents);
        EXPECT_EQ(PipelineRoutingPolicy::forNewJob(support), c.expected) << c.name;
        // Reading must not repair or delete a cache it cannot use.
        EXPECT_EQ(readFile(file), c.contents) << c.name << ": the file is left as it is";
    }
}

TEST_F(RoutingPolicyCache, NewJobPolicyWithoutAReadableFile) {
    // No folder, no file.
    EXPECT_EQ(PipelineRoutingPolicy::forNewJob(support), PipelineRoutingPolicy::builtIn());
    // A folder where the file should be.
    fs::create_directories(file);
    // The path exists but cannot be read as a file; this must lead to the fallback and not to an
    // exception.
    EXPECT_EQ(PipelineRoutingPolicy::forNewJob(support), PipelineRoutingPolicy::builtIn());
}

TEST(PipelineRoutingPolicy, NewJobPolicyFromTheUsersDataFolder) {
    TemporaryDirectory home;
    // The text is copied at once because a later setenv may invalidate the pointer from getenv.
    // Afterwards saved is just tested for null, which tells an unset variable from an empty one.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    EXPECT_EQ(PipelineRoutingPolicy::cacheURL(), home / "orvane" / "routing-policy-cache-v1.json");
    // The redirected folder is still empty, so the built-in policy is expected until storeCache
    // has run.
    EXPECT_EQ(PipelineRoutingPolicy::forNewJob(), PipelineRoutingPolicy::builtIn());
    const PipelineRoutingPolicyResponse response{"v1", policy("server-9", {"pt"}, 77)};
    PipelineRoutingPolicy::storeCache(response);
    EXPECT_EQ(PipelineRoutingPolicy::forNewJob(), response.policy);
    // The environment belongs to the whole process, so a leftover value would redirect later tests
    // to this folder. EXPECT macros do not leave the function, so this runs even after a failed
    // comparison; an ASSERT placed above could skip it.
    if (saved)
        ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace orvane
