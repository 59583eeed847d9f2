/*
 * Checks passkey registrations and assertions as a relying party does, stopping at the first
 * failed check and naming it in the result's error. Both entry points share the checks of the
 * client data and of the first 37 bytes of authenticator data. Registration goes on to decode the
 * credential id and the COSE key, which it turns into an SPKI public key; an assertion is verified
 * against such a key. Each size check must stay ahead of the fixed offsets read after it. Fields
 * filled before a failure keep their values, so callers look at the error first.
 */
#include "support/passkeys/WebAuthnVerifier.h"

#include <cbor.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace orvane::testing {

namespace {

// Bits of the authenticator data's flags byte: user present, user verified, attested credential
// data included.
constexpr uint8_t kUP = 0x01, kUV = 0x04, kAT = 0x40;
const Bytes kSpkiPrefix = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                           0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

Bytes sha256Of(const uint8_t* data, size_t size) {
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(data, size, digest.data());
    return digest;
}

// cbor_decref takes the address of the pointer, so it cannot serve as the deleter directly.
struct CborRelease {
    void operator()(cbor_item_t* item) const {
        if (item) cbor_decref(&item);
    }
};
using CborItem = std::unique_ptr<cbor_item_t, CborRelease>;

// Returns null and sets error on failure; the item is owned from the start, so the early returns
// release it.
CborItem load(const uint8_t* data, size_t size, std::string& error) {
    cbor_load_result result{};
    CborItem item(cbor_load(data, size, &result));
    if (!item || result.error.code != CBOR_ERR_NONE) {
        error = "CBOR does not decode";
        return nullptr;
    }
    // Decoding stops after one item, so leftover input shows only in this comparison.
    if (result.read != size) {
        error = "CBOR has trailing bytes";
        return nullptr;
    }
    return item;
}

// Indefinite-length strings are refused because they are held as chunks, not as one contiguous
// buffer.
std::optional<std::string> textOf(const cbor_item_t* item) {
    if (!cbor_isa_string(item) || !cbor_string_is_definite(item)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(cbor_string_handle(item)), cbor_string_length(item));
}

std::optional<Bytes> bytesOf(const cbor_item_t* item) {
    if (!cbor_isa_bytestring(item) || !cbor_bytestring_is_definite(item)) return std::nullopt;
    const uint8_t* data = cbor_bytestring_handle(item);
    return Bytes(data, data + cbor_bytestring_length(item));
}

// The integer value of a CBOR uint or negint.
std::optional<int64_t> intOf(const cbor_item_t* item) {
    // CBOR stores a negative n as -1 - n, so -7 arrives as 6 and is turned back by -1 - 6.
    if (cbor_isa_uint(item)) return static_cast<int64_t>(cbor_get_int(item));
    if (cbor_isa_negint(item)) return -1 - static_cast<int64_t>(cbor_get_int(item));
    return std::nullopt;
}

// The item must already be known to be a map. The returned pointer is borrowed from it and lives
// only as long as the map's owner; null means the key is absent.
const cbor_item_t* textKey(const cbor_item_t* map, std::string_view key) {
    for (size_t i = 0; i < cbor_map_size(map); ++i) {
        cbor_pair pair = cbor_map_handle(map)[i];
        // A key that is not text gives nullopt, which equals no string, so it is passed over.
        if (textOf(pair.key) == key) return pair.value;
    }
    return nullptr;
}

const cbor_item_t* intKey(const cbor_item_t* map, int64_t key) {
    for (size_t i = 0; i < cbor_map_size(map); ++i) {
        cbor_pair pair = cbor_map_handle(map)[i];
        if (intOf(pair.key) == key) return pair.value;
    }
    return nullptr;
}

// Returns the first failure as text, or an empty string when all checks pass.
std::string checkClientData(const Bytes& clientDataJSON, std::string_view type, const Bytes& challenge,
                            std::string_view rpId) {
    auto data = nlohmann::json::parse(clientDataJSON.begin(), clientDataJSON.end(), nullptr, false);
    if (!data.is_object()) return "clientDataJSON is not a JSON object";
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = data.find(key);
        if (it == data.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // A missing or non-string field is nullopt and so differs from the expected value, failing
    // here like a wrong one.
    if (text("type") != type) return "clientDataJSON type is not " + std::string(type);
    auto sent = text("challenge");
    auto decoded = sent ? base64UrlDecode(*sent) : std::nullopt;
    // WebAuthn encodes the challenge as base64url without padding, so a "=" is refused even if the
    // text decodes to the right bytes.
    if (!decoded || *decoded != challenge || sent->find('=') != std::string::npos)
        return "clientDataJSON challenge is not the challenge issued";
    // An exact match: a port, a subdomain or a trailing slash in the origin fails.
    if (text("origin") != "https://" + std::string(rpId)) return "clientDataJSON origin is not the relying party";
    // An absent crossOrigin passes, as does false; any other value fails.
    if (auto cross = data.find("crossOrigin"); cross != data.end() && *cross != false)
        return "clientDataJSON is cross-origin";
    return {};
}

std::string checkAuthenticatorDataHead(const Bytes& authData, std::string_view rpId, uint8_t& flags,
                                       uint32_t& signCount) {
    // The head is 32 bytes of rpIdHash, one of flags and four of sign count: 37 in all.
    if (authData.size() < 37) return "authenticator data is shorter than 37 bytes";
    Bytes rpIdHash = sha256Of(reinterpret_cast<const uint8_t*>(rpId.data()), rpId.size());
    if (!std::equal(rpIdHash.begin(), rpIdHash.end(), authData.begin())) return "rpIdHash is not the relying party's";
    flags = authData[32];
    if (!(flags & kUP)) return "user present flag not set";
    if (!(flags & kUV)) return "user verified flag not set";
    // The count is big-endian: bytes 00 00 01 02 give 258.
    signCount = (uint32_t(authData[33]) << 24) | (uint32_t(authData[34]) << 16) | (uint32_t(authData[35]) << 8) |
                uint32_t(authData[36]);
    return {};
}

bool verifySignature(const Bytes& spki, const Bytes& message, const Bytes& signature) {
    // d2i_PUBKEY advances the pointer it is given, so it gets a copy.
    const uint8_t* cursor = spki.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &cursor, long(spki.size())),
                                                            &EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    // Hashes the message itself, so callers pass it unhashed. Only 1 means a match; 0 and negative
    // results both count as failure.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace

WebAuthnRegistration verifyWebAuthnRegistration(const Bytes& clientDataJSON, const Bytes& attestationObject,
                                                const Bytes& challenge, std::string_view rpId) {
    WebAuthnRegistration result;
    auto failed = [&](std::string text) {
        result.error = std::move(text);
        return result;
    };
    if (auto error = checkClientData(clientDataJSON, "webauthn.create", challenge, rpId); !error.empty())
        return failed(error);

    std::string error;
    CborItem object = load(attestationObject.data(), attestationObject.size(), error);
    if (!object) return failed("attestationObject: " + error);
    // Exactly three entries, so an additional field fails even when the expected ones are present.
    if (!cbor_isa_map(object.get()) || cbor_map_size(object.get()) != 3)
        return failed("attestationObject is not a map of fmt, attStmt and authData");
    const cbor_item_t* fmt = textKey(object.get(), "fmt");
    const cbor_item_t* statement = textKey(object.get(), "attStmt");
    const cbor_item_t* authDataItem = textKey(object.get(), "authData");
    if (!fmt || textOf(fmt) != "none") return failed("attestation format is not none");
    if (!statement || !cbor_isa_map(statement) || cbor_map_size(statement) != 0)
        return failed("a none attestation has an empty statement");
    auto authData = authDataItem ? bytesOf(authDataItem) : std::nullopt;
    if (!authData) return failed("authData is not a byte string");

    if (auto head = checkAuthenticatorDataHead(*authData, rpId, result.flags, result.signCount); !head.empty())
        return failed(head);
    if (!(result.flags & kAT)) return failed("attested credential data flag not set");
    // After the head come a 16-byte AAGUID and a two-byte id length, which puts the id at offset
    // 55.
    if (authData->size() < 37 + 16 + 2) return failed("attested credential data is truncated");
    // Big-endian as well: bytes 00 20 give a 32-byte id, and the key starts at 55 + 32 = 87.
    size_t idLength = (size_t((*authData)[53]) << 8) | (*authData)[54];
    size_t keyStart = 55 + idLength;
    // At least one byte must follow the id, or there would be no key to decode.
    if (idLength == 0 || idLength > 1023 || authData->size() <= keyStart) return failed("credential id is malformed");
    result.credentialID.assign(authData->begin() + 55, authData->begin() + long(keyStart));

    // The key must reach the end of the authenticator data: load refuses trailing bytes, so
    // extension data after the key fails here.
    CborItem coseKey = load(authData->data() + keyStart, authData->size() - keyStart, error);
    if (!coseKey) return failed("COSE key: " + error);
    if (!cbor_isa_map(coseKey.get())) return failed("COSE key is not a map");
    auto member = [&](int64_t label) { return intKey(coseKey.get(), label); };
    // COSE labels: 1 is the key type, 3 the algorithm, -1 the curve, -2 and -3 the x and y
    // coordinates.
    if (!member(1) || intOf(member(1)) != 2) return failed("COSE key type is not EC2");
    if (!member(3) || intOf(member(3)) != -7) return failed("COSE algorithm is not ES256");
    if (!member(-1) || intOf(member(-1)) != 1) return failed("COSE curve is not P-256");
    auto x = member(-2) ? bytesOf(member(-2)) : std::nullopt;
    auto y = member(-3) ? bytesOf(member(-3)) : std::nullopt;
    if (!x || !y || x->size() != 32 || y->size() != 32) return failed("COSE coordinates are not 32 bytes each");

    result.publicKeySpki = kSpkiPrefix;
    // 0x04 marks an uncompressed point, giving 26 prefix bytes + 1 + 32 + 32 = 91 bytes.
    result.publicKeySpki.push_back(0x04);
    result.publicKeySpki.insert(result.publicKeySpki.end(), x->begin(), x->end());
    result.publicKeySpki.insert(result.publicKeySpki.end(), y->begin(), y->end());
    const uint8_t* cursor = result.publicKeySpki.data();
    // Parsing serves only as a check: coordinates of the right length can still lie off the curve,
    // and OpenSSL then returns no key.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_PUBKEY(nullptr, &cursor, long(result.publicKeySpki.size())), &EVP_PKEY_free);
    if (!key) return failed("COSE key is not a point on P-256");
    return result;
}

WebAuthnAssertion verifyWebAuthnAssertion(const Bytes& clientDataJSON, const Bytes& authenticatorData,
                                          const Bytes& signature, const Bytes& challenge, std::string_view rpId,
                                          const Bytes& publicKeySpki, uint32_t previousSignCount) {
    WebAuthnAssertion result;
    if (auto error = checkClientData(clientDataJSON, "webauthn.get", challenge, rpId); !error.empty()) {
        result.error = error;
        return result;
    }
    if (auto head = checkAuthenticatorDataHead(authenticatorData, rpId, result.flags, result.signCount);
        !head.empty()) {
        result.error = head;
        return result;
    }
    // Two zeros pass, as from an authenticator that keeps no counter. Otherwise the count must
    // grow: 5 then 6 passes, 5 then 5 or 5 then 0 fails.
    if ((result.signCount != 0 || previousSignCount != 0) && result.signCount <= previousSignCount) {
        result.error = "sign count did not increase";
        return result;
    }
    // The signature covers the authenticator data followed by the SHA-256 of the client data,
    // hashed exactly as received: serialising the JSON again could change its bytes.
    Bytes signedBytes = authenticatorData;
    Bytes clientDataHash = sha256Of(clientDataJSON.data(), clientDataJSON.size());
    signedBytes.insert(signedBytes.end(), clientDataHash.begin(), clientDataHash.end());
    if (!verifySignature(publicKeySpki, signedBytes, signature)) result.error = "assertion signature does not verify";
    return result;
}

}  // namespace orvane::testing
