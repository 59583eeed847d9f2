/*
 * Pins the JSON text of the identity records in both directions. Records are encoded and compared
 * with golden text character by character, so member order, omitted members and letter case all
 * count. Reading is tested from the other side: unknown members are skipped, while a missing or
 * mistyped required member throws JsonDecodeError for the whole record. The last test joins the
 * two and checks that stored records come back equal after a write and a read. The identifiers and
 * credentials at the top are shared by the tests, and the golden texts repeat their values, so
 * both must change together.
 */
#include <gtest/gtest.h>

#include <functional>

#include "identity/IdentityWireRecords.h"

using namespace orvane;

namespace {

// Three different identifiers, so that an account, installation or operation read into the wrong
// place shows up in a comparison. The golden texts repeat them in upper case, the form in which a
// Uuid is written.
const Uuid kAccount = *Uuid::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
const Uuid kInstallation = *Uuid::parse("F0E1D2C3-B4A5-4697-8879-6A5B4C3D2E1F");
const Uuid kOperation = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// Sign-in form of the credential, with four response members where the registration form has two.
// The empty braces become an empty clientExtensionResults object, which is written as {} and not
// left out.
AuthenticationCredentialJSON authenticationCredential() {
    return {"cred", "cred", {"Y2xpZW50", "YXV0aA", "c2ln", "dXNlcg"}, "platform", {}, "public-key"};
}

// The response holds just clientDataJSON and attestationObject; the members around it have the
// same names and order as in the sign-in form.
RegistrationCredentialJSON registrationCredential() {
    return {"cred", "cred", {"Y2xpZW50", "YXR0"}, "platform", {}, "public-key"};
}

}  // namespace

