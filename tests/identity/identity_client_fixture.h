/*
 * Scripted errors wait in queues and are thrown before the real step starts, so a step that fails
 * on cue neither writes to the keychain nor sends a request. An override counts the call, takes a
 * queued error if there is one, and otherwise hands over to the base class. The harness supplies
 * the store, clock, attestation service and authenticator that a client is built from. Its helpers
 * write records in the encoding the store reads back, so a test can start from a given keychain
 * state without running a flow.
 */
#pragma once
// What the identity client tests share: an in-memory keychain behind the real keychain store,
// a fake clock, a fake attestation service, and a client subclass whose registration and
// device-token steps can be made to fail on cue (the flows call them as their own operations).

#include <deque>
#include <mutex>

#include "identity/IdentityClient.h"
#include "platform/passkeys/SoftwarePasskeyAuthenticator.h"
#include "support/common/FakeClock.h"
#include "support/device_check/FakeAppAttestService.h"
#include "support/keychain/InMemoryKeychain.h"
#include "support/passkeys/FakePasskeyConsent.h"

namespace orvane::testing {

class ScriptedIdentityClient : public IdentityClient {
public:
    using IdentityClient::IdentityClient;

    void failNextRegistration(IdentityClientError error) {
        std::lock_guard lock(mutex_);
        registrationFailures_.push_back(std::move(error));
    }
    void failNextDeviceToken(IdentityClientError error) {
        std::lock_guard lock(mutex_);
        deviceTokenFailures_.push_back(std::move(error));
    }
    // The next registration of the Saved installation fails (inference registrations pass).
    void failNextSavedRegistration(IdentityClientError error) {
        std::lock_guard lock(mutex_);
        savedRegistrationFailures_.push_back(std::move(error));
    }
    int registrationCalls() const {
        std::lock_guard lock(mutex_);
        return registrationCalls_;
    }
    int deviceTokenCalls() const {
        std::lock_guard lock(mutex_);
        return deviceTokenCalls_;
    }

    InferenceSession registerInstallation(const Uuid& installationID, bool inference,
                                          CancellationToken cancellation = {}) override {
        // The general queue is asked first. If it throws, the Saved count and queue stay
        // untouched, so a queued Saved failure waits for the next Saved registration that gets
        // past this line.
        takeScripted(registrationCalls_, registrationFailures_);
        if (!inference) takeScripted(savedRegistrationCalls_, savedRegistrationFailures_);
        return IdentityClient::registerInstallation(installationID, inference, std::move(cancellation));
    }
    std::string requestInferenceDeviceToken(const Uuid& installationID, CancellationToken cancellation = {}) override {
        takeScripted(deviceTokenCalls_, deviceTokenFailures_);
        return IdentityClient::requestInferenceDeviceToken(installationID, std::move(cancellation));
    }

private:
    // Counts the call even when it then fails, and uses up at most one error, oldest first. Both
    // arguments must be members guarded by mutex_, because they are changed here under that lock.
    void takeScripted(int& calls, std::deque<IdentityClientError>& failures) {
        std::optional<IdentityClientError> failure;
        {
            // The lock ends with this block, before the throw and before the base method runs.
            // Holding it longer would make concurrent calls run one after another, and would
            // deadlock if a base method called back into an override.
            std::lock_guard lock(mutex_);
            ++calls;
            if (!failures.empty()) {
                failure = failures.front();
                failures.pop_front();
            }
        }
        if (failure) throw *failure;
    }

    mutable std::mutex mutex_;
    std::deque<IdentityClientError> registrationFailures_;
    std::deque<IdentityClientError> deviceTokenFailures_;
    std::deque<IdentityClientError> savedRegistrationFailures_;
    int savedRegistrationCalls_ = 0;
    int registrationCalls_ = 0;
    int deviceTokenCalls_ = 0;
};

struct IdentityKeychainHarness {
    // Members are constructed in this order, and the store and the authenticator take the
    // keychains and the consent as arguments, so those must stay declared above them.
    InMemoryKeychain keychain;
    FakeClock clock;
    FakeAppAttestService attest{true};
    IdentityKeychainStore store{"production", keychain};
    // The passkeys live in a keychain of their own, so a second installation can share them.
    InMemoryKeychain passkeyKeychain;
    FakePasskeyConsent consent;
    platform::SoftwarePasskeyAuthenticator authenticator{passkeyKeychain, consent};

    int64_t nowMs() const { return epochMilliseconds(clock.now()); }

    // The tests write the account identifier with synchronizable set to true and the installation
    // identifiers with false; reads and deletes must use the same flag.
    void putUuid(const std::string& name, const Uuid& id, bool synchronizable = false) {
        store.writeData(toBytes(id.lowerString()), name, synchronizable);
    }
    void putSavedSession(const IdentitySession& session) {
        store.writeData(toBytes(encodeIdentityRecord(session)), store.sessionName, false);
    }
    void putInferenceSession(const InferenceSession& session) {
        store.writeData(toBytes(encodeIdentityRecord(session)), store.inferenceSessionName, false);
    }
    bool has(const std::string& name, bool synchronizable = false) const {
        return store.readData(name, synchronizable).has_value();
    }
    // Device keys are looked up by application tag among the key items, not by the account name
    // that has() uses.
    bool hasDeviceKey(bool inference) {
        for (const auto& item : keychain.items())
            if (item.attributes.itemClass == platform::KeychainItemClass::key &&
                item.attributes.applicationTag == (inference ? store.inferenceDeviceKeyTag : store.savedDeviceKeyTag))
                return true;
        return false;
    }
};

}  // namespace orvane::testing
