/*
 * Checks how a routing policy sends the transcription and cleanup stages to the cloud, to a model
 * on the device, or into a wait with a reason. The input helper builds a request, route turns it
 * into a decision, and the PrintTo overloads make failed comparisons readable. A parameterised
 * table states the combinations row by row, and nested loops then cross locale, availability and
 * network to show which inputs have no influence. Further tests cover locale parsing, a policy
 * other than the built-in one, the token limit and route equality.
 */
#include "pipeline/routing/PipelineRoutingDecision.h"

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane {

// GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to stay in the
// namespace of the type it prints; inside the unnamed namespace below it would not be found. It
// prints the fields that belong to the case: location and snapshot for execute, the reason for
// wait.
void PrintTo(const PipelineStageRoute& route, std::ostream* os) {
    if (route.isExecute())
        *os << "execute(" << kPipelineExecutionLocationRawValues.raw(route.location) << ", " << route.snapshot << ")";
    else
        *os << "wait(" << describe(route.reason) << ")";
}

// Both stages go through the route overload above. The segmentation flag shows as 0 or 1 unless
// the stream has boolalpha set.
void PrintTo(const PipelineRoutingDecision& d, std::ostream* os) {
    *os << "{transcription ";
    PrintTo(d.transcription, os);
    *os << ", cleanup ";
    PrintTo(d.cleanup, os);
    *os << ", " << d.policyVersion << ", segmentation " << d.cleanupRequiresSegmentation << "}";
}

namespace {

using Availability = LocalStageAvailability;
using Route = PipelineStageRoute;
using Reason = PipelineWaitingReason;

// A cloud route carries this fixed snapshot name, while an on-device route carries the name its
// adapter reported: available("s") leads to onDevice("s").
const Route kCloud = Route::execute(PipelineExecutionLocation::cloud, "server-policy");
Route onDevice(std::string snapshot) { return Route::execute(PipelineExecutionLocation::onDevice, std::move(snapshot)); }

// Crossing these four values for speech and cleanup gives sixteen combinations for each locale and
// network state.
std::vector<Availability> allAvailabilities() {
    return {Availability::available("model-x"), Availability::assetRequired(), Availability::preparing(),
            Availability::unavailable()};
}

// Leaving tokens out means that there is no estimate, and the decision then asks for no
// segmentation.
PipelineRoutingInput input(ProcessingPrivacy privacy, bool connected, std::string locale, Availability speech,
                           Availability cleanup, std::optional<int64_t> tokens = std::nullopt) {
    PipelineRoutingInput in;
    in.privacy = privacy;
    in.isConnected = connected;
    in.localeIdentifier = std::move(locale);
    // The duration is the same in each input, so differences between cases come from the
    // parameters alone.
    in.durationSeconds = 12.5;
    in.estimatedCleanupTokens = tokens;
    in.localTranscription = std::move(speech);
    in.localCleanup = std::move(cleanup);
    return in;
}

struct DecisionCase {
    const char* name;
    PipelineRoutingInput input;
    Route transcription;
    Route cleanup;
};

// Shows the row's name in test output; without it GoogleTest would dump the raw bytes of the
// struct.
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest wants parameter names made of letters, digits and underscores, unique within the
// suite. Here "automatic offline eligible, both available" becomes
// automatic_offline_eligible__both_available, with two underscores for the comma and the space.
// Two row names that differ only in punctuation would collide.
std::string caseName(const ::testing::TestParamInfo<DecisionCase>& info) {
    std::string out;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    for (const char* p = info.param.name; *p; ++p) out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return out;
}

// The fixture holds no state; it exists so that each row runs and is reported as a test of its
// own.
class DecisionTable : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DecisionTable, RoutesBothStages) {
    const auto& c = GetParam();
    const PipelineRoutingDecision decision = PipelineRoutingPolicy::builtIn().route(c.input);
    EXPECT_EQ(decision.transcription, c.transcription);
    EXPECT_EQ(decision.cleanup, c.cleanup);
    EXPECT_EQ(decision.policyVersion, "apple-local-v1");
    // The rows pass no token estimate, so the flag has to be false on each route.
    EXPECT_FALSE(decision.cleanupRequiresSegmentation);
}

constexpr auto automatic = ProcessingPrivacy::automatic;
constexpr auto onDeviceOnly = ProcessingPrivacy::onDeviceOnly;

// The locale is checked before the adapters, so es_ES waits off the cloud even when both models
// are available. The stages are then decided separately, and one can execute while the other
// waits. The two privacy modes differ for an unavailable adapter: automatic waits for a
// connection, because the cloud could still do the work, while onDeviceOnly reports
// onDeviceUnavailable. A missing asset and a model in preparation give the same reasons in both
// modes.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecisionTable,
    ::testing::Values(
        // automatic with a usable network: the cloud, whatever the locale and the adapters say.
        DecisionCase{"automatic connected eligible",
                     input(automatic, true, "en_US", Availability::available("s"), Availability::available("m")),
                     kCloud, kCloud},
        DecisionCase{"automatic connected not eligible, adapters unavailable",
                     input(automatic, true, "es_ES", Availability::unavailable(), Availability::unavailable()),
                     kCloud, kCloud},
        DecisionCase{"automatic connected, no language at all",
                     input(automatic, true, "", Availability::unavailable(), Availability::unavailable()), kCloud,
                     kCloud},
        // automatic offline.
        DecisionCase{"automatic offline not eligible",
                     input(automatic, false, "es_ES", Availability::available("s"), Availability::available("m")),
                     Route::wait(Reason::unsupportedLocale), Route::wait(Reason::unsupportedLocale)},
        DecisionCase{"automatic offline eligible, speech available, cleanup unavailable",
                     input(automatic, false, "pt_BR", Availability::available("s"), Availability::unavailable()),
                     onDevice("s"), Route::wait(Reason::connection)},
        DecisionCase{"automatic offline eligible, both available",
                     input(automatic, false, "en", Availability::available("s"), Availability::available("m")),
                     onDevice("s"), onDevice("m")},
        DecisionCase{"automatic offline eligible, asset required and preparing",
                     input(automatic, false, "en_GB", Availability::assetRequired(), Availability::preparing()),
                     Route::wait(Reason::modelDownload), Route::wait(Reason::modelPreparing)},
        DecisionCase{"automatic offline eligible, both unavailable",
                     input(automatic, false, "en_US", Availability::unavailable(), Availability::unavailable()),
                     Route::wait(Reason::connection), Route::wait(Reason::connection)},
        // onDeviceOnly: the network is never consulted.
        DecisionCase{"on device only connected eligible, speech unavailable",
                     input(onDeviceOnly, true, "en_US", Availability::unavailable(), Availability::available("m")),
                     Route::wait(Reason::onDeviceUnavailable), onDevice("m")},
        DecisionCase{"on device only connected eligible, asset required, cleanup preparing",
                     input(onDeviceOnly, true, "en_US", Availability::assetRequired(), Availability::preparing()),
                     Route::wait(Reason::modelDownload), Route::wait(Reason::modelPreparing)},
        DecisionCase{"on device only offline eligible, both available",
                     input(onDeviceOnly, false, "pt_PT", Availability::available("s"), Availability::available("m")),
                     onDevice("s"), onDevice("m")},
        DecisionCase{"on device only offline eligible, cleanup unavailable",
                     input(onDeviceOnly, false, "pt_PT", Availability::available("s"), Availability::unavailable()),
                     onDevice("s"), Route::wait(Reason::onDeviceUnavailable)},
        DecisionCase{"on device only not eligible though both available",
                     input(onDeviceOnly, true, "es_ES", Availability::available("s"), Availability::available("m")),
                     Route::wait(Reason::unsupportedLocale), Route::wait(Reason::unsupportedLocale)},
        DecisionCase{"on device only offline not eligible",
                     input(onDeviceOnly, false, "fr_FR", Availability::available("s"), Availability::available("m")),
                     Route::wait(Reason::unsupportedLocale), Route::wait(Reason::unsupportedLocale)}),
    caseName);

