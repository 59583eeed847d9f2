/*
 * Checks how DeviceProofs proves an installation to the service, with an in-memory keychain and a
 * fake attestation service in place of the platform. The integrity tier read from the stored
 * records decides the path: the App Attest tier asks the attestation service for an assertion, and
 * the other tiers sign with a P-256 key kept in the keychain. Both paths cover the same eight-line
 * proof text, which the tests rebuild on their own to verify signatures and hashes. A test writes
 * the tier and key id to the store first, may script the next failure, and then requests a proof.
 * Saved and inference installations use separate items throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "common/Hex.h"
#include "identity/DeviceProofs.h"
#include "identity/IdentityClientError.h"
#include "support/common/CaughtError.h"
#include "platform/crypto/P256PrivateKey.h"
#include "platform/crypto/Sha256.h"
#include "platform/device_check/DeviceCheckError.h"
#include "platform/device_check/UnsupportedAppAttestService.h"
#include "support/device_check/FakeAppAttestService.h"
#include "support/keychain/InMemoryKeychain.h"

using namespace orvane;
using orvane::testing::caught;
using orvane::testing::FakeAppAttestService;
using orvane::testing::InMemoryKeychain;
using platform::DeviceCheckError;
using Attest = FakeAppAttestService::Operation;
namespace status = platform::keychain_status;

namespace {

const Uuid kInstallation = *Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
const Uuid kAccount = *Uuid::parse("8B1E2C3D-0000-4000-8000-00000000000A");
// These 36 characters stand for exactly 27 bytes, the 26-byte prefix and the 0x04. Because 27
// divides by 3, no character mixes in bits of the key's coordinates, so the start is the same for
// each P-256 key.
const std::string kSpkiStart = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE";  // prefix and the point's 0x04

Bytes hashOf(const std::string& text) {
    auto digest = platform::sha256(text);
    return Bytes(digest.begin(), digest.end());
}

// Returns nullopt when the action throws no DeviceCheckError. That keeps "no such error" apart
// from code 0, which is a real code in the attestation table below.
std::optional<int> deviceCheckCode(const std::function<void()>& action) {
    auto error = caught<DeviceCheckError>(action);
    if (!error) return std::nullopt;
    return static_cast<int>(error->code());
}

// The members build on each other: the store needs the keychain, and the proofs need the store and
// the fake service. Keep them in this order, since C++ initialises members in the order of their
// declaration.
class DeviceProofsTest : public ::testing::Test {
protected:
    // Replaces the whole saved session record. Passing nullopt still writes a session, but one
    // without a tier, which is a different case from having no session.
    void setSavedTier(std::optional<InstallationIntegrityTier> tier) {
        IdentitySession session{kAccount, kInstallation, "token", 1'900'000'000'000, tier};
        store.writeData(toBytes(encodeIdentityRecord(session)), store.sessionName, false);
    }

    void setInferenceTier(std::optional<InstallationIntegrityTier> tier) {
        InferenceSession session{std::nullopt, kInstallation, "token", 1'900'000'000'000, "inference", tier};
        store.writeData(toBytes(encodeIdentityRecord(session)), store.inferenceSessionName, false);
    }

    // The key comes from the fake service, so the fake can later verify what was made with it. An
    // invented id would be unknown to it and each assertion would fail.
    std::string storeNewKeyID(bool inference = false) {
        std::string keyID = proofs.generateAppAttestKey();
        store.writeData(toBytes(keyID), inference ? store.inferenceAppAttestKeyIDName : store.appAttestKeyIDName, false);
        return keyID;
    }

    // Adds a bool to the count, so each item of class key counts as 1. Tests use it to show that
    // no device key was created on a path that must not need one.
    size_t keyItems() const {
        size_t count = 0;
        for (const auto& item : keychain.items()) count += item.attributes.itemClass == platform::KeychainItemClass::key;
        return count;
    }

    // Looks at the recorded queries and not at the items, so it also notices a lookup that found
    // nothing.
    bool anyKeyQuery() const {
        for (const auto& call : keychain.calls())
            if (call.query.itemClass == platform::KeychainItemClass::key) return true;
        return false;
    }

    // The stored tier decides which type of proof comes back. With the App Attest tier this same
    // call returns an assertion or throws, and several tests below rely on that.
    InstallationProof deviceKeyProof(bool inference = false) {
        return proofs.makeInstallationProof("device-token", "ch_01", "q83v-_A", "anonymous", kInstallation, inference);
    }

    InMemoryKeychain keychain;
    IdentityKeychainStore store{"production", keychain};
    FakeAppAttestService attest;
    DeviceProofs proofs{store, attest};
};

}  // namespace

TEST(DeviceProofText, GoldenBytes) {
    struct Case {
        std::string purpose, challengeId, challenge, account, type, keyLine, expected;
    };
    const Case cases[] = {
        {"device-token", "ch_01", "q83v-_A", "anonymous", "deviceKey", kSpkiStart,
         "orvane-device-proof-v2\ndevice-token\nch_01\nq83v-_A\nanonymous\n3f2504e0-4f89-11d3-9a0c-0305e82c3301\n"
         "deviceKey\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n"},
        {"device-token", "c", "x", "8b1e2c3d-0000-4000-8000-00000000000a", "appAttestAssertion", "a2V5LWlk",
         "orvane-device-proof-v2\ndevice-token\nc\nx\n8b1e2c3d-0000-4000-8000-00000000000a\n"
         "3f2504e0-4f89-11d3-9a0c-0305e82c3301\nappAttestAssertion\na2V5LWlk\n"},
        {"installation-integrity-upgrade", "u-1", "AAEC_-8", "anonymous", "appAttestAttestation", "-_-_",
         "orvane-device-proof-v2\ninstallation-integrity-upgrade\nu-1\nAAEC_-8\nanonymous\n"
         "3f2504e0-4f89-11d3-9a0c-0305e82c3301\nappAttestAttestation\n-_-_\n"},
        // Texts from the service and the flows go in exactly as given, empty ones included.
        {"passkey-registration", "", "", "ACCOUNT-AS-SENT", "deviceKey", "k",
         "orvane-device-proof-v2\npasskey-registration\n\n\nACCOUNT-AS-SENT\n"
         "3f2504e0-4f89-11d3-9a0c-0305e82c3301\ndeviceKey\nk\n"},
    };
    for (const auto& c : cases) {
        std::string text =
            deviceProofText(c.purpose, c.challengeId, c.challenge, c.account, kInstallation, c.type, c.keyLine);
        EXPECT_EQ(text, c.expected);
        // Eight lines: heading, purpose, challenge id, challenge, account, installation, proof
        // type and key. The last one is ended by a line feed too, and empty fields keep their
        // line, so a field's position never shifts.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
        EXPECT_EQ(text.back(), '\n');
    }
    // The UTF-8 bytes are what is signed and hashed.
    EXPECT_EQ(lowerHex(platform::sha256(cases[0].expected)),
              "4a7e3c71d6755dce7e774732f9285e2a2fe2677fe6e40588c8f91d6ec41713d7");
    std::string accented = deviceProofText("device-token", "\xC3\xA9", "c", "anonymous", kInstallation, "deviceKey", "k");
    // The heading line takes 23 bytes and "device-token" with its line feed 13, so the challenge
    // id starts at byte 36. Its two UTF-8 bytes and the line feed must follow unchanged.
    EXPECT_EQ(lowerHex(toBytes(accented.substr(36, 3))), "c3a90a");
}

TEST_F(DeviceProofsTest, DeviceKeyProofSignsTheProofText) {
    InstallationProof proof = deviceKeyProof();
    ASSERT_EQ(proof.type(), "deviceKey");
    const auto& deviceKey = std::get<InstallationProof::DeviceKey>(proof.value);
    EXPECT_EQ(deviceKey.id, "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    // A P-256 public key in this form has 26 + 65 = 91 bytes. That is 30 groups of three and one
    // byte over, so unpadded base64 needs 120 + 2 = 122 characters.
    EXPECT_EQ(deviceKey.publicKeySPKI.size(), 122u);
    EXPECT_EQ(deviceKey.publicKeySPKI.substr(0, 36), kSpkiStart);
    for (const std::string& text : {deviceKey.publicKeySPKI, deviceKey.signature})
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos);

    std::string text = deviceProofText("device-token", "ch_01", "q83v-_A", "anonymous", kInstallation, "deviceKey",
                                       deviceKey.publicKeySPKI);
    auto spki = base64UrlDecode(deviceKey.publicKeySPKI);
    auto signature = base64UrlDecode(deviceKey.signature);
    ASSERT_TRUE(spki && signature);
    EXPECT_TRUE(platform::verifyP256Sha256Signature(*spki, toBytes(text), *signature));
    // The counter-check: a verifier that accepted any text would also pass the line above.
    EXPECT_FALSE(platform::verifyP256Sha256Signature(*spki, toBytes(text + "x"), *signature));

    auto json = identityRecordToJson(proof);
    std::vector<std::string> members;
    for (const auto& [key, value] : json.items()) members.push_back(key);
    // Sorted so that the comparison does not depend on the order in which the JSON object lists
    // its members.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"id", "publicKeySpki", "signature", "type"}));
}

TEST_F(DeviceProofsTest, EachInstallationKindKeepsOneDeviceKey) {
    auto spkiOf = [](const InstallationProof& proof) {
        return std::get<InstallationProof::DeviceKey>(proof.value).publicKeySPKI;
    };
    std::string saved = spkiOf(deviceKeyProof(false));
    // A second proof must present the same public key; a service that remembers the key could not
    // recognise the installation otherwise.
    EXPECT_EQ(spkiOf(deviceKeyProof(false)), saved);
    std::string inference = spkiOf(deviceKeyProof(true));
    EXPECT_NE(inference, saved);
    EXPECT_EQ(spkiOf(deviceKeyProof(true)), inference);

    // Four proofs were made, but only two keys exist, one for each kind.
    ASSERT_EQ(keyItems(), 2u);
    for (const auto& item : keychain.items()) {
        EXPECT_EQ(item.attributes.accessibility, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
        EXPECT_FALSE(item.attributes.synchronizable);
        EXPECT_TRUE(item.attributes.applicationTag == store.savedDeviceKeyTag ||
                    item.attributes.applicationTag == store.inferenceDeviceKeyTag);
    }

    // After the store deletes a key, the next proof makes a new one.
    store.deleteDeviceKey(IdentityKeychainStore::DeviceKey::saved);
    EXPECT_NE(spkiOf(deviceKeyProof(false)), saved);
    EXPECT_EQ(spkiOf(deviceKeyProof(true)), inference);
}

TEST_F(DeviceProofsTest, EveryTierButAppAttestGivesADeviceKeyProof) {
    using Tier = InstallationIntegrityTier;
    // The first entry is "no tier", which is treated like the lower tiers and not as an error.
    for (std::optional<Tier> tier : {std::optional<Tier>{}, std::optional<Tier>{Tier::deviceCheck},
                                     std::optional<Tier>{Tier::deviceKey}}) {
        setSavedTier(tier);
        setInferenceTier(tier);
        EXPECT_EQ(deviceKeyProof(false).type(), "deviceKey");
        EXPECT_EQ(deviceKeyProof(true).type(), "deviceKey");
    }
    // For these tiers the attestation service is not even asked, so a proof does not depend on its
    // being available.
    EXPECT_TRUE(attest.calls().empty());
}

TEST_F(DeviceProofsTest, TierIsReadFromTheStoredItemsOfTheKind) {
    using Tier = InstallationIntegrityTier;
    EXPECT_FALSE(proofs.installationTier(false));
    EXPECT_FALSE(proofs.installationTier(true));

    // The registration uses the InferenceSession record type but is stored under the name for the
    // saved installation, so it affects only the saved kind.
    InferenceSession registration{std::nullopt, kInstallation, "t", 1, "registration", Tier::deviceCheck};
    store.writeData(toBytes(encodeIdentityRecord(registration)), store.savedInstallationRegistrationName, false);
    EXPECT_EQ(proofs.installationTier(false), Tier::deviceCheck);
    setSavedTier(std::nullopt);  // a session without a tier falls back to the registration
    EXPECT_EQ(proofs.installationTier(false), Tier::deviceCheck);
    // A tier in the session takes precedence over the one in the registration, which still says
    // deviceCheck.
    setSavedTier(Tier::appAttest);
    EXPECT_EQ(proofs.installationTier(false), Tier::appAttest);
    EXPECT_FALSE(proofs.installationTier(true));

    setInferenceTier(Tier::deviceKey);
    EXPECT_EQ(proofs.installationTier(true), Tier::deviceKey);

    // An item that exists but cannot be decoded is an error, not a missing tier. Treating it as
    // missing would silently move the installation to the device key path.
    store.writeData(toBytes("{}"), store.inferenceSessionName, false);
    EXPECT_EQ(caught<IdentityClientError>([&] { proofs.installationTier(true); }), IdentityClientError::keychain(-26275));
}

TEST_F(DeviceProofsTest, WithoutAnInstallationTheSavedInstallationIsUsed) {
    InstallationProof proof = proofs.makeInstallationProof("passkey-registration", "c", "x", "acct", std::nullopt, false);
    // No id was stored beforehand, so the first proof must have left one in the store. The second
    // proof has to use that id again and not make another.
    auto stored = store.installationID();
    ASSERT_TRUE(stored);
    EXPECT_EQ(proof.id(), stored->lowerString());
    EXPECT_EQ(proofs.makeInstallationProof("passkey-registration", "c", "x", "acct", std::nullopt, false).id(),
              proof.id());
}

TEST_F(DeviceProofsTest, AppAttestTierMakesAVerifiableAssertion) {
    std::string keyID = storeNewKeyID();
    setSavedTier(InstallationIntegrityTier::appAttest);
    InstallationProof proof = proofs.makeInstallationProof("device-token", "ch", "chal", kAccount.lowerString(),
                                                           kInstallation, false);
    ASSERT_EQ(proof.type(), "appAttestAssertion");
    const auto& assertion = std::get<InstallationProof::AppAttestAssertion>(proof.value);
    EXPECT_EQ(assertion.id, kInstallation.lowerString());
    // The store holds the id in standard base64 as the service gave it, while the proof carries
    // the same bytes in base64url.
    EXPECT_EQ(assertion.keyID, base64UrlEncode(*base64Decode(keyID)));

    std::string text = deviceProofText("device-token", "ch", "chal", kAccount.lowerString(), kInstallation,
                                       "appAttestAssertion", assertion.keyID);
    // The text is rebuilt with the base64url id from the proof, but the service is addressed by
    // the original id. Confusing the two would break either the hash or the key lookup.
    EXPECT_TRUE(attest.verifyAssertion(keyID, hashOf(text), *base64UrlDecode(assertion.assertion)));
    ASSERT_EQ(attest.calls().back().keyId, keyID);
    // The App Attest path must not leave an unused device key behind.
    EXPECT_EQ(keyItems(), 0u);

    auto json = identityRecordToJson(proof);
    std::vector<std::string> members;
    for (const auto& [key, value] : json.items()) members.push_back(key);
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"assertion", "id", "keyId", "type"}));
}

TEST_F(DeviceProofsTest, AppAttestTierNeverFallsBackToTheDeviceKey) {
    setSavedTier(InstallationIntegrityTier::appAttest);
    // Drops the calls made by the setup, so that anyKeyQuery sees only what the proof itself does.
    // At this point the tier is set but no key id is stored.
    keychain.clearCalls();
    EXPECT_EQ(caught<IdentityClientError>([&] { deviceKeyProof(); }), IdentityClientError::appAttestKeyInvalid());
    EXPECT_FALSE(anyKeyQuery());

    std::string keyID = storeNewKeyID();
    // Script and check are separate functions because the cases end in different exception types:
    // an invalid key becomes an IdentityClientError, while an unavailable server keeps its
    // DeviceCheckError.
    struct Case {
        std::string name;
        std::function<void()> script;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"invalid key", [&] { attest.failNext(Attest::generateAssertion, DeviceCheckError::Code::invalidKey); },
         [&] {
             EXPECT_EQ(caught<IdentityClientError>([&] { deviceKeyProof(); }),
                       IdentityClientError::appAttestKeyInvalid());
         }},
        {"server unavailable",
         [&] { attest.failNext(Attest::generateAssertion, DeviceCheckError::Code::serverUnavailable); },
         [&] { EXPECT_EQ(deviceCheckCode([&] { deviceKeyProof(); }), 4); }},
        {"neither result nor error", [&] { attest.answerNextWithNothing(Attest::generateAssertion); },
         [&] {
             EXPECT_EQ(caught<IdentityClientError>([&] { deviceKeyProof(); }),
                       IdentityClientError::deviceIntegrityUnavailable());
         }},
        {"completion dropped", [&] { attest.dropNext(Attest::generateAssertion); },
         [&] {
             EXPECT_EQ(caught<IdentityClientError>([&] { deviceKeyProof(); }),
                       IdentityClientError::deviceIntegrityUnavailable());
         }},
        {"another error", [&] {
             attest.failNextWith(Attest::generateAssertion, std::make_exception_ptr(std::runtime_error("other")));
         },
         [&] { EXPECT_TRUE(caught<std::runtime_error>([&] { deviceKeyProof(); })); }},
    };
    // Each script affects only the next assertion and is used up by its own check, so the cases
    // can share one service and one stored key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        c.check();
    }
    EXPECT_EQ(keyItems(), 0u);

    // "*" belongs to neither base64 alphabet, so the id cannot be re-encoded for the proof text.
    // It is readable text, though, which is why the error differs from the one for unreadable
    // bytes in the next test.
    store.writeData(toBytes("not*base64"), store.appAttestKeyIDName, false);
    EXPECT_EQ(caught<IdentityClientError>([&] { deviceKeyProof(); }), IdentityClientError::invalidResponse());
}

TEST_F(DeviceProofsTest, AnUnreadableKeyIdFailsEveryProof) {
    // One value is empty and the other is not UTF-8. No tier is stored here, so the proof would
    // otherwise use a device key; the failure shows that the key id is read whatever the tier.
    for (const Bytes& stored : {Bytes{}, Bytes{0xFF, 0x00}}) {
        store.writeData(stored, store.appAttestKeyIDName, false);
        EXPECT_EQ(caught<IdentityClientError>([&] { deviceKeyProof(); }), IdentityClientError::keychain(-26275));
        EXPECT_EQ(caught<IdentityClientError>([&] { proofs.appAttestKeyID(false); }),
                  IdentityClientError::keychain(-26275));
    }
    keychain.failNext(InMemoryKeychain::Operation::copyMatching, status::interactionNotAllowed);
    EXPECT_EQ(caught<IdentityClientError>([&] { deviceKeyProof(true); }),
              IdentityClientError::keychain(status::interactionNotAllowed));
    EXPECT_EQ(keyItems(), 0u);
}

// Key ids of the attestation service are standard base64; proofs carry them as base64url.
TEST_F(DeviceProofsTest, KeyIdsAreReencodedAsBase64Url) {
    setSavedTier(InstallationIntegrityTier::appAttest);
    struct Case {
        std::string stored, keyLine;
    };
    // The characters "+" and "/" become "-" and "_", and padding is dropped: "++8=" turns into
    // "--8". "AAEC" has neither and stays the same.
    const Case cases[] = {{"+/+/", "-_-_"}, {"++8=", "--8"}, {"Zg==", "Zg"}, {"AAEC", "AAEC"}};
    for (const auto& c : cases) {
        store.writeData(toBytes(c.stored), store.appAttestKeyIDName, false);
        // Unknown to the fake service: the assertion fails, but only after the text was built.
        EXPECT_EQ(caught<IdentityClientError>([&] { deviceKeyProof(); }), IdentityClientError::appAttestKeyInvalid());
        std::string text = deviceProofText("device-token", "ch_01", "q83v-_A", "anonymous", kInstallation,
                                           "appAttestAssertion", c.keyLine);
        EXPECT_EQ(attest.calls().back().keyId, c.stored);
        // The fake recorded the hash it was given. It matches only if the text held the base64url
        // form, while the id passed beside it kept the stored form.
        EXPECT_EQ(attest.calls().back().clientDataHash, hashOf(text)) << c.stored;
    }
}

TEST_F(DeviceProofsTest, AttestationMakesAndStoresAKeyOnFirstUse) {
    InstallationProof proof = proofs.attestAppAttestKey("installation-integrity-upgrade", "u", "AAEC", "anonymous",
                                                        kInstallation, true);
    ASSERT_EQ(proof.type(), "appAttestAttestation");
    ASSERT_EQ(attest.generatedKeyIds().size(), 1u);
    std::string keyID = attest.generatedKeyIds()[0];
    // The new id is stored for the inference kind, which was asked for, and the saved kind still
    // has none.
    EXPECT_EQ(proofs.appAttestKeyID(true), keyID);
    EXPECT_FALSE(proofs.appAttestKeyID(false));

    const auto& attestation = std::get<InstallationProof::AppAttestAttestation>(proof.value);
    EXPECT_EQ(attestation.keyID, base64UrlEncode(*base64Decode(keyID)));
    std::string text = deviceProofText("installation-integrity-upgrade", "u", "AAEC", "anonymous", kInstallation,
                                       "appAttestAttestation", attestation.keyID);
    EXPECT_TRUE(attest.verifyAttestation(keyID, hashOf(text), *base64UrlDecode(attestation.attestationObject)));

    // The stored key is attested again, never replaced while it works.
    proofs.attestAppAttestKey("installation-integrity-upgrade", "u2", "AAEC", "anonymous", kInstallation, true);
    EXPECT_EQ(attest.generatedKeyIds().size(), 1u);
}

// An unavailable server is answered with one repeat on the same key, and an invalid key with one
// new key. The two allowances are separate, but neither is granted twice, which bounds the number
// of calls.
TEST_F(DeviceProofsTest, AttestationRetriesAndReplacementFollowTheErrorCodes) {
    using Code = DeviceCheckError::Code;
    struct Case {
        std::string name;
        std::vector<Code> failures;  // scripted failures of successive attestKey calls
        bool succeeds;
        std::optional<int> error;
        size_t newKeys;            // keys generated beyond the first
        size_t attestCalls;
    };
    // Take "invalid key, replacement unavailable once": the first key is rejected, its replacement
    // meets an unavailable server, and the repeat with that replacement succeeds. That is one new
    // key and three attestKey calls.
    const Case cases[] = {
        {"server unavailable once", {Code::serverUnavailable}, true, std::nullopt, 0, 2},
        {"server unavailable twice", {Code::serverUnavailable, Code::serverUnavailable}, false, 4, 0, 2},
        {"unavailable, then invalid key", {Code::serverUnavailable, Code::invalidKey}, true, std::nullopt, 1, 3},
        {"invalid key once", {Code::invalidKey}, true, std::nullopt, 1, 2},
        {"invalid key, replacement unavailable once", {Code::invalidKey, Code::serverUnavailable}, true, std::nullopt,
         1, 3},
        {"invalid key twice", {Code::invalidKey, Code::invalidKey}, false, 3, 1, 2},
        {"invalid input", {Code::invalidInput}, false, 2, 0, 1},
        {"unknown failure", {Code::unknownSystemFailure}, false, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh objects for each case keep generated keys, recorded calls and unused failures from
        // leaking into the next count.
        InMemoryKeychain freshKeychain;
        IdentityKeychainStore freshStore("production", freshKeychain);
        FakeAppAttestService service;
        DeviceProofs subject(freshStore, service);
        std::string first = subject.generateAppAttestKey();
        freshStore.writeData(toBytes(first), freshStore.appAttestKeyIDName, false);
        for (Code failure : c.failures) service.failNext(Attest::attestKey, failure);

        auto attempt = [&] {
            return subject.attestAppAttestKey("installation-integrity-upgrade", "u", "c",
                                              kAccount.lowerString(), kInstallation, false);
        };
        if (c.succeeds) {
            InstallationProof proof = attempt();
            // The last generated key is the one that must appear in the proof, whether it is the
            // first key or its replacement.
            std::string used = service.generatedKeyIds().back();
            EXPECT_EQ(std::get<InstallationProof::AppAttestAttestation>(proof.value).keyID,
                      base64UrlEncode(*base64Decode(used)));
        } else {
            EXPECT_EQ(deviceCheckCode([&] { attempt(); }), c.error);
        }
        // The 1 is the key made by generateAppAttestKey above, before the attempt.
        EXPECT_EQ(service.generatedKeyIds().size(), 1 + c.newKeys);
        // The key id left stored is the last one made, even when its attestation failed.
        EXPECT_EQ(subject.appAttestKeyID(false), service.generatedKeyIds().back());

        std::vector<FakeAppAttestService::Call> attests;
        // The log also holds key generation, which must not count as an attestation attempt.
        for (const auto& call : service.calls())
            if (call.operation == Attest::attestKey) attests.push_back(call);
        EXPECT_EQ(attests.size(), c.attestCalls);
        // A repeat after an unavailable server uses the same key and hash.
        for (size_t i = 1; i < attests.size(); ++i) {
            // Only neighbours with the same key are compared. A replacement key changes the last
            // line of the proof text, so its hash has to differ.
            if (attests[i].keyId == attests[i - 1].keyId) {
                EXPECT_EQ(attests[i].clientDataHash, attests[i - 1].clientDataHash);
            }
        }
    }
}

TEST_F(DeviceProofsTest, FailedKeyGenerationStoresNothing) {
    // No key id is stored yet, so the attestation must generate a key first and fails at that
    // step. An id stored after such a failure would name a key that does not exist.
    attest.failNext(Attest::generateKey, DeviceCheckError::Code::serverUnavailable);
    EXPECT_EQ(deviceCheckCode([&] {
                  proofs.attestAppAttestKey("installation-integrity-upgrade", "u", "c", "anonymous", kInstallation, true);
              }),
              4);
    EXPECT_FALSE(proofs.appAttestKeyID(true));
    // A callback with neither key nor error must also end in an error and leave the store without
    // an id.
    attest.answerNextWithNothing(Attest::generateKey);
    EXPECT_EQ(caught<IdentityClientError>([&] {
                  proofs.attestAppAttestKey("installation-integrity-upgrade", "u", "c", "anonymous", kInstallation, true);
              }),
              IdentityClientError::deviceIntegrityUnavailable());
    EXPECT_FALSE(proofs.appAttestKeyID(true));
}

TEST_F(DeviceProofsTest, OnLinuxAttestationIsUnsupportedAndDeviceKeysStillWork) {
    platform::UnsupportedAppAttestService unsupported;
    DeviceProofs production(store, unsupported);
    EXPECT_EQ(deviceCheckCode([&] {
                  production.attestAppAttestKey("installation-integrity-upgrade", "u", "c", "anonymous", kInstallation,
                                                false);
              }),
              1);
    EXPECT_FALSE(production.appAttestKeyID(false));
    // The same object still gives a device key proof: no tier is stored, so the request never
    // takes the App Attest path.
    EXPECT_EQ(production.makeInstallationProof("installation-registration", "c", "x", "anonymous", kInstallation, false)
                  .type(),
              "deviceKey");
}

TEST_F(DeviceProofsTest, DeviceKeyStorageFailuresAreKeychainErrors) {
    using Op = InMemoryKeychain::Operation;
    keychain.failNext(Op::copyMatching, status::interactionNotAllowed);
    EXPECT_EQ(caught<IdentityClientError>([&] { proofs.loadOrCreateDeviceKey(false); }),
              IdentityClientError::keychain(status::interactionNotAllowed));
    // The lookup works and finds nothing, so a key is made, but it cannot be stored. The call must
    // fail, because a key returned without being stored would be gone at the next proof.
    keychain.failNext(Op::add, status::notAvailable);
    EXPECT_EQ(caught<IdentityClientError>([&] { proofs.loadOrCreateDeviceKey(false); }),
              IdentityClientError::keychain(status::notAvailable));
    EXPECT_EQ(keyItems(), 0u);
    // Taking this answer for "not found" would create a second key beside an existing one, so it
    // is reported as a keychain error with status 0.
    keychain.failNext(Op::copyMatching, status::success);  // found, but nothing came back
    EXPECT_EQ(caught<IdentityClientError>([&] { proofs.loadOrCreateDeviceKey(false); }), IdentityClientError::keychain(0));

    // Puts unusable bytes under the tag of the saved device key, so the lookup finds an item that
    // cannot be read as a key.
    platform::KeychainQuery key;
    key.itemClass = platform::KeychainItemClass::key;
    key.applicationTag = store.savedDeviceKeyTag;
    ASSERT_EQ(keychain.add(key, toBytes("not a key"), platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              status::success);
    EXPECT_EQ(caught<IdentityClientError>([&] { proofs.loadOrCreateDeviceKey(false); }),
              IdentityClientError::keychain(-26275));
    // The unreadable item is still there and no new one was added: a damaged key is reported and
    // never replaced silently.
    EXPECT_EQ(keyItems(), 1u);
}

TEST_F(DeviceProofsTest, ConcurrentFirstProofsShareOneKey) {
    // Sized before the threads start, so that each one writes to its own element and the vector
    // never reallocates. This needs no lock.
    std::vector<std::string> seen(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = DeviceProofs::publicKeySPKI(proofs.loadOrCreateDeviceKey(false)); });
    // All threads must finish before the results are read and before the objects they refer to go
    // out of scope.
    for (auto& thread : threads) thread.join();
    for (const auto& spki : seen) EXPECT_EQ(spki, seen[0]);
    // Without a common lock or a second lookup, threads that all found no key could each store
    // one, and the proofs would show different public keys.
    EXPECT_EQ(keyItems(), 1u);
}

TEST(DeviceProofsBase64Url, DecodesWhatTheFlowsReceive) {
    // Decoding replaces "-" and "_", pads with "=" to a multiple of 4 and decodes strictly, so
    // standard-alphabet and already padded texts read too; anything else fails.
    struct Case {
        std::string text;
        std::optional<std::string> hex;  // none: not decodable
        bool canonical;                  // encoding the bytes gives the text back
    };
    // Worked cases: "AQIDBA=" has seven characters, so one more "=" completes it. "AQIDB" would
    // need three, which base64 does not allow. In "AR" the second character carries four bits
    // beyond the first byte, 0001, and strict decoding requires them to be zero.
    const Case cases[] = {
        {"", "", true},
        {"AQID", "010203", true},
        {"AQIDBA", "01020304", true},  // six characters: two "=" appended
        {"AQIDBAU", "0102030405", true},
        {"-_-_", "fbffbf", true},
        {"--8", "fbef", true},
        {"AQIDBA==", "01020304", false},
        {"+/+/", "fbffbf", false},
        {"AQIDBA=", "01020304", false},
        {"AQIDB", std::nullopt, false},  // one leftover character can never be padded
        {"AQID\n", std::nullopt, false},
        {"AQ ID", std::nullopt, false},
        {"AQ*D", std::nullopt, false},
        {"AR", std::nullopt, false},  // unused bits set
    };
    for (const auto& c : cases) {
        auto bytes = base64UrlDecode(c.text);
        if (!c.hex) {
            EXPECT_FALSE(bytes) << c.text;
            continue;
        }
        ASSERT_TRUE(bytes) << c.text;
        EXPECT_EQ(lowerHex(*bytes), *c.hex);
        std::string encoded = base64UrlEncode(*bytes);
        // Several texts can decode to the same bytes, but encoding gives just one of them: "+/+/"
        // reads as fbffbf and comes back as "-_-_". A received text should therefore not be
        // compared with a re-encoded one.
        EXPECT_EQ(encoded == c.text, c.canonical) << c.text;
        EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
    }
}