TEST(IdentityWireRecords, WritesEveryRecordInItsGoldenForm) {
    // Used alone and nested in several finish requests, which store it under different names:
    // proof in DeviceTokenFinishRequest, installation in the registration records. Its id is plain
    // text and stays lower case, whereas identifiers held as Uuid are written in upper case.
    const auto proof = InstallationProof::deviceKey("f0e1d2c3-b4a5-4697-8879-6a5b4c3d2e1f", "MFkw", "MEUC");
    struct Case {
        const char* name;
        // Filled while the table is being built, so an encoder that throws ends the test before
        // any pair is compared.
        std::string encoded;
        // Key spelling differs between records: PendingPasskeyRegistration and
        // AccountDeletionIntent use accountID, the others that name an account use accountId.
        // bodyData is base64 with padding, so the 7 bytes of {"a":1} become 12 characters ending
        // in ==.
        std::string golden;
    };
    // Optional members without a value are left out and not written as null:
    // AuthenticationBeginRequest without an account gives {}. The expiry is signed and needs more
    // than 32 bits, as shown by -5 and by 1700000000123, which is above 4294967295. A proof or
    // authorization writes its kind first, as type, followed by the members that belong to that
    // kind. Text identifiers such as "AcC-1" keep their letter case.
    const Case cases[] = {
        {"IdentitySession",
         encodeIdentityRecord(IdentitySession{kAccount, kInstallation, "tok", 1700000000123,
                                              InstallationIntegrityTier::deviceKey}),
         R"({"accountId":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","installationId":"F0E1D2C3-B4A5-4697-8879-6A5B4C3D2E1F",)"
         R"("serviceToken":"tok","expiresAtMs":1700000000123,"integrityTier":"deviceKey"})"},
        {"IdentitySession without tier",
         encodeIdentityRecord(IdentitySession{kAccount, kInstallation, "tok", -5, std::nullopt}),
         R"({"accountId":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","installationId":"F0E1D2C3-B4A5-4697-8879-6A5B4C3D2E1F",)"
         R"("serviceToken":"tok","expiresAtMs":-5})"},
        {"InferenceSession without account",
         encodeIdentityRecord(InferenceSession{std::nullopt, kInstallation, "tok", 42, "inference", std::nullopt}),
         R"({"installationId":"F0E1D2C3-B4A5-4697-8879-6A5B4C3D2E1F","serviceToken":"tok","expiresAtMs":42,)"
         R"("scope":"inference"})"},
        {"InferenceSession with account and tier",
         encodeIdentityRecord(
             InferenceSession{kAccount, kInstallation, "tok", 42, "saved", InstallationIntegrityTier::appAttest}),
         R"({"accountId":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","installationId":"F0E1D2C3-B4A5-4697-8879-6A5B4C3D2E1F",)"
         R"("serviceToken":"tok","expiresAtMs":42,"scope":"saved","integrityTier":"appAttest"})"},
        {"deviceKey proof", encodeIdentityRecord(proof),
         R"({"type":"deviceKey","id":"f0e1d2c3-b4a5-4697-8879-6a5b4c3d2e1f","publicKeySpki":"MFkw","signature":"MEUC"})"},
        {"appAttestAssertion proof", encodeIdentityRecord(InstallationProof::appAttestAssertion("i", "k", "a")),
         R"({"type":"appAttestAssertion","id":"i","keyId":"k","assertion":"a"})"},
        {"appAttestAttestation proof", encodeIdentityRecord(InstallationProof::appAttestAttestation("i", "k", "o")),
         R"({"type":"appAttestAttestation","id":"i","keyId":"k","attestationObject":"o"})"},
        {"deviceCheck proof", encodeIdentityRecord(InstallationProof{InstallationProof::DeviceCheck{"i", "t", "p", "s"}}),
         R"({"type":"deviceCheck","id":"i","deviceToken":"t","publicKeySpki":"p","signature":"s"})"},
        {"developmentSimulator proof",
         encodeIdentityRecord(InstallationProof{InstallationProof::DevelopmentSimulator{"i", "p", "s"}}),
         R"({"type":"developmentSimulator","id":"i","publicKeySpki":"p","signature":"s"})"},
        {"DeviceTokenBeginRequest", encodeIdentityRecord(DeviceTokenBeginRequest{"abc"}), R"({"installationId":"abc"})"},
        {"DeviceTokenFinishRequest", encodeIdentityRecord(DeviceTokenFinishRequest{"abc", "ch", proof}),
         R"({"installationId":"abc","challengeId":"ch","proof":{"type":"deviceKey",)"
         R"("id":"f0e1d2c3-b4a5-4697-8879-6a5b4c3d2e1f","publicKeySpki":"MFkw","signature":"MEUC"}})"},
        {"InstallationRegistrationFinish", encodeIdentityRecord(InstallationRegistrationFinish{"ch", proof}),
         R"({"challengeId":"ch","installation":{"type":"deviceKey","id":"f0e1d2c3-b4a5-4697-8879-6a5b4c3d2e1f",)"
         R"("publicKeySpki":"MFkw","signature":"MEUC"}})"},
        {"IntegrityUpgradeFinish with device key",
         encodeIdentityRecord(IntegrityUpgradeFinish{"ch", InstallationProof::appAttestAttestation("i", "k", "o"),
                                                     IntegrityUpgradeAuthorization::deviceKey("p", "s")}),
         R"({"challengeId":"ch","installation":{"type":"appAttestAttestation","id":"i","keyId":"k",)"
         R"("attestationObject":"o"},"authorization":{"type":"deviceKey","publicKeySpki":"p","signature":"s"}})"},
        {"IntegrityUpgradeAuthorization passkey",
         encodeIdentityRecord(IntegrityUpgradeAuthorization::passkey(authenticationCredential())),
         R"({"type":"passkey","credential":{"id":"cred","rawId":"cred","response":{"clientDataJSON":"Y2xpZW50",)"
         R"("authenticatorData":"YXV0aA","signature":"c2ln","userHandle":"dXNlcg"},"authenticatorAttachment":"platform",)"
         R"("clientExtensionResults":{},"type":"public-key"}})"},
        {"AuthenticationBeginRequest without account", encodeIdentityRecord(AuthenticationBeginRequest{}), "{}"},
        {"AuthenticationBeginRequest with account", encodeIdentityRecord(AuthenticationBeginRequest{"acc"}),
         R"({"accountId":"acc"})"},
        {"AuthenticationFinish",
         encodeIdentityRecord(AuthenticationFinish{"ch", authenticationCredential(),
                                                   InstallationProof::appAttestAssertion("i", "k", "a")}),
         R"({"challengeId":"ch","credential":{"id":"cred","rawId":"cred","response":{"clientDataJSON":"Y2xpZW50",)"
         R"("authenticatorData":"YXV0aA","signature":"c2ln","userHandle":"dXNlcg"},"authenticatorAttachment":"platform",)"
         R"("clientExtensionResults":{},"type":"public-key"},"installation":{"type":"appAttestAssertion","id":"i",)"
         R"("keyId":"k","assertion":"a"}})"},
        {"RegistrationFinish",
         encodeIdentityRecord(RegistrationFinish{"ch", "AcC-1", registrationCredential(), proof}),
         R"({"challengeId":"ch","accountId":"AcC-1","credential":{"id":"cred","rawId":"cred","response":)"
         R"({"clientDataJSON":"Y2xpZW50","attestationObject":"YXR0"},"authenticatorAttachment":"platform",)"
         R"("clientExtensionResults":{},"type":"public-key"},"installation":{"type":"deviceKey",)"
         R"("id":"f0e1d2c3-b4a5-4697-8879-6a5b4c3d2e1f","publicKeySpki":"MFkw","signature":"MEUC"}})"},
        {"AccountDeletionBeginRequest", encodeIdentityRecord(AccountDeletionBeginRequest{"op", "secret", "acc"}),
         R"({"operationId":"op","receiptSecret":"secret","accountId":"acc"})"},
        {"AccountDeletionFinish", encodeIdentityRecord(AccountDeletionFinish{"op", "ch", authenticationCredential()}),
         R"({"operationId":"op","challengeId":"ch","credential":{"id":"cred","rawId":"cred","response":)"
         R"({"clientDataJSON":"Y2xpZW50","authenticatorData":"YXV0aA","signature":"c2ln","userHandle":"dXNlcg"},)"
         R"("authenticatorAttachment":"platform","clientExtensionResults":{},"type":"public-key"}})"},
        {"AccountDeletionReceiptRequest", encodeIdentityRecord(AccountDeletionReceiptRequest{"op", "secret"}),
         R"({"operationId":"op","receiptSecret":"secret"})"},
        {"PendingPasskeyRegistration", encodeIdentityRecord(PendingPasskeyRegistration{kAccount, toBytes("{\"a\":1}")}),
         R"({"accountID":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","bodyData":"eyJhIjoxfQ=="})"},
        {"AccountDeletionIntent list",
         encodeIdentityRecord(std::vector<AccountDeletionIntent>{{kAccount, kOperation, "rs"}}),
         R"([{"accountID":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","operationId":"11111111-2222-4333-8444-555555555555",)"
         R"("receiptSecret":"rs"}])"},
    };
    // Comparing whole strings makes a reordered member fail, although a JSON reader would see the
    // same object. The name tells which record broke, and the loop goes on to the remaining ones.
    for (const auto& c : cases) EXPECT_EQ(c.encoded, c.golden) << c.name;
}

