/*
 * Builds the proofs with which an installation answers a challenge, signed by a device key or made
 * by the app-attestation service. Each proof covers the text of deviceProofText, which ties
 * purpose, challenge, account, installation, proof type and key together. makeInstallationProof
 * chooses the kind of proof from the stored integrity tier; attestAppAttestKey attests a key,
 * creating or replacing it as needed. The service answers through completions, which awaitAnswer
 * turns into blocking calls. The inference flag selects a separate set of key items and sessions.
 */
#include "identity/DeviceProofs.h"

#include <algorithm>
#include <condition_variable>
#include <memory>

#include "common/UnicodeText.h"
#include "identity/IdentityClientError.h"
#include "platform/crypto/SecureWipe.h"
#include "platform/crypto/Sha256.h"
#include "platform/device_check/DeviceCheckError.h"

namespace orvane {

namespace status = platform::keychain_status;

namespace {

std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The attestation service is given only this hash of the proof text, while the device key is
// handed the text itself.
Bytes clientDataHash(std::string_view proofText) {
    platform::Sha256Digest digest = platform::sha256(proofText);
    return Bytes(digest.begin(), digest.end());
}

// The key line of an app-attestation proof: the stored standard-base64 key id as base64url.
std::string appAttestKeyLine(const std::string& keyID) {
    std::optional<Bytes> keyBytes = base64Decode(keyID);
    if (!keyBytes) throw IdentityClientError::invalidResponse();
    return base64UrlEncode(*keyBytes);
}

// The one answer of an attestation call. The completion may run on any thread, at most once
// counts; a completion dropped without being called counts as neither result nor error.
template <class T>
class PendingAnswer {
public:
    void resolve(std::optional<T> result, std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        // The first call wins. This makes the late call from UnansweredGuard harmless after a real
        // answer.
        if (done_) return;
        done_ = true;
        result_ = std::move(result);
        error_ = error;
        answered_.notify_all();
    }

    T wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers an answer that arrived before the wait began, as well as spurious
        // wake-ups. There is no time limit: the wait ends when the completion is called or
        // dropped.
        answered_.wait(lock, [&] { return done_; });
        // A result takes precedence over an error given with it. The result is moved out, so wait
        // is good for one call.
        if (result_) return std::move(*result_);
        if (error_) std::rethrow_exception(error_);
        throw IdentityClientError::deviceIntegrityUnavailable();
    }

private:
    std::mutex mutex_;
    std::condition_variable answered_;
    bool done_ = false;
    std::optional<T> result_;
    std::exception_ptr error_;
};

// Lives inside the completion and resolves the answer as empty when the last copy of the
// completion is destroyed, so a service that drops it cannot leave the waiting thread blocked.
template <class T>
class UnansweredGuard {
public:
    explicit UnansweredGuard(std::shared_ptr<PendingAnswer<T>> answer) : answer_(std::move(answer)) {}
    UnansweredGuard(const UnansweredGuard&) = delete;
    UnansweredGuard& operator=(const UnansweredGuard&) = delete;
    ~UnansweredGuard() { answer_->resolve(std::nullopt, nullptr); }

    PendingAnswer<T>& answer() { return *answer_; }

private:
    std::shared_ptr<PendingAnswer<T>> answer_;
};

// Calls `start` with a completion and waits for its answer.
template <class T, class Start>
T awaitAnswer(Start start) {
    // Shared, so a completion that runs late, after the waiting caller has returned, still finds a
    // live object.
    auto answer = std::make_shared<PendingAnswer<T>>();
    {
        // The inner scope releases this local reference before the wait. Were it still held, a
        // dropped completion would not destroy the guard and the wait would never end.
        auto guard = std::make_shared<UnansweredGuard<T>>(answer);
        // Captures the guard by shared pointer, so copies of the completion share one guard and
        // destroying one copy does not end the wait early.
        start([guard](std::optional<T> result, std::exception_ptr error) {
            guard->answer().resolve(std::move(result), error);
        });
    }
    return answer->wait();
}

}  // namespace

// Eight lines in a fixed order, each ended by a newline, the last included. Any change of order,
// case or line ending changes the bytes that are signed or hashed.
std::string deviceProofText(std::string_view purpose, std::string_view challengeId, std::string_view challenge,
                            std::string_view account, const Uuid& installation, std::string_view proofType,
                            std::string_view keyLine) {
    // The list below holds views, so this string has to outlive the loop.
    const std::string installationText = installation.lowerString();
    std::string text;
    for (std::string_view line : {kDeviceProofTextVersion, purpose, challengeId, challenge, account,
                                  std::string_view(installationText), proofType, keyLine}) {
        text += line;
        text += '\n';
    }
    return text;
}

// Keeps references only; the store and the service must outlive this object.
DeviceProofs::DeviceProofs(const IdentityKeychainStore& store, platform::AppAttestService& attestService)
    : store_(store), attestService_(attestService) {}

