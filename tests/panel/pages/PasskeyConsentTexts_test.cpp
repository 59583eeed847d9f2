/*
 * Pins the wording of the passkey consent prompt. passkeyPurpose first picks one of three
 * purposes, and passkeyConsentTexts then builds the title and message from that purpose, the site
 * and the account name.
 */
#include "panel/pages/PasskeyConsentTexts.h"

#include <gtest/gtest.h>

namespace orvane::panel::pages {
namespace {

TEST(PasskeyConsentTextsTest, PurposeByKindAndRunningDeletion) {
    EXPECT_EQ(passkeyPurpose(true, false), PasskeyPurpose::create);
    // Creating a passkey takes precedence, so a running deletion matters only when an existing
    // passkey is requested.
    EXPECT_EQ(passkeyPurpose(true, true), PasskeyPurpose::create);
    EXPECT_EQ(passkeyPurpose(false, false), PasskeyPurpose::signIn);
    EXPECT_EQ(passkeyPurpose(false, true), PasskeyPurpose::deleteAccount);
}

TEST(PasskeyConsentTextsTest, EachPurposeNamesWhoAsksAndWhatFor) {
    struct Case {
        PasskeyPurpose purpose;
        const char* title;
        const char* message;
    };
    const Case cases[] = {
        {PasskeyPurpose::create, "Create a passkey for orvane.app?",
         "orvane.app asks to create a passkey for \u201Corvane\u201D. It is kept in your desktop keyring on this "
         "computer."},
        {PasskeyPurpose::signIn, "Sign in to orvane.app?",
         "orvane.app asks to sign in with your passkey for \u201Corvane\u201D from your desktop keyring."},
        {PasskeyPurpose::deleteAccount, "Delete your orvane.app account?",
         "orvane.app asks for your passkey for \u201Corvane\u201D to confirm deleting your account and its Saved "
         "history."},
    };
    for (const auto& c : cases) {
        // Site and account name are passed in and must turn up in the sentences, while the two
        // button titles stay the same for every purpose.
        const auto texts = passkeyConsentTexts(c.purpose, "orvane.app", "orvane");
        EXPECT_EQ(texts.title, c.title);
        EXPECT_EQ(texts.message, c.message);
        EXPECT_EQ(texts.continueTitle, "Continue");
        EXPECT_EQ(texts.cancelTitle, "Cancel");
    }
    // A passkey without an account name is not named.
    EXPECT_EQ(passkeyConsentTexts(PasskeyPurpose::signIn, "orvane.app", "").message,
              "orvane.app asks to sign in with your passkey from your desktop keyring.");
}

}  // namespace
}  // namespace orvane::panel::pages
