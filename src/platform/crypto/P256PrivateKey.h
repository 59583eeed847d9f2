#pragma once
// An elliptic-curve private key on P-256 (prime256v1) for ECDSA with SHA-256.
//
// The key lives in process memory only while it is used; at rest it is kept in the keychain
// layer as its PKCS#8 encoding (see pkcs8()), never in a file.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/Base64.h"

struct evp_pkey_st;

namespace orvane::platform {

// DER prefix of every P-256 SubjectPublicKeyInfo (id-ecPublicKey, prime256v1, RFC 5480); the
// 65-byte uncompressed point follows it.
inline constexpr std::array<uint8_t, 26> kP256SpkiPrefix = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
    0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
inline constexpr size_t kP256PublicPointSize = 65;
inline constexpr size_t kP256SpkiSize = kP256SpkiPrefix.size() + kP256PublicPointSize;

class P256PrivateKey {
public:
    // A new key from OpenSSL's private random generator.
    static P256PrivateKey generate();
    // Reads a PKCS#8 PrivateKeyInfo; nullopt when the bytes do not hold a P-256 private key.
    static std::optional<P256PrivateKey> fromPkcs8(std::span<const uint8_t> der);

    P256PrivateKey(P256PrivateKey&& other) noexcept;
    P256PrivateKey& operator=(P256PrivateKey&& other) noexcept;
    P256PrivateKey(const P256PrivateKey&) = delete;
    P256PrivateKey& operator=(const P256PrivateKey&) = delete;
    ~P256PrivateKey();

    // The secret key material as PKCS#8 DER, for the keychain only. Callers wipe it after use.
    Bytes pkcs8() const;
    // The public key as OpenSSL encodes it: the uncompressed point 0x04, X (32 bytes), Y (32 bytes).
    Bytes publicKeyX963() const;
    // The public key as DER SubjectPublicKeyInfo: kP256SpkiPrefix followed by the point, 91 bytes.
    Bytes subjectPublicKeyInfo() const;
    // ECDSA over SHA-256 of the message, X9.62 DER (SEQUENCE of INTEGER r, INTEGER s).
    Bytes signSha256(std::span<const uint8_t> message) const;

private:
    explicit P256PrivateKey(evp_pkey_st* key) : key_(key) {}
    evp_pkey_st* key_;
};

// Whether `signature` (X9.62 DER) is a valid ECDSA-SHA256 signature of `message` by the P-256
// key in `subjectPublicKeyInfo`. Malformed keys or signatures are simply not valid.
bool verifyP256Sha256Signature(std::span<const uint8_t> subjectPublicKeyInfo, std::span<const uint8_t> message,
                               std::span<const uint8_t> signature);

}  // namespace orvane::platform