TEST(IdentityWireRecords, ReadsResponsesIgnoringUnknownMembersAndUuidCase) {
    // The known members arrive in the reverse of the order in which they are written, after two
    // unknown ones, apiVersion and extra, and with lower-case identifiers. So members have to be
    // found by name, and a Uuid has to compare by value and not by spelling.
    auto session = decodeIdentityRecord<IdentitySession>(
        R"({"apiVersion":"v1","extra":[1],"integrityTier":"appAttest","expiresAtMs":9,"serviceToken":"t",)"
        R"("installationId":"f0e1d2c3-b4a5-4697-8879-6a5b4c3d2e1f","accountId":"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9"})");
    EXPECT_EQ(session, (IdentitySession{kAccount, kInstallation, "t", 9, InstallationIntegrityTier::appAttest}));
    // Written back (as the keychain keeps it) with upper-case identifiers, and read back equal.
    std::string stored = encodeIdentityRecord(session);
    // The input spelled the identifiers in lower case, so finding the upper-case form shows that
    // the text was written anew from the value.
    EXPECT_NE(stored.find(kAccount.upperString()), std::string::npos);
    EXPECT_EQ(decodeIdentityRecord<IdentitySession>(stored), session);

    // For the optional account and tier, an absent member and a null one mean the same: both texts
    // must give one and the same record with two empty optionals. In IdentitySession the account
    // is required, so leaving it out is an error there.
    for (std::string text : {
             R"({"installationId":"F0E1D2C3-B4A5-4697-8879-6A5B4C3D2E1F","serviceToken":"t","expiresAtMs":9,"scope":"s"})",
             R"({"accountId":null,"integrityTier":null,"installationId":"F0E1D2C3-B4A5-4697-8879-6A5B4C3D2E1F",)"
             R"("serviceToken":"t","expiresAtMs":9,"scope":"s"})"}) {
        auto inference = decodeIdentityRecord<InferenceSession>(text);
        EXPECT_EQ(inference, (InferenceSession{std::nullopt, kInstallation, "t", 9, "s", std::nullopt})) << text;
    }

    // Expected records are filled by position and give each member its own value, so two members
    // read into each other's place would not compare equal.
    EXPECT_EQ(decodeIdentityRecord<AuthenticationBegin>(
                  R"({"challengeId":"c","challenge":"x","allowedCredentialIds":["a","b"],"relyingPartyIdentifier":"r"})"),
              (AuthenticationBegin{"c", "x", {"a", "b"}, "r"}));
    // An empty allowedCredentialIds array is a valid list with no entries. That is not the same as
    // leaving the member out, which the strict test refuses for AuthenticationBegin.
    EXPECT_EQ(decodeIdentityRecord<AccountDeletionBegin>(
                  R"({"operationId":"o","accountId":"a","challengeId":"c","challenge":"x","relyingPartyIdentifier":"r",)"
                  R"("allowedCredentialIds":[]})"),
              (AccountDeletionBegin{"o", "a", "c", "x", "r", {}}));
    // All five members are plain text here. Even accountId is not parsed as an identifier, so "a"
    // is accepted, while the same value in an IdentitySession would fail.
    EXPECT_EQ(decodeIdentityRecord<RegistrationBegin>(
                  R"({"challengeId":"c","accountId":"a","challenge":"x","userId":"u","relyingPartyIdentifier":"r"})"),
              (RegistrationBegin{"c", "a", "x", "u", "r"}));
    EXPECT_EQ(decodeIdentityRecord<IntegrityUpgradeBegin>(R"({"challengeId":"c","challenge":"x","relyingPartyIdentifier":"r"})"),
              (IntegrityUpgradeBegin{"c", "x", "r"}));

    // Here operationId must be a real UUID, unlike in AccountDeletionBegin, where "o" is accepted.
    // The four planes sit in a nested object and are all required.
    auto receipt = decodeIdentityRecord<AccountDeletionReceipt>(
        R"({"operationId":"11111111-2222-4333-8444-555555555555","status":"pending",)"
        R"("planes":{"d1":"a","r2":"b","vectorize":"c","agentCredentials":"d"}})");
    // The two nullopt values stand for optional members missing from the text; they are read as
    // empty and not as zero or empty text.
    EXPECT_EQ(receipt, (AccountDeletionReceipt{kOperation, "pending", std::nullopt, std::nullopt, {"a", "b", "c", "d"}}));
    // A change to one plane alone must make the copies differ, which shows that the comparison
    // reaches into the nested planes.
    auto other = receipt;
    other.planes.agentCredentials = "e";
    EXPECT_NE(receipt, other);

    // code, message and retryable are required. stage is optional and stays empty when the answer
    // has none, which is how a rejection without a stage arises in the transport.
    auto envelope = decodeIdentityRecord<IdentityAPIErrorEnvelope>(
        R"({"error":{"code":"expired","message":"m","retryable":true}})");
    EXPECT_EQ(envelope.error.code, "expired");
    EXPECT_TRUE(envelope.error.retryable);
    EXPECT_FALSE(envelope.error.stage);
}

