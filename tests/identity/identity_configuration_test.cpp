/*
 * Checks the rules for the client version, base URL, credential namespace and joined endpoint
 * paths, largely through tables of raw text and expected result. The validators hand back an
 * optional that is empty when the text is refused, so a bad value is an ordinary result in these
 * tables. The last test reads the values built into the program instead, and shows that requiring
 * a refused value ends the process.
 */
#include <gtest/gtest.h>

#include "identity/IdentityConfiguration.h"

using namespace orvane;

TEST(IdentityConfiguration, ClientVersionIsPaddedToThreeNumericParts) {
    struct Case {
        std::string raw;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"1", "1.0.0"},
        {"2.5", "2.5.0"},
        {"1.2.3", "1.2.3"},
        {"01.2", "01.2.0"},
        {"\u0661.\u0662", "\u0661.\u0662.0"},             // Arabic-Indic digits kept as written
        {"\u2163.\u00bd.\u2460", "\u2163.\u00bd.\u2460"},  // Roman numeral, fraction, circled digit
        {"1\u0301.2", "1\u0301.2.0"},                       // a digit with a combining mark is numeric
        {"1.2.3.4", std::nullopt},
        {"1..2", std::nullopt},
        {"1.2.", std::nullopt},
        {".1", std::nullopt},
        {"1.2-beta", std::nullopt},
        {"v1.2", std::nullopt},
        {" 1.2", std::nullopt},
        {"1.2 ", std::nullopt},
        {"", std::nullopt},
        {"1.\u0301", std::nullopt},  // a dot with a combining mark is no separator, and not numeric
        {"1.a", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(validateClientVersion(c.raw), c.expected) << c.raw;
}

TEST(IdentityConfiguration, BaseUrlMustBeHttpsOnTheServiceHost) {
    const std::string host = "api.orvane.app";
    struct Case {
        std::string raw;
        bool valid;
    };
    // Scheme and host are compared in the case they are written, so HTTPS and API.orvane.app fail.
    // Port, path, query and user name may vary, but a port that is not a number or a broken
    // percent escape refuses the whole text.
    const Case cases[] = {
        {"https://api.orvane.app", true},
        {"https://api.orvane.app/", true},
        {"https://api.orvane.app:8443/api/", true},
        {"https://api.orvane.app/api?region=eu", true},
        {"https://user@api.orvane.app/", true},
        {"http://api.orvane.app/", false},
        {"HTTPS://api.orvane.app/", false},
        {"https://API.orvane.app/", false},
        {"https://other.example/", false},
        {"https://api.orvane.app.other.example/", false},
        {"https://other.example/api.orvane.app", false},
        {"api.orvane.app", false},  // a relative reference parses but has no scheme
        {"//api.orvane.app/", false},
        {"https:///path", false},
        {"https://api.orvane.app:port/", false},
        {"https://api.orvane.app/a path", false},
        {"https://api.orvane.app/%zz", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto url = validateAPIBaseURL(c.raw, host);
        EXPECT_EQ(url.has_value(), c.valid) << c.raw;
        // The check above does not leave the loop on failure, so the value is read only when there
        // is one.
        if (url) {
            EXPECT_EQ(url->text, c.raw);  // kept as written
        }
    }
}

TEST(IdentityConfiguration, CredentialNamespaceIsOneOfTwoWords) {
    EXPECT_EQ(validateCredentialNamespace("development"), "development");
    EXPECT_EQ(validateCredentialNamespace("production"), "production");
    // The whole text must match, so a leading space or a trailing line break is enough to refuse
    // it.
    for (std::string bad : {"Production", "prod", "", " production", "production\n"})
        EXPECT_FALSE(validateCredentialNamespace(bad)) << bad;
}

TEST(IdentityConfiguration, EndpointPathsJoinWithExactlyOneSlash) {
    struct Case {
        std::string base, joined;
    };
    // The path goes in before the query: a base ending in /api?x=1 gives
    // /api/v1/identity/device/token?x=1.
    const Case cases[] = {
        {"https://api.orvane.app", "https://api.orvane.app/v1/identity/device/token"},
        {"https://api.orvane.app/", "https://api.orvane.app/v1/identity/device/token"},
        {"https://api.orvane.app/api", "https://api.orvane.app/api/v1/identity/device/token"},
        {"https://api.orvane.app:8443/api/", "https://api.orvane.app:8443/api/v1/identity/device/token"},
        {"https://api.orvane.app/api?x=1", "https://api.orvane.app/api/v1/identity/device/token?x=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseServiceURL(c.base)->appendingPath("v1/identity/device/token"), c.joined) << c.base;
}

TEST(IdentityConfiguration, BuildValuesAreValidAndInvalidOnesStopTheProcess) {
    EXPECT_EQ(apiBaseURL().scheme, "https");
    EXPECT_EQ(apiBaseURL().host, std::string(serviceHost()));
    EXPECT_TRUE(credentialNamespace() == "production" || credentialNamespace() == "development");
    EXPECT_TRUE(validateClientVersion(clientVersion()));
    // The death test runs the call in a child process and looks for the setting's name in what
    // that process writes to stderr.
    EXPECT_DEATH(requireConfigurationValue(validateCredentialNamespace("prod"), "ORVANE_CREDENTIAL_NAMESPACE"),
                 "ORVANE_CREDENTIAL_NAMESPACE");
}
