/*
 * Plays the attestation service in memory: each request is recorded, then decided by a scripted
 * outcome if one is queued, otherwise by the support flag, the input and the key store. The
 * decision is made under one mutex that guards all mutable state, and the completion is handed
 * over only after that mutex is released. Completions run on threads that the destructor joins, or
 * directly on the caller's thread. The verify methods use the stored public keys to check what the
 * signing methods produced.
 */
#include "support/device_check/FakeAppAttestService.h"

#include "platform/crypto/Sha256.h"

namespace orvane::testing {

using platform::DeviceCheckError;

FakeAppAttestService::FakeAppAttestService(bool answerOnCallingThread)
    : answerOnCallingThread_(answerOnCallingThread) {}

// Waits for each completion thread it collects, so a completion that blocks also blocks
// destruction. A completion must not destroy the service from its own thread, because a thread
// cannot join itself.
FakeAppAttestService::~FakeAppAttestService() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The threads are moved out so that joining happens without the mutex. A completion that
        // is still running may call back into the service, and would deadlock if the lock were
        // held here.
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
}

bool FakeAppAttestService::isSupported() const {
    std::lock_guard lock(mutex_);
    return supported_;
}

// Takes the oldest scripted outcome of this operation, so several queued outcomes apply to
// successive calls in order. The caller must hold the mutex. Each operation has its own queue: a
// failure scripted for attestKey survives any number of generateKey calls.
std::optional<FakeAppAttestService::Scripted> FakeAppAttestService::takeScripted(Operation operation) {
    auto& queue = scripted_[operation];
    if (queue.empty()) return std::nullopt;
    Scripted next = queue.front();
    queue.pop_front();
    return next;
}

// Must be called without the mutex: it locks the mutex itself to store a thread, and a completion
// run directly may call the service again.
void FakeAppAttestService::answer(std::function<void()> completion) {
    if (answerOnCallingThread_) {
        completion();
        return;
    }
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(completion));
}

void FakeAppAttestService::generateKey(KeyCompletion completion) {
    std::optional<std::string> keyId;
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the outcome is decided, so failed and dropped calls also appear in
        // calls().
        calls_.push_back({Operation::generateKey, {}, {}});
        auto scripted = takeScripted(Operation::generateKey);
        // Returning here destroys the completion without calling it, and no thread is started.
        if (scripted && scripted->kind == Scripted::Kind::drop) return;
        if (scripted) {
            // For a scripted "nothing" this error is null and keyId stays empty, so the completion
            // receives neither. A script outranks the support flag: with support off and
            // invalidKey queued, the call reports invalidKey.
            error = scripted->error;
        } else if (!supported_) {
            error = std::make_exception_ptr(DeviceCheckError(DeviceCheckError::Code::featureUnsupported));
        } else {
            auto key = platform::P256PrivateKey::generate();
            auto digest = platform::sha256(key.subjectPublicKeyInfo());
            keyId = base64Encode(digest.data(), digest.size());
            keys_.emplace(*keyId, std::move(key));
            // Kept besides keys_ because the map sorts by id, while this list preserves the order
            // of creation.
            generated_.push_back(*keyId);
        }
    }
    answer([completion = std::move(completion), keyId, error] { completion(keyId, error); });
}

void FakeAppAttestService::attestKey(const std::string& keyId, const Bytes& clientDataHash, DataCompletion completion) {
    // The lambda may capture the hash by reference because it runs before answerWithKey returns,
    // never on the completion's thread.
    answerWithKey(Operation::attestKey, keyId, clientDataHash, std::move(completion),
                  [&](const platform::P256PrivateKey& key) {
                      Bytes object = key.subjectPublicKeyInfo();
                      Bytes signature = key.signSha256(clientDataHash);
                      object.insert(object.end(), signature.begin(), signature.end());
                      return object;
                  });
}

void FakeAppAttestService::generateAssertion(const std::string& keyId, const Bytes& clientDataHash,
                                             DataCompletion completion) {
    answerWithKey(Operation::generateAssertion, keyId, clientDataHash, std::move(completion),
                  [&](const platform::P256PrivateKey& key) { return key.signSha256(clientDataHash); });
}