const std::string& DeviceProofs::keyIDItem(bool inference) const {
    return inference ? store_.inferenceAppAttestKeyIDName : store_.appAttestKeyIDName;
}

// A missing item means no key yet, but an empty or non-UTF-8 one is an error. attestAppAttestKey
// therefore does not silently replace a damaged id with a new key.
std::optional<std::string> DeviceProofs::appAttestKeyID(bool inference) const {
    std::optional<Bytes> data = store_.readData(keyIDItem(inference), false);
    if (!data) return std::nullopt;
    std::string keyID = toString(*data);
    if (keyID.empty() || !isValidUtf8(keyID)) throw IdentityClientError::keychain(status::decode);
    return keyID;
}

std::optional<InstallationIntegrityTier> DeviceProofs::installationTier(bool inference) const {
    if (inference) {
        std::optional<InferenceSession> session = store_.inferenceSession();
        return session ? session->integrityTier : std::nullopt;
    }
    // A saved session without a tier does not settle the question: the installation registration
    // is asked next. The inference side has no such fallback.
    if (std::optional<IdentitySession> session = store_.savedSession(); session && session->integrityTier)
        return session->integrityTier;
    std::optional<InferenceSession> registration = store_.savedInstallationRegistration();
    return registration ? registration->integrityTier : std::nullopt;
}

