/*
 * Checks two attestation services through the same interface: one that refuses every call and a
 * fake that hands out keys, signs with them and can be told to fail. The services answer through
 * completion callbacks, which generate() and attest() turn into plain Outcome values by waiting on
 * a promise. Errors arrive as exception pointers and are reduced to a number, so each test
 * compares one integer.
 */
#include <gtest/gtest.h>

#include <future>

#include "platform/device_check/DeviceCheckError.h"
#include "platform/device_check/UnsupportedAppAttestService.h"
#include "support/device_check/FakeAppAttestService.h"

using namespace orvane;
using namespace orvane::platform;
using orvane::testing::FakeAppAttestService;
using Operation = FakeAppAttestService::Operation;

namespace {

struct Outcome {
    std::optional<Bytes> data;
    std::optional<std::string> keyId;
    std::optional<int> errorCode;  // DeviceCheckError code, -1 for another error
    // True when the completion ran but carried neither a result nor an error, which differs from a
    // failure.
    bool neither() const { return !data && !keyId && !errorCode; }
};

// An exception_ptr can't be inspected directly, so it is rethrown and sorted by type; a null
// pointer means no error and gives nullopt.
std::optional<int> codeOf(std::exception_ptr error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const DeviceCheckError& e) {
        return static_cast<int>(e.code());
    } catch (...) {
        return -1;
    }
}

Outcome generate(AppAttestService& service) {
    // The callback refers to this local promise, so the function must not return before the
    // callback has run; get() ensures that, and would block forever if the completion were never
    // called.
    std::promise<Outcome> promise;
    service.generateKey([&](std::optional<std::string> keyId, std::exception_ptr error) {
        promise.set_value({std::nullopt, keyId, codeOf(error)});
    });
    return promise.get_future().get();
}

Outcome attest(AppAttestService& service, const std::string& keyId, const Bytes& hash, bool assertion) {
    std::promise<Outcome> promise;
    auto completion = [&](std::optional<Bytes> data, std::exception_ptr error) {
        promise.set_value({data, std::nullopt, codeOf(error)});
    };
    if (assertion)
        service.generateAssertion(keyId, hash, completion);
    else
        service.attestKey(keyId, hash, completion);
    return promise.get_future().get();
}

const Bytes kHash(32, 0xAB);

}  // namespace

TEST(UnsupportedAppAttestService, FailsEveryCallWithFeatureUnsupported) {
    UnsupportedAppAttestService service;
    EXPECT_FALSE(service.isSupported());
    EXPECT_EQ(generate(service).errorCode, 1);
    EXPECT_EQ(attest(service, "a2V5", kHash, false).errorCode, 1);
    EXPECT_EQ(attest(service, "a2V5", kHash, true).errorCode, 1);
}

TEST(FakeAppAttestService, KeysAttestAndAssertVerifiably) {
    FakeAppAttestService service;
    Outcome key = generate(service);
    ASSERT_TRUE(key.keyId);
    auto keyBytes = base64Decode(*key.keyId);
    ASSERT_TRUE(keyBytes);
    EXPECT_EQ(keyBytes->size(), 32u);

    Outcome attestation = attest(service, *key.keyId, kHash, false);
    ASSERT_TRUE(attestation.data);
    EXPECT_TRUE(service.verifyAttestation(*key.keyId, kHash, *attestation.data));
    // The same attestation checked against another hash must fail, so the hash is bound into it.
    EXPECT_FALSE(service.verifyAttestation(*key.keyId, Bytes(32, 0), *attestation.data));

    Outcome assertion = attest(service, *key.keyId, kHash, true);
    ASSERT_TRUE(assertion.data);
    EXPECT_TRUE(service.verifyAssertion(*key.keyId, kHash, *assertion.data));
    EXPECT_FALSE(service.verifyAssertion(*generate(service).keyId, kHash, *assertion.data));

    // The four calls are two key generations, one of them inside the expectation above, one
    // attestation and one assertion; the verify calls are not recorded.
    EXPECT_EQ(service.calls().size(), 4u);
    EXPECT_EQ(service.generatedKeyIds().size(), 2u);
}

TEST(FakeAppAttestService, ReportsThePlatformsErrorCodes) {
    FakeAppAttestService service;
    std::string keyId = *generate(service).keyId;
    EXPECT_EQ(attest(service, "dW5rbm93bg==", kHash, false).errorCode, 3);
    // The key is valid here, so code 2 comes from the hash being 31 bytes, one short of the 32 in
    // kHash.
    EXPECT_EQ(attest(service, keyId, Bytes(31, 0), true).errorCode, 2);

    service.failNext(Operation::attestKey, DeviceCheckError::Code::serverUnavailable);
    EXPECT_EQ(attest(service, keyId, kHash, false).errorCode, 4);
    // An armed failure is used up by one call, so the same request now succeeds.
    EXPECT_TRUE(attest(service, keyId, kHash, false).data);

    service.answerNextWithNothing(Operation::generateAssertion);
    EXPECT_TRUE(attest(service, keyId, kHash, true).neither());

    service.failNextWith(Operation::generateKey, std::make_exception_ptr(std::runtime_error("other")));
    EXPECT_EQ(generate(service).errorCode, -1);

    // An invalidated key answers with the same code 3 as a key that was never generated.
    service.invalidateKey(keyId);
    EXPECT_EQ(attest(service, keyId, kHash, false).errorCode, 3);
    EXPECT_EQ(attest(service, keyId, kHash, true).errorCode, 3);

    service.setSupported(false);
    EXPECT_EQ(generate(service).errorCode, 1);
}