TEST(PipelineRoutingDecision, AutomaticAndConnectedIsAlwaysTheCloud) {
    // The empty locale and "_US" have no language part at all, and the cloud route must still be
    // chosen for them.
    for (const char* locale : {"en_US", "es_ES", "", "_US"})
        for (const auto& speech : allAvailabilities())
            for (const auto& cleanup : allAvailabilities()) {
                const auto d = PipelineRoutingPolicy::builtIn().route(input(automatic, true, locale, speech, cleanup));
                EXPECT_EQ(d.transcription, kCloud) << locale;
                EXPECT_EQ(d.cleanup, kCloud) << locale;
            }
}

TEST(PipelineRoutingDecision, OnDeviceOnlyIgnoresTheNetwork) {
    for (const char* locale : {"en_US", "es_ES"})
        for (const auto& speech : allAvailabilities())
            for (const auto& cleanup : allAvailabilities()) {
                const auto& policy = PipelineRoutingPolicy::builtIn();
                // Whole decisions are compared, so besides the routes the wait reasons must not
                // change with the connection either.
                EXPECT_EQ(policy.route(input(onDeviceOnly, true, locale, speech, cleanup)),
                          policy.route(input(onDeviceOnly, false, locale, speech, cleanup)))
                    << locale;
            }
}

