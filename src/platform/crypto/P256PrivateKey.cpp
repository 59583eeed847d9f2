/*
 * Holds a P-256 private key as an owned OpenSSL EVP_PKEY and uses it to sign, and to export its
 * private and public encodings. A key comes either from generation or from PKCS#8 bytes, which
 * must pass curve and public point checks before an object exists. Verification is a free function
 * that needs only an encoded public key. Unacceptable input encodings are answered with nullopt or
 * false, while OpenSSL failures during generation, export and signing throw CryptoError.
 */
#include "platform/crypto/P256PrivateKey.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/crypto/CryptoError.h"

namespace orvane::platform {

namespace {

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Pkcs8Info = std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)>;

[[noreturn]] void failure(const char* what) { throw CryptoError(CryptoError::Kind::underlyingFailure, what); }

// OpenSSL reports this curve as prime256v1, the same one generate() requests as P-256. Other key
// types, such as RSA, are turned away before the group name is asked for.
bool isP256(const EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "EC") != 1) return false;
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
        return false;
    return std::string(group, length) == "prime256v1";
}

Bytes uncompressedPoint(const EVP_PKEY* key) {
    Bytes point(kP256PublicPointSize);
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                        &length) != 1)
        failure("P-256 public key export failed");
    // Trimmed to what OpenSSL wrote, so that fromPkcs8() can judge the point by its size.
    point.resize(length);
    return point;
}

}  // namespace

P256PrivateKey P256PrivateKey::generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (key == nullptr) failure("P-256 key generation failed");
    return P256PrivateKey(key);
}

std::optional<P256PrivateKey> P256PrivateKey::fromPkcs8(std::span<const uint8_t> der) {
    if (der.size() > static_cast<size_t>(LONG_MAX)) return std::nullopt;
    const unsigned char* cursor = der.data();
    Pkcs8Info info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())),
                   &PKCS8_PRIV_KEY_INFO_free);
    // The parser moves cursor past what it consumed. Requiring it to reach the end rejects input
    // with trailing bytes: one extra byte after a valid structure leaves cursor one short.
    if (!info || cursor != der.data() + der.size()) return std::nullopt;
    KeyPointer key(EVP_PKCS82PKEY(info.get()), &EVP_PKEY_free);
    if (!key || !isP256(key.get())) return std::nullopt;
    // A private scalar alone is not enough to sign and export: the public point must be there.
    if (uncompressedPoint(key.get()).size() != kP256PublicPointSize) return std::nullopt;
    // release() hands the key to the new object, whose destructor frees it from then on.
    return P256PrivateKey(key.release());
}

// The source is left with a null key, which its destructor may free harmlessly. After that it can
// be destroyed or assigned to, but not used for signing or export.
P256PrivateKey::P256PrivateKey(P256PrivateKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }

P256PrivateKey& P256PrivateKey::operator=(P256PrivateKey&& other) noexcept {
    // Without this test, self-assignment would free the key and then null it.
    if (this != &other) {
        EVP_PKEY_free(key_);
        key_ = other.key_;
        other.key_ = nullptr;
    }
    return *this;
}

P256PrivateKey::~P256PrivateKey() { EVP_PKEY_free(key_); }

Bytes P256PrivateKey::pkcs8() const {
    Pkcs8Info info(EVP_PKEY2PKCS8(key_), &PKCS8_PRIV_KEY_INFO_free);
    if (!info) failure("P-256 private key export failed");
    // A null pointer makes OpenSSL allocate the buffer, which must then be released with its own
    // functions.
    unsigned char* encoded = nullptr;
    int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &encoded);
    if (length <= 0) failure("P-256 private key export failed");
    Bytes bytes(encoded, encoded + length);
    // This buffer holds the private key in the clear, so it is wiped as well as freed. The
    // returned copy is the caller's to protect.
    OPENSSL_clear_free(encoded, static_cast<size_t>(length));
    return bytes;
}

Bytes P256PrivateKey::publicKeyX963() const { return uncompressedPoint(key_); }

Bytes P256PrivateKey::subjectPublicKeyInfo() const {
    unsigned char* encoded = nullptr;
    int length = i2d_PUBKEY(key_, &encoded);
    if (length <= 0) failure("P-256 public key export failed");
    Bytes spki(encoded, encoded + length);
    OPENSSL_free(encoded);
    // Callers get the one fixed layout or an exception. The size is compared first because
    // std::equal reads as many bytes from spki as the prefix has.
    if (spki.size() != kP256SpkiSize || !std::equal(kP256SpkiPrefix.begin(), kP256SpkiPrefix.end(), spki.begin()))
        failure("unexpected P-256 SubjectPublicKeyInfo");
    return spki;
}

Bytes P256PrivateKey::signSha256(std::span<const uint8_t> message) const {
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_) != 1)
        failure("ECDSA initialisation failed");
    size_t length = 0;
    // With no output buffer this call only reports the largest possible signature size. The DER
    // form varies in length: room for 72 bytes may end up holding 70, hence the final resize.
    if (EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1)
        failure("ECDSA signature failed");
    Bytes signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1)
        failure("ECDSA signature failed");
    signature.resize(length);
    return signature;
}

// A malformed key, trailing bytes, another curve and a wrong signature all give false, so the
// caller can't tell them apart.
bool verifyP256Sha256Signature(std::span<const uint8_t> subjectPublicKeyInfo, std::span<const uint8_t> message,
                               std::span<const uint8_t> signature) {
    if (subjectPublicKeyInfo.size() > static_cast<size_t>(LONG_MAX)) return false;
    const unsigned char* cursor = subjectPublicKeyInfo.data();
    KeyPointer key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(subjectPublicKeyInfo.size())), &EVP_PKEY_free);
    if (!key || cursor != subjectPublicKeyInfo.data() + subjectPublicKeyInfo.size() || !isP256(key.get()))
        return false;
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    // OpenSSL returns 1 only for a valid signature. Errors may be negative, which would count as
    // true without the comparison.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace orvane::platform