// A record is read completely or not at all: one bad member throws, and no partly filled record
// comes back. An unknown value in an optional member counts as bad too, and is not treated as if
// the member were absent.
TEST(IdentityWireRecords, StrictReadingFailsTheWholeRecord) {
    using Decode = std::function<void(std::string_view)>;
    // Each reader fixes the record type and drops the result, since only the throw matters. Giving
    // them one common function type lets a single table mix cases for different records.
    const Decode identitySession = [](std::string_view t) { decodeIdentityRecord<IdentitySession>(t); };
    const Decode inferenceSession = [](std::string_view t) { decodeIdentityRecord<InferenceSession>(t); };
    const Decode errorEnvelope = [](std::string_view t) { decodeIdentityRecord<IdentityAPIErrorEnvelope>(t); };
    const Decode versionEnvelope = [](std::string_view t) { decodeIdentityRecord<APIResponseVersionEnvelope>(t); };
    const Decode deviceTokenBegin = [](std::string_view t) { decodeIdentityRecord<DeviceTokenBegin>(t); };
    const Decode authenticationBegin = [](std::string_view t) { decodeIdentityRecord<AuthenticationBegin>(t); };
    const Decode receipt = [](std::string_view t) { decodeIdentityRecord<AccountDeletionReceipt>(t); };
    // bodyData needs its base64 padding: "e30" is refused. The other pending case has well-formed
    // "e30=" and fails for its key, which is accountId where this record expects accountID.
    const Decode pending = [](std::string_view t) { decodeIdentityRecord<PendingPasskeyRegistration>(t); };
    // Intents are stored as a list, so a lone object is refused even when it is a complete intent,
    // and one entry without its secret fails the entire list.
    const Decode intents = [](std::string_view t) { decodeIdentityRecord<std::vector<AccountDeletionIntent>>(t); };

    // Two valid identifiers without the outer braces, so that a case can add the remaining members
    // and spoil just the one it is about.
    const std::string ids = R"("accountId":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","installationId":"F0E1D2C3-B4A5-4697-8879-6A5B4C3D2E1F")";
    // A complete planes member. With it in place, a receipt case fails for its own fault, such as
    // an operationId of "op", and not because a plane is missing.
    const std::string planes = R"("planes":{"d1":"a","r2":"b","vectorize":"c","agentCredentials":"d"})";
    struct Case {
        const char* name;
        // Refers to one of the named readers above, which live until the end of the test and so
        // outlast the table.
        const Decode& decode;
        std::string text;
    };
    // Values are not converted: "1" for a number, 5 for text and "no" for a flag all fail, and an
    // expiry of 1.5 is refused instead of being cut to 1. Names of tiers match by letter case, so
    // "DeviceKey" fails although "deviceKey" is known. A null in a required member fails just as a
    // missing one does. When adding a case, keep the rest of its text valid, or it may throw for
    // another reason and prove nothing about the member it names.
    const Case cases[] = {
        {"session missing token", identitySession, "{" + ids + R"(,"expiresAtMs":1})"},
        {"session null token", identitySession, "{" + ids + R"(,"serviceToken":null,"expiresAtMs":1})"},
        {"session number token", identitySession, "{" + ids + R"(,"serviceToken":5,"expiresAtMs":1})"},
        {"session string expiry", identitySession, "{" + ids + R"(,"serviceToken":"t","expiresAtMs":"1"})"},
        {"session fractional expiry", identitySession, "{" + ids + R"(,"serviceToken":"t","expiresAtMs":1.5})"},
        {"session unknown tier", identitySession, "{" + ids + R"(,"serviceToken":"t","expiresAtMs":1,"integrityTier":"DeviceKey"})"},
        {"session tier of wrong type", identitySession, "{" + ids + R"(,"serviceToken":"t","expiresAtMs":1,"integrityTier":1})"},
        {"session missing account", identitySession,
         R"({"installationId":"F0E1D2C3-B4A5-4697-8879-6A5B4C3D2E1F","serviceToken":"t","expiresAtMs":1})"},
        {"session account not a UUID", identitySession,
         R"({"accountId":"acc","installationId":"F0E1D2C3-B4A5-4697-8879-6A5B4C3D2E1F","serviceToken":"t","expiresAtMs":1})"},
        {"session not an object", identitySession, "[]"},
        {"session not JSON", identitySession, "{"},
        {"inference missing scope", inferenceSession, "{" + ids + R"(,"serviceToken":"t","expiresAtMs":1})"},
        {"inference account not a UUID", inferenceSession,
         R"({"accountId":"x","installationId":"F0E1D2C3-B4A5-4697-8879-6A5B4C3D2E1F","serviceToken":"t","expiresAtMs":1,"scope":"s"})"},
        {"inference unknown tier", inferenceSession,
         "{" + ids + R"(,"serviceToken":"t","expiresAtMs":1,"scope":"s","integrityTier":"none"})"},
        {"error detail without message", errorEnvelope, R"({"error":{"code":"c","retryable":false}})"},
        {"error detail without retryable", errorEnvelope, R"({"error":{"code":"c","message":"m"}})"},
        {"error detail retryable as text", errorEnvelope, R"({"error":{"code":"c","message":"m","retryable":"no"}})"},
        {"error without detail", errorEnvelope, R"({"code":"c","message":"m","retryable":false})"},
        {"version missing", versionEnvelope, R"({"challengeId":"c"})"},
        {"version not text", versionEnvelope, R"({"apiVersion":1})"},
        {"device begin missing challenge", deviceTokenBegin, R"({"challengeId":"c"})"},
        {"device begin null challenge", deviceTokenBegin, R"({"challengeId":"c","challenge":null})"},
        {"allowed ids not strings", authenticationBegin,
         R"({"challengeId":"c","challenge":"x","allowedCredentialIds":[1],"relyingPartyIdentifier":"r"})"},
        {"allowed ids missing", authenticationBegin, R"({"challengeId":"c","challenge":"x","relyingPartyIdentifier":"r"})"},
        {"receipt without planes", receipt, R"({"operationId":"11111111-2222-4333-8444-555555555555","status":"s"})"},
        {"receipt plane missing", receipt,
         R"({"operationId":"11111111-2222-4333-8444-555555555555","status":"s","planes":{"d1":"a","r2":"b","vectorize":"c"}})"},
        {"receipt operation not a UUID", receipt, R"({"operationId":"op","status":"s",)" + planes + "}"},
        {"receipt deletedAtMs as text", receipt,
         R"({"operationId":"11111111-2222-4333-8444-555555555555","status":"s","deletedAtMs":"1",)" + planes + "}"},
        {"pending body not base64", pending, R"({"accountID":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","bodyData":"e30"})"},
        {"pending with the session's key", pending, R"({"accountId":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","bodyData":"e30="})"},
        {"intents as a single object", intents,
         R"({"accountID":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","operationId":"11111111-2222-4333-8444-555555555555","receiptSecret":"s"})"},
        {"intent without secret", intents,
         R"([{"accountID":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","operationId":"11111111-2222-4333-8444-555555555555"}])"},
    };
    // A throw of another type fails the check as well, so text that is not JSON, such as "{", must
    // also surface as JsonDecodeError and not as the JSON parser's own exception.
    for (const auto& c : cases) EXPECT_THROW(c.decode(c.text), JsonDecodeError) << c.name;
}

