/*
 * Creates and uses passkeys in software, keeping each relying party's P-256 keys as a JSON list in
 * one keychain item. A request holds the mutex from start to end, the user's consent included, so
 * the list read at its start is still current when it is written back. Registration and sign-in
 * both read the list, ask for consent, build the WebAuthn records and store the changed list
 * before they return. Unreadable stored data and crypto errors surface as the platform's failed
 * code, while a refusal from the consent passes through unchanged.
 */
#include "platform/passkeys/SoftwarePasskeyAuthenticator.h"

#include <cbor.h>

#include <algorithm>
#include <cstdint>
#include <variant>
#include <memory>
#include <optional>

#include "common/Json.h"
#include "platform/crypto/CryptoError.h"
#include "platform/crypto/P256PrivateKey.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/crypto/SecureWipe.h"
#include "platform/crypto/Sha256.h"

namespace orvane::platform {

namespace {

constexpr size_t kCredentialIDSize = 32;

// Being noreturn, it can end a function that must return a value, as in the catch of authorize.
[[noreturn]] void fail(int code) { throw PasskeyAuthorizationError(code); }

// ---- CBOR ----

struct CborRelease {
    // Gives up one reference; libcbor frees the item when the last one is gone.
    void operator()(cbor_item_t* item) const {
        if (item) cbor_decref(&item);
    }
};
using CborItem = std::unique_ptr<cbor_item_t, CborRelease>;

// libcbor's builders return null when memory runs out, so each new item passes through here before
// use.
CborItem checked(cbor_item_t* item) {
    if (!item) fail(passkey_error_code::failed);
    return CborItem(item);
}

// cbor_map_add takes references of its own. cbor_move drops ours without freeing, which leaves the
// map as the only owner. A definite map refuses more pairs than it was created for, and that ends
// in failed.
void add(cbor_item_t* map, CborItem key, CborItem value) {
    if (!cbor_map_add(map, cbor_pair{cbor_move(key.release()), cbor_move(value.release())}))
        fail(passkey_error_code::failed);
}

CborItem byteString(const Bytes& bytes) { return checked(cbor_build_bytestring(bytes.data(), bytes.size())); }

Bytes serialize(const cbor_item_t* item) {
    unsigned char* buffer = nullptr;
    size_t capacity = 0;
    size_t length = cbor_serialize_alloc(item, &buffer, &capacity);
    // Owned before the length is checked, so the buffer that libcbor allocated is freed on the
    // failing path too.
    std::unique_ptr<unsigned char, decltype(&free)> owned(buffer, &free);
    if (length == 0) fail(passkey_error_code::failed);
    return Bytes(buffer, buffer + length);
}

// ---- Authenticator data ----

void appendBigEndian(Bytes& out, uint64_t value, int bytes) {
    // Highest byte first: the value 32 in 2 bytes shifts by 8, then 0, and appends 00 20.
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The fixed head of the record: 32 bytes of hash, 1 of flags and 4 of counter, 37 in all.
// Registration appends its credential data after it.
Bytes authenticatorData(std::string_view relyingPartyIdentifier, uint8_t flags, uint32_t signCount) {
    Sha256Digest rpIdHash = sha256(relyingPartyIdentifier);
    Bytes data(rpIdHash.begin(), rpIdHash.end());
    data.push_back(flags);
    appendBigEndian(data, signCount, 4);
    return data;
}

// ---- Stored credentials: one keychain item per relying party ----

struct StoredCredential {
    Bytes id;
    Bytes userID;
    std::string userName;
    Bytes privateKey;  // PKCS#8
    // Starts at 0 and grows by one with each assertion.
    uint32_t signCount = 0;
};

// Clears the serialized list, private keys included, when the scope ends, also when an exception
// ends it.
struct WipedBytes {
    Bytes bytes;
    ~WipedBytes() { secureWipe(bytes); }
};

KeychainQuery credentialsQuery(std::string_view relyingPartyIdentifier) {
    KeychainQuery query;
    query.service = std::string(SoftwarePasskeyAuthenticator::kKeychainService);
    query.account = std::string(relyingPartyIdentifier);
    return query;
}

// Only a missing item counts as an empty list. Any other failure throws, since taking it for empty
// would let the next registration overwrite the stored passkeys. The result runs from oldest to
// newest and holds private keys in the clear, which the caller has to wipe.
std::vector<StoredCredential> readCredentials(Keychain& keychain, std::string_view relyingPartyIdentifier) {
    KeychainReadResult result = keychain.copyMatching(credentialsQuery(relyingPartyIdentifier));
    if (result.status == keychain_status::itemNotFound) return {};
    if (result.status != keychain_status::success || !result.data) fail(passkey_error_code::failed);
    WipedBytes stored{std::move(*result.data)};
    std::vector<StoredCredential> credentials;
    try {
        Json document = parseJson(toString(stored.bytes));
        for (const Json& entry : json::requireArray(requireObject(document), "credentials")) {
            StoredCredential credential;
            auto id = base64UrlDecode(json::requireString(entry, "id"));
            auto userID = base64UrlDecode(json::requireString(entry, "userId"));
            auto key = base64Decode(json::requireString(entry, "privateKey"));
            int64_t count = json::requireInt64(entry, "signCount");
            // The counter must fit the 4 bytes it gets in the authenticator data.
            if (!id || !userID || !key || count < 0 || count > UINT32_MAX) fail(passkey_error_code::failed);
            credential.id = std::move(*id);
            credential.userID = std::move(*userID);
            credential.userName = json::requireString(entry, "userName");
            credential.privateKey = std::move(*key);
            credential.signCount = static_cast<uint32_t>(count);
            credentials.push_back(std::move(credential));
        }
    } catch (const JsonDecodeError&) {
        for (auto& credential : credentials) secureWipe(credential.privateKey);
        fail(passkey_error_code::failed);
    }
    return credentials;
}

void writeCredentials(Keychain& keychain, std::string_view relyingPartyIdentifier,
                      const std::vector<StoredCredential>& credentials) {
    // The encodings must match readCredentials: base64url for the two identifiers, plain Base64
    // for the key. The order of the list is kept, because signAssertion reads it as age.
    OrderedJson list = OrderedJson::array();
    for (const auto& credential : credentials)
        list.push_back({{"id", base64UrlEncode(credential.id)},
                        {"userId", base64UrlEncode(credential.userID)},
                        {"userName", credential.userName},
                        {"privateKey", base64Encode(credential.privateKey)},
                        {"signCount", credential.signCount}});
    OrderedJson document = {{"credentials", std::move(list)}};
    WipedBytes value{toBytes(toCompactJson(document))};
    KeychainQuery query = credentialsQuery(relyingPartyIdentifier);
    // Update comes first, and the item is added only if there was none. An empty list is stored as
    // such; the item is not deleted.
    KeychainStatus status = keychain.update(query, value.bytes);
    if (status == keychain_status::itemNotFound)
        status = keychain.add(query, value.bytes, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    if (status != keychain_status::success) fail(passkey_error_code::failed);
}

void wipeAll(std::vector<StoredCredential>& credentials) {
    for (auto& credential : credentials) secureWipe(credential.privateKey);
}

}  // namespace

namespace webauthn {

// The relying party checks the signature against a hash of these exact bytes, so the text that was
// hashed must also be the text returned, never a second serialization.
std::string clientDataJSON(std::string_view type, const Bytes& challenge, std::string_view relyingPartyIdentifier) {
    OrderedJson data = {{"type", type},
                        {"challenge", base64UrlEncode(challenge)},
                        {"origin", "https://" + std::string(relyingPartyIdentifier)},
                        {"crossOrigin", false}};
    return toCompactJson(data);
}

Bytes coseEc2PublicKey(const Bytes& uncompressedPoint) {
    // An uncompressed point is the marker 04 followed by X and Y of 32 bytes each: 1 + 32 + 32 =
    // 65.
    if (uncompressedPoint.size() != 65 || uncompressedPoint[0] != 0x04) fail(passkey_error_code::failed);
    // The size must equal the number of pairs added below.
    CborItem key = checked(cbor_new_definite_map(5));
    // Canonical order of the labels: 1 (kty), 3 (alg), -1 (crv), -2 (x), -3 (y).
    add(key.get(), checked(cbor_build_uint8(1)), checked(cbor_build_uint8(2)));     // kty: EC2
    // CBOR stores a negative number n as -1 - n, so 6 stands for -7 here, and 0, 1 and 2 below
    // stand for the labels -1, -2 and -3.
    add(key.get(), checked(cbor_build_uint8(3)), checked(cbor_build_negint8(6)));   // alg: ES256 (-7)
    add(key.get(), checked(cbor_build_negint8(0)), checked(cbor_build_uint8(1)));   // crv: P-256
    // X is bytes 1 to 32 of the point, Y bytes 33 to 64.
    add(key.get(), checked(cbor_build_negint8(1)),
        byteString(Bytes(uncompressedPoint.begin() + 1, uncompressedPoint.begin() + 33)));
    add(key.get(), checked(cbor_build_negint8(2)),
        byteString(Bytes(uncompressedPoint.begin() + 33, uncompressedPoint.end())));
    return serialize(key.get());
}

Bytes noneAttestationObject(const Bytes& authenticatorData) {
    CborItem object = checked(cbor_new_definite_map(3));
    // Canonical order of text keys: shorter first.
    add(object.get(), checked(cbor_build_string("fmt")), checked(cbor_build_string("none")));
    // The "none" format calls for an empty map here; the entry itself may not be left out.
    add(object.get(), checked(cbor_build_string("attStmt")), checked(cbor_new_definite_map(0)));
    add(object.get(), checked(cbor_build_string("authData")), byteString(authenticatorData));
    return serialize(object.get());
}

}  // namespace webauthn

SoftwarePasskeyAuthenticator::SoftwarePasskeyAuthenticator(Keychain& keychain, PasskeyConsent& consent)
    : keychain_(keychain), consent_(consent) {}

PasskeyCredential SoftwarePasskeyAuthenticator::authorize(const PasskeyRequest& request,
                                                          bool preferImmediatelyAvailable) {
    // Held while the consent dialog is open, so a second request waits until the user has answered
    // the first.
    std::lock_guard lock(mutex_);
    try {
        if (const auto* registration = std::get_if<PasskeyRegistrationRequest>(&request))
            return registerCredential(*registration, preferImmediatelyAvailable);
        return signAssertion(std::get<PasskeyAssertionRequest>(request), preferImmediatelyAvailable);
    } catch (const CryptoError&) {
        // Callers handle only the platform's codes, so crypto errors are translated here.
        fail(passkey_error_code::failed);
    }
}

void SoftwarePasskeyAuthenticator::signalUnknownCredential(std::string_view relyingPartyIdentifier,
                                                           const Bytes& credentialID) {
    std::lock_guard lock(mutex_);
    std::vector<StoredCredential> credentials = readCredentials(keychain_, relyingPartyIdentifier);
    const size_t before = credentials.size();
    // Keys are wiped inside the predicate because erased entries are out of reach of the wipeAll
    // below.
    std::erase_if(credentials, [&](StoredCredential& stored) {
        if (stored.id != credentialID) return false;
        secureWipe(stored.privateKey);
        return true;
    });
    try {
        // An ID that is not stored leaves the size unchanged, and the keychain is not written.
        if (credentials.size() != before) writeCredentials(keychain_, relyingPartyIdentifier, credentials);
    } catch (...) {
        wipeAll(credentials);
        throw;
    }
    wipeAll(credentials);
}

PasskeyRegistrationCredential SoftwarePasskeyAuthenticator::registerCredential(
    const PasskeyRegistrationRequest& request, bool preferImmediatelyAvailable) {
    // Read before the user is asked, so an unusable store fails without showing a dialog.
    std::vector<StoredCredential> credentials = readCredentials(keychain_, request.relyingPartyIdentifier);
    consent_.confirm({PasskeyConsentRequest::Kind::registration, request.relyingPartyIdentifier, request.name,
                      preferImmediatelyAvailable, std::nullopt});

    // The key is made only after approval; a refusal throws above and leaves the store as it was.
    P256PrivateKey key = P256PrivateKey::generate();
    StoredCredential credential{secureRandomBytes(kCredentialIDSize), request.userID, request.name, key.pkcs8(), 0};

    Bytes authData = authenticatorData(request.relyingPartyIdentifier,
                                       webauthn::kUserPresent | webauthn::kUserVerified |
                                           webauthn::kAttestedCredentialData,
                                       credential.signCount);
    authData.insert(authData.end(), 16, 0x00);  // AAGUID: none
    // The ID has no fixed length in this format, so 2 bytes give it: 32 becomes 00 20.
    appendBigEndian(authData, credential.id.size(), 2);
    authData.insert(authData.end(), credential.id.begin(), credential.id.end());
    // The key follows without a length, since CBOR marks its own end. It starts at byte 37 + 16 +
    // 2 + 32 = 87.
    Bytes coseKey = webauthn::coseEc2PublicKey(key.publicKeyX963());
    authData.insert(authData.end(), coseKey.begin(), coseKey.end());

    // Built while credential still holds its values; it is moved into the list further down.
    PasskeyRegistrationCredential result{
        credential.id, toBytes(webauthn::clientDataJSON("webauthn.create", request.challenge,
                                                        request.relyingPartyIdentifier)),
        webauthn::noneAttestationObject(authData)};

    // One credential per relying party and user: a new registration replaces the old one.
    std::erase_if(credentials, [&](StoredCredential& stored) {
        // Matched by user ID, not by account name, so the same account under a new name still
        // replaces its old passkey.
        if (stored.userID != request.userID) return false;
        secureWipe(stored.privateKey);
        return true;
    });
    // Added at the end, which is what makes it the newest for signAssertion.
    credentials.push_back(std::move(credential));
    try {
        // The result is returned only once this succeeds, so the relying party never receives a
        // passkey that was not stored.
        writeCredentials(keychain_, request.relyingPartyIdentifier, credentials);
    } catch (...) {
        wipeAll(credentials);
        throw;
    }
    wipeAll(credentials);
    return result;
}

PasskeyAssertionCredential SoftwarePasskeyAuthenticator::signAssertion(const PasskeyAssertionRequest& request,
                                                                bool preferImmediatelyAvailable) {
    std::vector<StoredCredential> credentials = readCredentials(keychain_, request.relyingPartyIdentifier);
    // Wipes the keys on every way out, a refused consent included. Declared after the list, it is
    // destroyed before it.
    struct Wipe {
        std::vector<StoredCredential>& credentials;
        ~Wipe() { wipeAll(credentials); }
    } wipe{credentials};

    // The newest credential that the request allows; an empty allow list allows every one.
    StoredCredential* chosen = nullptr;
    // Searches from the end: with A, B, C stored and A and B allowed, B is chosen. The pointer
    // leads into the vector, so the list must not grow or shrink from here on.
    for (auto it = credentials.rbegin(); it != credentials.rend() && !chosen; ++it) {
        const auto& allowed = request.allowedCredentials;
        if (!allowed || allowed->empty() || std::find(allowed->begin(), allowed->end(), it->id) != allowed->end())
            chosen = &*it;
    }
    // Decided before the consent, so the user is not asked about a sign-in that no passkey can
    // answer.
    if (!chosen) fail(passkey_error_code::notHandled);

    consent_.confirm({PasskeyConsentRequest::Kind::assertion, request.relyingPartyIdentifier, chosen->userName,
                      preferImmediatelyAvailable, request.allowedCredentials});

    std::optional<P256PrivateKey> key = P256PrivateKey::fromPkcs8(chosen->privateKey);
    if (!key) fail(passkey_error_code::failed);
    // The count moves on before the signature leaves, so no two assertions share one.
    chosen->signCount += 1;
    // A stored count of 4 becomes 5 here, and 5 is what gets signed. If the write fails, no
    // signature is made; if signing fails, 5 is merely skipped.
    writeCredentials(keychain_, request.relyingPartyIdentifier, credentials);

    Bytes clientData = toBytes(webauthn::clientDataJSON("webauthn.get", request.challenge,
                                                        request.relyingPartyIdentifier));
    Bytes authData =
        authenticatorData(request.relyingPartyIdentifier, webauthn::kUserPresent | webauthn::kUserVerified,
                          chosen->signCount);
    // The signature covers the authenticator data followed by the hash of the client data, 37 + 32
    // = 69 bytes. This is a copy because authData itself is returned without the hash.
    Bytes signed_ = authData;
    Sha256Digest clientDataHash = sha256(std::span<const uint8_t>(clientData));
    signed_.insert(signed_.end(), clientDataHash.begin(), clientDataHash.end());
    Bytes signature = key->signSha256(signed_);
    return {chosen->id, chosen->userID, std::move(clientData), std::move(authData), std::move(signature)};
}

}  // namespace orvane::platform
