#pragma once
// What the controller uses to turn Saved on and to switch its passkey: the identity client's
// enrolment and the service client's content-key activation and account switch (the client
// built over that same identity client). Blocking calls, made from worker threads; failures are
// the services' own exceptions, which the controller turns into one sentence.

#include <cstdint>
#include <memory>

#include "identity/IdentityClient.h"
#include "identity/IdentityWireRecords.h"
#include "pipeline/PipelineClient.h"

namespace orvane {

class RecorderSavedSetup {
public:
    virtual ~RecorderSavedSetup() = default;

    // Obtains a Saved session for the stored account, signs in with a passkey, or registers one.
    virtual SavedEnrollment enableSaved(bool preferImmediatelyAvailable) = 0;
    // Makes sure this computer holds the enrolled account's content key.
    virtual void activateContentKey(const SavedEnrollment& enrollment) = 0;
    // Another passkey, its content key, then (for another account) the old account's local
    // history dropped; answers how many versions that were never sent went with it. The
    // identity client puts the old account back when it fails.
    virtual int64_t switchSavedAccount() = 0;
};

class ClientRecorderSavedSetup final : public RecorderSavedSetup {
public:
    ClientRecorderSavedSetup(std::shared_ptr<IdentityClient> identity, std::shared_ptr<PipelineClient> client)
        : identity_(std::move(identity)), client_(std::move(client)) {}

    SavedEnrollment enableSaved(bool preferImmediatelyAvailable) override {
        return identity_->enableSaved(preferImmediatelyAvailable);
    }
    void activateContentKey(const SavedEnrollment& enrollment) override { client_->activateContentKey(enrollment); }
    int64_t switchSavedAccount() override { return client_->switchSavedAccount(); }

private:
    std::shared_ptr<IdentityClient> identity_;
    std::shared_ptr<PipelineClient> client_;
};

}  // namespace orvane