TEST(PipelineRoutingDecision, Eligibility) {
    struct Case {
        const char* locale;
        bool eligible;
    };
    // Underscore and hyphen both end the language part, and a suffix such as @calendar=gregorian
    // does not count. Without a usable language, as in "" or "_US", the locale is not eligible.
    const Case cases[] = {
        {"pt_BR", true}, {"pt", true},     {"en_US", true},  {"en-US", true}, {"en_US@calendar=gregorian", true},
        {"es_ES", false}, {"", false},     {"_US", false},   {"123", false},  {"e", false},
    };
    for (const auto& c : cases) {
        const std::string locale = c.locale;
        const auto d = PipelineRoutingPolicy::builtIn().route(
            input(onDeviceOnly, false, locale, Availability::available("s"), Availability::available("m")));
        // With onDeviceOnly and both adapters available, the locale is the one thing that can make
        // this stage wait, so the route reveals eligibility directly.
        EXPECT_EQ(d.transcription, c.eligible ? onDevice("s") : Route::wait(Reason::unsupportedLocale)) << c.locale;
    }
    EXPECT_EQ(languageCodeOfLocale("pt_BR"), "pt");
    EXPECT_EQ(languageCodeOfLocale("es-ES"), "es");
    EXPECT_EQ(languageCodeOfLocale(""), std::nullopt);
    // The explicit length of 5 keeps the embedded zero byte. Built from the literal alone, the
    // string would end after "en" and look like a plain language code.
    EXPECT_EQ(languageCodeOfLocale(std::string("en\0US", 5)), std::nullopt);
}

TEST(PipelineRoutingDecision, UsesTheDecidingPolicysCodesAndVersion) {
    // This policy lists es and fr but not en, which turns the built-in outcome around: es_MX
    // executes and en_US waits. A policy with its codes hard-wired would fail here.
    const PipelineRoutingPolicy policy{"server-2026.1", {"es", "fr"}, 500};
    const auto spanish = policy.route(
        input(onDeviceOnly, false, "es_MX", Availability::available("s"), Availability::available("m")));
    EXPECT_EQ(spanish.transcription, onDevice("s"));
    EXPECT_EQ(spanish.policyVersion, "server-2026.1");
    const auto english = policy.route(
        input(onDeviceOnly, false, "en_US", Availability::available("s"), Availability::available("m")));
    EXPECT_EQ(english.transcription, Route::wait(Reason::unsupportedLocale));
}

TEST(PipelineRoutingDecision, SegmentationFollowsTheTokenEstimateOnly) {
    const auto& policy = PipelineRoutingPolicy::builtIn();  // maximum 3000
    struct Case {
        std::optional<int64_t> tokens;
        ProcessingPrivacy privacy;
        bool connected;
        bool segmented;
    };
    // The limit is inclusive: 3000 equals the maximum and needs no segmentation, 3001 does. A
    // missing or negative estimate never asks for it. INT64_MAX would expose arithmetic on the
    // estimate that overflows.
    const Case cases[] = {
        {std::nullopt, onDeviceOnly, false, false}, {3000, onDeviceOnly, false, false},
        {3001, onDeviceOnly, false, true},           {3001, automatic, true, true},  // even on the cloud route
        {-1, onDeviceOnly, false, false},           {INT64_MAX, onDeviceOnly, true, true},
    };
    for (const auto& c : cases) {
        const auto d = policy.route(input(c.privacy, c.connected, "en_US", Availability::available("s"),
                                          Availability::available("m"), c.tokens));
        // The -999 merely stands for a missing estimate in the failure message.
        EXPECT_EQ(d.cleanupRequiresSegmentation, c.segmented) << (c.tokens ? *c.tokens : -999);
    }
}

TEST(PipelineStageRoute, Equality) {
    EXPECT_EQ(Route::execute(PipelineExecutionLocation::cloud, "a"), Route::execute(PipelineExecutionLocation::cloud, "a"));
    EXPECT_NE(Route::execute(PipelineExecutionLocation::cloud, "a"), Route::execute(PipelineExecutionLocation::cloud, "b"));
    EXPECT_NE(Route::execute(PipelineExecutionLocation::cloud, "a"),
              Route::execute(PipelineExecutionLocation::onDevice, "a"));
    EXPECT_EQ(Route::wait(Reason::connection), Route::wait(Reason::connection));
    EXPECT_NE(Route::wait(Reason::connection), Route::wait(Reason::modelDownload));
    // The kinds differ, so the routes differ, even though the execute side has an empty snapshot.
    EXPECT_NE(Route::wait(Reason::connection), Route::execute(PipelineExecutionLocation::cloud, ""));
    // Fields that do not belong to the case take no part.
    Route waiting = Route::wait(Reason::connection);
    // The snapshot field exists in a waiting route as well, so a plain comparison of all members
    // would wrongly tell these two apart.
    waiting.snapshot = "leftover";
    EXPECT_EQ(waiting, Route::wait(Reason::connection));
}

}  // namespace
}  // namespace orvane