platform::P256PrivateKey DeviceProofs::loadOrCreateDeviceKey(bool inference) {
    // Covers lookup and creation together; otherwise two threads could both find no key and each
    // create one.
    std::lock_guard lock(deviceKeyMutex_);
    platform::KeychainQuery query;
    query.itemClass = platform::KeychainItemClass::key;
    query.applicationTag = inference ? store_.inferenceDeviceKeyTag : store_.savedDeviceKeyTag;

    platform::KeychainReadResult found = store_.keychain().copyMatching(query);
    if (found.status == status::success) {
        // Success without data is reported as a keychain error that carries the success status.
        if (!found.data) throw IdentityClientError::keychain(status::success);
        std::optional<platform::P256PrivateKey> key = platform::P256PrivateKey::fromPkcs8(*found.data);
        // Wiped before the result is examined, so the encoded private key is cleared on the
        // failing path too.
        platform::secureWipe(*found.data);
        // A key item that holds no P-256 key is as undecodable as any other stored value.
        if (!key) throw IdentityClientError::keychain(status::decode);
        return std::move(*key);
    }
    // Only a key that is truly absent leads to a new one. Any other status throws, so a failed
    // read does not start a second device identity.
    if (found.status != status::itemNotFound) throw IdentityClientError::keychain(found.status);

    platform::P256PrivateKey created = platform::P256PrivateKey::generate();
    Bytes stored = created.pkcs8();
    platform::KeychainStatus added =
        store_.keychain().add(query, stored, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    // Cleared before the status check for the same reason as above. The new key is returned only
    // once it is stored, so no proof is signed with a key that a later call could not load.
    platform::secureWipe(stored);
    if (added != status::success) throw IdentityClientError::keychain(added);
    return created;
}

std::string DeviceProofs::publicKeySPKI(const platform::P256PrivateKey& key) {
    Bytes point = key.publicKeyX963();
    // 0x04 marks an uncompressed point. The fixed prefix is only valid for a point of exactly this
    // form and size.
    if (point.size() != platform::kP256PublicPointSize || point[0] != 0x04) throw IdentityClientError::invalidResponse();
    // Sized once and filled: growing it by an insert makes g++ 12 report a false overflow.
    Bytes spki(platform::kP256SpkiPrefix.size() + point.size());
    // The inner copy returns the position just after the prefix, which is where the point begins.
    std::copy(point.begin(), point.end(),
              std::copy(platform::kP256SpkiPrefix.begin(), platform::kP256SpkiPrefix.end(), spki.begin()));
    return base64UrlEncode(spki);
}

Bytes DeviceProofs::signWithDeviceKey(std::span<const uint8_t> message, const platform::P256PrivateKey& key) {
    return key.signSha256(message);
}

std::string DeviceProofs::generateAppAttestKey() {
    return awaitAnswer<std::string>([&](auto completion) { attestService_.generateKey(std::move(completion)); });
}

// Lets DeviceCheckError through unchanged, because attestOnce and attestAppAttestKey decide from
// its code whether to try again. generateAssertion translates an invalid key instead.
Bytes DeviceProofs::attestKey(const std::string& keyID, const Bytes& hash) {
    return awaitAnswer<Bytes>([&](auto completion) { attestService_.attestKey(keyID, hash, std::move(completion)); });
}

Bytes DeviceProofs::generateAssertion(const std::string& keyID, const Bytes& hash) {
    try {
        return awaitAnswer<Bytes>(
            [&](auto completion) { attestService_.generateAssertion(keyID, hash, std::move(completion)); });
    } catch (const platform::DeviceCheckError& error) {
        // Gives callers one error for an unusable key, the same one makeInstallationProof throws
        // when the key id is missing.
        if (error.code() == platform::DeviceCheckError::Code::invalidKey)
            throw IdentityClientError::appAttestKeyInvalid();
        throw;
    }
}

InstallationProof DeviceProofs::makeInstallationProof(std::string_view purpose, std::string_view challengeId,
                                                      std::string_view challenge, std::string_view account,
                                                      std::optional<Uuid> installation, bool inference) {
    const Uuid id = installation ? *installation : store_.savedInstallationID();
    // Read for every proof: an unreadable key id fails a device-key proof too.
    std::optional<std::string> keyID = appAttestKeyID(inference);
    std::optional<InstallationIntegrityTier> tier = installationTier(inference);

    // The tier decides, not the presence of a key id: a stored id under another tier still leads
    // to a device-key proof, and this tier without an id fails instead of falling back.
    if (tier == InstallationIntegrityTier::appAttest) {
        if (!keyID) throw IdentityClientError::appAttestKeyInvalid();
        const std::string keyLine = appAttestKeyLine(*keyID);
        // The key line and the proof type in the text must match those in the returned proof. The
        // service call takes the stored id, not its base64url form.
        std::string text = deviceProofText(purpose, challengeId, challenge, account, id, "appAttestAssertion", keyLine);
        Bytes assertion = generateAssertion(*keyID, clientDataHash(text));
        return InstallationProof::appAttestAssertion(id.lowerString(), keyLine, base64UrlEncode(assertion));
    }

    // deviceCheck, deviceKey or no tier: the device key signs.
    platform::P256PrivateKey key = loadOrCreateDeviceKey(inference);
    std::string spki = publicKeySPKI(key);
    // Naming the type in the signed text keeps a device-key signature from passing as another kind
    // of proof.
    std::string text = deviceProofText(purpose, challengeId, challenge, account, id, "deviceKey", spki);
    Bytes signature = signWithDeviceKey(bytesOf(text), key);
    return InstallationProof::deviceKey(id.lowerString(), spki, base64UrlEncode(signature));
}

// Despite the name it may call the service twice. An error from the second call leaves the handler
// for the caller, so an invalid key found on the retry still reaches attestAppAttestKey.
InstallationProof DeviceProofs::attestOnce(std::string_view purpose, std::string_view challengeId,
                                           std::string_view challenge, std::string_view account,
                                           const Uuid& installation, const std::string& keyID) {
    const std::string keyLine = appAttestKeyLine(keyID);
    std::string text =
        deviceProofText(purpose, challengeId, challenge, account, installation, "appAttestAttestation", keyLine);
    Bytes hash = clientDataHash(text);
    Bytes attestation;
    try {
        attestation = attestKey(keyID, hash);
    } catch (const platform::DeviceCheckError& error) {
        if (error.code() != platform::DeviceCheckError::Code::serverUnavailable) throw;
        // The attestation server was out of reach: one more try, same key and hash, no delay.
        attestation = attestKey(keyID, hash);
    }
    return InstallationProof::appAttestAttestation(installation.lowerString(), keyLine, base64UrlEncode(attestation));
}

std::string DeviceProofs::storeNewAppAttestKey(bool inference) {
    std::string keyID = generateAppAttestKey();
    // The id is stored before any attestation. If attesting then fails, for instance because the
    // server is away, the next call finds this key and uses it instead of creating another.
    store_.writeData(toBytes(keyID), keyIDItem(inference), false);
    return keyID;
}

InstallationProof DeviceProofs::attestAppAttestKey(std::string_view purpose, std::string_view challengeId,
                                                   std::string_view challenge, std::string_view account,
                                                   const Uuid& installation, bool inference) {
    std::optional<std::string> stored = appAttestKeyID(inference);
    std::string keyID = stored ? *stored : storeNewAppAttestKey(inference);
    // Only the first attempt is inside the try, so a key is replaced at most once per call. With
    // the retry in attestOnce that makes four attestation calls at the very most.
    try {
        return attestOnce(purpose, challengeId, challenge, account, installation, keyID);
    } catch (const platform::DeviceCheckError& error) {
        // Other errors say nothing against the key, so the stored id stays for a later attempt.
        if (error.code() != platform::DeviceCheckError::Code::invalidKey) throw;
    }
    // The attestation service no longer knows the key: replace it and attest once more.
    store_.deleteItem(keyIDItem(inference), false);
    // The rejected id is already deleted here. If generating the replacement fails, the next call
    // starts with a new key and not with the rejected one.
    std::string replacement = storeNewAppAttestKey(inference);
    return attestOnce(purpose, challengeId, challenge, account, installation, replacement);
}

}  // namespace orvane