// Exactly one branch decides the outcome, in this order: script, support, hash length, key. An
// unknown key with a 31-byte hash therefore gives invalidInput, not invalidKey.
void FakeAppAttestService::answerWithKey(Operation operation, const std::string& keyId, const Bytes& clientDataHash,
                                         DataCompletion completion,
                                         const std::function<Bytes(const platform::P256PrivateKey&)>& sign) {
    std::optional<Bytes> result;
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({operation, keyId, clientDataHash});
        auto scripted = takeScripted(operation);
        if (scripted && scripted->kind == Scripted::Kind::drop) return;
        auto key = keys_.find(keyId);
        if (scripted) {
            error = scripted->error;
        } else if (!supported_) {
            error = std::make_exception_ptr(DeviceCheckError(DeviceCheckError::Code::featureUnsupported));
        } else if (clientDataHash.size() != 32) {
            error = std::make_exception_ptr(DeviceCheckError(DeviceCheckError::Code::invalidInput));
        } else if (key == keys_.end() || invalid_.count(keyId)) {
            error = std::make_exception_ptr(DeviceCheckError(DeviceCheckError::Code::invalidKey));
        } else {
            // Signing runs under the mutex, which keeps the key reference valid. The callback must
            // not call a method that locks, such as publicKeyOf.
            result = sign(key->second);
        }
    }
    answer([completion = std::move(completion), result, error] { completion(result, error); });
}

void FakeAppAttestService::setSupported(bool supported) {
    std::lock_guard lock(mutex_);
    supported_ = supported;
}

void FakeAppAttestService::failNext(Operation operation, DeviceCheckError::Code code) {
    failNextWith(operation, std::make_exception_ptr(DeviceCheckError(code)));
}

void FakeAppAttestService::failNextWith(Operation operation, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    scripted_[operation].push_back({Scripted::Kind::error, error});
}

void FakeAppAttestService::answerNextWithNothing(Operation operation) {
    std::lock_guard lock(mutex_);
    scripted_[operation].push_back({Scripted::Kind::nothing, nullptr});
}

void FakeAppAttestService::dropNext(Operation operation) {
    std::lock_guard lock(mutex_);
    scripted_[operation].push_back({Scripted::Kind::drop, nullptr});
}

void FakeAppAttestService::invalidateKey(const std::string& keyId) {
    std::lock_guard lock(mutex_);
    // The key itself stays in keys_, so signatures made before the invalidation still verify.
    invalid_.insert(keyId);
}

std::vector<FakeAppAttestService::Call> FakeAppAttestService::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeAppAttestService::generatedKeyIds() const {
    std::lock_guard lock(mutex_);
    return generated_;
}

std::optional<Bytes> FakeAppAttestService::publicKeyOf(const std::string& keyId) const {
    std::lock_guard lock(mutex_);
    auto key = keys_.find(keyId);
    if (key == keys_.end()) return std::nullopt;
    return key->second.subjectPublicKeyInfo();
}

bool FakeAppAttestService::verifyAttestation(const std::string& keyId, const Bytes& clientDataHash,
                                             const Bytes& attestationObject) const {
    // publicKeyOf takes and releases the mutex itself; locking here as well would deadlock.
    auto publicKey = publicKeyOf(keyId);
    // The object must be strictly longer than the key. This leaves at least one signature byte and
    // keeps std::equal within the object's bounds.
    if (!publicKey || attestationObject.size() <= publicKey->size() ||
        !std::equal(publicKey->begin(), publicKey->end(), attestationObject.begin()))
        return false;
    // The known key's length marks the split: with a 91-byte key, the signature starts at offset
    // 91.
    Bytes signature(attestationObject.begin() + static_cast<long>(publicKey->size()), attestationObject.end());
    return platform::verifyP256Sha256Signature(*publicKey, clientDataHash, signature);
}

bool FakeAppAttestService::verifyAssertion(const std::string& keyId, const Bytes& clientDataHash,
                                           const Bytes& assertion) const {
    auto publicKey = publicKeyOf(keyId);
    return publicKey && platform::verifyP256Sha256Signature(*publicKey, clientDataHash, assertion);
}

}  // namespace orvane::testing
