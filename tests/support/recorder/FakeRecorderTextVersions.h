#pragma once
// The services behind text versions and the Saved switch, as the controller's tests reach them.
// Each logs its calls ("versions.<operation>", "savedSetup.<operation>") and fails an operation
// with the error a test gives. Local versions go to the real store; a Saved item's version is
// added to the item as the service client would (trimmed, pending when the upload is said to
// fail).

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outbox/OutboxStore.h"
#include "platform/passkeys/PasskeyConsent.h"
#include "recorder/RecorderSavedSetup.h"
#include "recorder/RecorderTextVersions.h"
#include "support/recorder/FakeRecorderServices.h"

namespace orvane::testing {

class FakeRecorderTextVersions final : public RecorderTextVersions {
public:
    struct TransformCall {
        PipelineTransformMode mode;
        std::string text;
    };
    struct SavedVersionCall {
        Uuid itemID;
        std::string text;
        OutboxTextVersion::Kind kind;
        PipelineVersionProvenance provenance;
    };

    FakeRecorderTextVersions(CallLog& log, std::shared_ptr<OutboxStore> store) : log_(log), store_(std::move(store)) {}

    // What every transform answers from now on.
    void setTransformAnswer(std::string text, PipelineVersionProvenance provenance);
    // Every call of `operation` fails with `error` until cleared with nullptr.
    void fail(const std::string& operation, std::exception_ptr error);
    // A Saved item's new version is left pending, as after a failed upload.
    bool leavePending = false;
    // A local version is answered with the result as it was, without the version (a store
    // that lost it).
    bool addAnswersWithoutTheVersion = false;
    // Holds every call while closed; like the service, a held call does not look at the token.
    Gate gate;

    std::vector<TransformCall> transforms() const;
    std::vector<SavedVersionCall> savedVersions() const;

    DeliveredResult addTextVersion(const std::string& text, OutboxTextVersion::Kind kind,
                                   const PipelineVersionProvenance& provenance, const Uuid& id, Date now) override;
    VersionedTextTransformation transformText(PipelineTransformMode mode, const std::string& text,
                                              const CancellationToken& cancel) override;
    PipelineHistoryItem saveHistoryTextVersion(const PipelineHistoryItem& item, const std::string& text,
                                               OutboxTextVersion::Kind kind, const PipelineVersionProvenance& provenance,
                                               const CancellationToken& cancel) override;

private:
    void enter(const std::string& operation);

    CallLog& log_;
    std::shared_ptr<OutboxStore> store_;
    mutable std::mutex mutex_;
    std::map<std::string, std::exception_ptr> failing_;
    VersionedTextTransformation answer_{"Transformed text.", {"provider", "model", std::nullopt, "policy"}};
    std::vector<TransformCall> transforms_;
    std::vector<SavedVersionCall> savedVersions_;
};

class FakeRecorderSavedSetup final : public RecorderSavedSetup {
public:
    explicit FakeRecorderSavedSetup(CallLog& log) : log_(log) {}

    // Every call of `operation` fails with `error` until cleared with nullptr.
    void fail(const std::string& operation, std::exception_ptr error);
    // Holds every call while closed.
    Gate gate;
    SavedEnrollment enrollment{SavedEnrollment::Kind::created, Uuid::random()};
    // When set, turning Saved on first asks it to confirm a new passkey, as the passkey layer
    // does; its refusal (the user cancelling) fails the call.
    std::shared_ptr<platform::PasskeyConsent> consent;
    // What a switch answers: the unsent versions of the old account it dropped.
    int64_t unsentVersionsDropped = 0;

    SavedEnrollment enableSaved(bool preferImmediatelyAvailable) override;
    void activateContentKey(const SavedEnrollment& enrollment) override;
    int64_t switchSavedAccount() override;

    std::vector<SavedEnrollment> activations() const;
    // The preferImmediatelyAvailable of each enrolment.
    std::vector<bool> immediateArguments() const;

private:
    void enter(const std::string& operation);

    CallLog& log_;
    mutable std::mutex mutex_;
    std::map<std::string, std::exception_ptr> failing_;
    std::vector<SavedEnrollment> activations_;
    std::vector<bool> immediateArguments_;
};

}  // namespace orvane::testing