TEST(IdentityWireRecords, StoredRecordsRoundTripExactly) {
    // A resend of a pending registration must carry the very bytes first built.
    std::string body = encodeIdentityRecord(RegistrationFinish{"ch", "acc", registrationCredential(),
                                                               InstallationProof::deviceKey("i", "p", "s")});
    // The body is kept as bytes and not as a nested record, so reading it back needs no second
    // encoding that could change member order or spelling.
    PendingPasskeyRegistration pendingRegistration{kAccount, toBytes(body)};
    auto read = decodeIdentityRecord<PendingPasskeyRegistration>(encodeIdentityRecord(pendingRegistration));
    // Compared as text with the first body. Equal records would not be enough, because the same
    // record can be spelled in more than one way.
    EXPECT_EQ(toString(read.bodyData), body);
    EXPECT_EQ(read.accountID, kAccount);

    // The entries differ in identifiers and secret, so a lost entry, a changed order or a swap of
    // account and operation within an entry would be noticed.
    std::vector<AccountDeletionIntent> list{{kAccount, kOperation, "a"}, {kInstallation, kAccount, "b"}};
    EXPECT_EQ(decodeIdentityRecord<std::vector<AccountDeletionIntent>>(encodeIdentityRecord(list)), list);
    // No open intents is a valid stored state. It reads as an empty list, unlike damaged text,
    // which throws.
    EXPECT_TRUE(decodeIdentityRecord<std::vector<AccountDeletionIntent>>("[]").empty());

    // Both optional members are set, and the tier is deviceCheck, which the golden texts use only
    // as a proof type. This covers writing and reading that tier name in one step.
    InferenceSession session{kAccount, kInstallation, "t", 1, "s", InstallationIntegrityTier::deviceCheck};
    EXPECT_EQ(decodeIdentityRecord<InferenceSession>(encodeIdentityRecord(session)), session);
}
