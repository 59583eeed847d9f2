/*
 * Checks hashing, AES-256-GCM, random bytes and P-256 signing keys by known answers, round trips
 * and refusals. Hex literals become bytes through hex(), results go back through lowerHex() for
 * comparison, and kindOf() turns a thrown CryptoError into a value to compare. Refusals come in
 * two manners: the AES-GCM calls throw, while key import and signature verification answer with an
 * empty or false result. The last test leaves the process: it writes key, message and signature
 * into a temporary folder and has run() ask the openssl command for its verdict.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "common/Hex.h"
#include "platform/crypto/AesGcm.h"
#include "platform/crypto/CryptoError.h"
#include "platform/crypto/P256PrivateKey.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/crypto/Sha256.h"
#include "support/common/TemporaryDirectory.h"

// POSIX leaves this declaration to the program; run() passes it on so that the child gets the
// test's own environment.
extern char** environ;

using namespace orvane;
using namespace orvane::platform;

namespace {

Bytes hex(std::string_view text) { return fromLowerHex(text).value(); }

// Only CryptoError is caught: an exception of another type passes through and fails the test under
// its own name.
CryptoError::Kind kindOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const CryptoError& error) {
        return error.kind();
    }
    // ADD_FAILURE records the failure and goes on, since the ASSERT macros need a void function.
    // The kind returned next only satisfies the signature.
    ADD_FAILURE() << "no CryptoError";
    return CryptoError::Kind::underlyingFailure;
}

// Runs a program with arguments (no shell) and returns its exit status.
int run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // The pointers reach into the caller's strings, which outlive the spawn. The cast is needed
    // because posix_spawnp takes char* and does not write through it.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the exit status counts, so the child's output and error text are kept out of the test
    // log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Looks the program up on PATH and returns an error number, not -1 with errno.
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit status lies between 0 and 255, so -1 for a failed spawn or a child ended by a signal
    // cannot pass for a verdict.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The stream's destructor flushes and closes the file, so it is complete on disk before another
// process is started to read it.
void writeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(Sha256, MatchesPublishedDigests) {
    struct Case { std::string message, digest; };
    // The lengths reach different padding paths. The 56-byte message needs 56 + 1 + 8 = 65 bytes
    // with its padding, one more than a block holds, so a second block follows. The million bytes
    // fill exactly 15,625 blocks, and the padding gets one of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // A failure prints the length, as the longest message would flood the log.
    for (const auto& c : cases) EXPECT_EQ(lowerHex(sha256(c.message)), c.digest) << c.message.size();
}

// The published 256-bit GCM test vectors (McGrew and Viega, test cases 13-16).
TEST(AesGcm, MatchesPublishedVectors) {
    const std::string key15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
    // Case 16 uses the first 120 hex digits, 60 bytes, so its last block is only 12 bytes long.
    // GCM encrypts in counter mode: under the same key and nonce the shorter text gives a prefix
    // of the same ciphertext, and only the tag is new.
    const std::string plain15 =
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
        "ba637b391aafd255";
    const std::string cipher15 =
        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
        "0abcc9f662898015ad";
    struct Case { std::string name, key, nonce, plaintext, aad, ciphertext, tag; };
    const Case cases[] = {
        {"13", std::string(64, '0'), std::string(24, '0'), "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"14", std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "", "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {"15", key15, "cafebabefacedbaddecaf888", plain15, "", cipher15, "b094dac5d93471bdec1a502270e3cc6c"},
        {"16", key15, "cafebabefacedbaddecaf888", plain15.substr(0, 120), "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         cipher15.substr(0, 120), "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("test case " + c.name);
        Bytes sealed = aesGcmSeal(hex(c.key), hex(c.nonce), hex(c.plaintext), hex(c.aad));
        // The sealed form is the ciphertext with the 16-byte tag behind it; the nonce is not part
        // of it.
        EXPECT_EQ(lowerHex(sealed), c.ciphertext + c.tag);
        EXPECT_EQ(lowerHex(aesGcmOpen(hex(c.key), hex(c.nonce), sealed, hex(c.aad))), c.plaintext);

        Bytes altered = sealed;
        // The last byte belongs to the tag.
        altered.back() ^= 0x01;
        EXPECT_EQ(kindOf([&] { aesGcmOpen(hex(c.key), hex(c.nonce), altered, hex(c.aad)); }),
                  CryptoError::Kind::authenticationFailure);
        Bytes otherAad = hex(c.aad);
        // Appending changes the AAD whatever its length; flipping a bit would need a byte to be
        // there.
        otherAad.push_back(0);
        EXPECT_EQ(kindOf([&] { aesGcmOpen(hex(c.key), hex(c.nonce), sealed, otherAad); }),
                  CryptoError::Kind::authenticationFailure);
    }
}

TEST(AesGcm, CombinedBoxUsesFreshNoncesAndRejectsTampering) {
    Bytes key = secureRandomBytes(32);
    Bytes text = toBytes("Audio is safe on this computer");
    Bytes first = aesGcmSealCombined(key, text);
    Bytes second = aesGcmSealCombined(key, text);
    // Nonce, ciphertext, tag: 12 + 30 + 16 = 58 bytes. The assertion also guards the 12-byte
    // ranges taken next.
    ASSERT_EQ(first.size(), 12 + text.size() + 16);
    EXPECT_NE(Bytes(first.begin(), first.begin() + 12), Bytes(second.begin(), second.begin() + 12));
    EXPECT_EQ(aesGcmOpenCombined(key, first), text);
    EXPECT_EQ(aesGcmOpenCombined(key, second), text);
    EXPECT_EQ(aesGcmSealCombined(key, Bytes{}).size(), 28u);

    // Every single flipped bit, in the nonce, the ciphertext or the tag, is caught.
    for (size_t i = 0; i < first.size(); ++i) {
        Bytes altered = first;
        // One bit in each byte: indices 0 to 11 hit the nonce, 12 to 41 the ciphertext and 42 to
        // 57 the tag.
        altered[i] ^= 0x80;
        EXPECT_EQ(kindOf([&] { aesGcmOpenCombined(key, altered); }), CryptoError::Kind::authenticationFailure) << i;
    }
    Bytes otherKey = secureRandomBytes(32);
    // A wrong key is reported just like an altered box, because the tag check cannot tell the two
    // apart.
    EXPECT_EQ(kindOf([&] { aesGcmOpenCombined(otherKey, first); }), CryptoError::Kind::authenticationFailure);
}

TEST(AesGcm, RejectsWrongSizes) {
    Bytes key(32, 1), nonce(12, 2);
    // The shortest box is 28 bytes, a nonce and a tag around no text. One byte less fails on size;
    // exactly 28 gets past that check and fails on the tag.
    EXPECT_EQ(kindOf([&] { aesGcmOpenCombined(key, Bytes(27, 0)); }), CryptoError::Kind::incorrectParameterSize);
    EXPECT_EQ(kindOf([&] { aesGcmOpenCombined(key, Bytes(28, 0)); }), CryptoError::Kind::authenticationFailure);
    // A 16-byte key would suit AES-128, but only 32 bytes are accepted here.
    EXPECT_EQ(kindOf([&] { aesGcmSeal(Bytes(16, 1), nonce, Bytes{}); }), CryptoError::Kind::incorrectParameterSize);
    EXPECT_EQ(kindOf([&] { aesGcmSeal(key, Bytes(16, 2), Bytes{}); }), CryptoError::Kind::incorrectParameterSize);
    EXPECT_EQ(kindOf([&] { aesGcmOpen(key, nonce, Bytes(15, 0)); }), CryptoError::Kind::incorrectParameterSize);
}

TEST(SecureRandom, FillsWholeBuffersWithDistinctValues) {
    std::set<Bytes> seen;
    for (int i = 0; i < 16; ++i) {
        Bytes bytes = secureRandomBytes(32);
        ASSERT_EQ(bytes.size(), 32u);
        seen.insert(bytes);
    }
    // The set drops duplicates, so 16 entries mean that no draw repeated another.
    EXPECT_EQ(seen.size(), 16u);
    EXPECT_TRUE(secureRandomBytes(0).empty());
}

TEST(P256PrivateKey, ExportsTheFixedSpkiFormAndSignsVerifiably) {
    P256PrivateKey key = P256PrivateKey::generate();
    Bytes spki = key.subjectPublicKeyInfo();
    Bytes point = key.publicKeyX963();
    // 91 bytes are the fixed 26-byte prefix and the 65-byte point: 0x04 for uncompressed, then 32
    // bytes each of X and Y.
    ASSERT_EQ(spki.size(), 91u);
    ASSERT_EQ(point.size(), 65u);
    EXPECT_EQ(point[0], 0x04);
    EXPECT_EQ(Bytes(spki.begin(), spki.begin() + 26), Bytes(kP256SpkiPrefix.begin(), kP256SpkiPrefix.end()));
    EXPECT_EQ(Bytes(spki.begin() + 26, spki.end()), point);
    // Unpadded base64: 90 bytes give 120 characters and the last byte gives 2.
    EXPECT_EQ(base64UrlEncode(spki).size(), 122u);

    Bytes message = toBytes("orvane-device-proof-v2\ndevice-token\n");
    Bytes signature = key.signSha256(message);
    EXPECT_EQ(signature[0], 0x30);  // DER SEQUENCE
    EXPECT_TRUE(verifyP256Sha256Signature(spki, message, signature));
    Bytes otherMessage = message;
    otherMessage.back() = 'x';
    EXPECT_FALSE(verifyP256Sha256Signature(spki, otherMessage, signature));
    EXPECT_FALSE(verifyP256Sha256Signature(P256PrivateKey::generate().subjectPublicKeyInfo(), message, signature));
    EXPECT_FALSE(verifyP256Sha256Signature(Bytes(91, 0), message, signature));
    EXPECT_FALSE(verifyP256Sha256Signature(spki, message, Bytes{}));
}

TEST(P256PrivateKey, Pkcs8RoundTripKeepsTheKeyAndRejectsOtherKeys) {
    P256PrivateKey key = P256PrivateKey::generate();
    auto restored = P256PrivateKey::fromPkcs8(key.pkcs8());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->subjectPublicKeyInfo(), key.subjectPublicKeyInfo());
    Bytes message = toBytes("m");
    // Equal public keys do not show that the private half survived; a signature by the restored
    // key that the original's public key verifies does.
    EXPECT_TRUE(verifyP256Sha256Signature(key.subjectPublicKeyInfo(), message, restored->signSha256(message)));

    EXPECT_FALSE(P256PrivateKey::fromPkcs8(Bytes{}));
    EXPECT_FALSE(P256PrivateKey::fromPkcs8(toBytes("not a key")));
    // The encoding must fill the input exactly: one byte missing and one byte left over are both
    // refused.
    Bytes truncated = key.pkcs8();
    truncated.pop_back();
    EXPECT_FALSE(P256PrivateKey::fromPkcs8(truncated));
    Bytes trailing = key.pkcs8();
    trailing.push_back(0);
    EXPECT_FALSE(P256PrivateKey::fromPkcs8(trailing));

    // A P-384 key is a valid PKCS#8 key, but not one of ours.
    EVP_PKEY* other = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    ASSERT_NE(other, nullptr);
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(other);
    // Starting from null makes i2d allocate the buffer, which is then the test's to free with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    ASSERT_GT(length, 0);
    EXPECT_FALSE(P256PrivateKey::fromPkcs8(Bytes(der, der + length)));
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    EVP_PKEY_free(other);
}

// The service checks device-key proofs with stock tools; the openssl command line stands in.
TEST(P256PrivateKey, SignatureVerifiesWithTheOpensslCommandLine) {
    orvane::testing::TemporaryDirectory directory;
    P256PrivateKey key = P256PrivateKey::generate();
    Bytes message = toBytes("orvane-device-proof-v2\ninstallation-registration\nc\nx\nanonymous\n"
                            "3f2504e0-4f89-11d3-9a0c-0305e82c3301\ndeviceKey\nkey\n");
    writeFile(directory / "public.der", key.subjectPublicKeyInfo());
    writeFile(directory / "message", message);
    writeFile(directory / "signature", key.signSha256(message));
    Bytes altered = message;
    altered[0] = 'O';
    writeFile(directory / "altered", altered);

    auto verify = [&](const char* file) {
        // The public key is written as bare DER, and openssl has to be told so.
        return run({"openssl", "dgst", "-sha256", "-verify", (directory / "public.der").string(), "-keyform", "DER",
                    "-signature", (directory / "signature").string(), (directory / file).string()});
    };
    EXPECT_EQ(verify("message"), 0);
    // Only the message file differs from the call before, so the failure comes from its one
    // changed letter.
    EXPECT_EQ(verify("altered"), 1);
}
