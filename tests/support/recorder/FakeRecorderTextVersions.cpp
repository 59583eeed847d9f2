/*
 * Scripts the answers and failures of two services for the controller's tests. Each service call
 * goes through its class's enter, which logs it, waits at the gate and then throws the error set
 * for that operation, if there is one, so whatever follows enter happens only in calls that were
 * not made to fail. Whether a call is recorded before or after enter decides if held and failed
 * calls appear in the recorded lists. Each object guards its records with its own non-recursive
 * mutex, which must be free when enter is called.
 */
#include "support/recorder/FakeRecorderTextVersions.h"

#include "common/UnicodeText.h"

namespace orvane::testing {

void FakeRecorderTextVersions::setTransformAnswer(std::string text, PipelineVersionProvenance provenance) {
    std::lock_guard lock(mutex_);
    answer_ = {std::move(text), std::move(provenance)};
}

void FakeRecorderTextVersions::fail(const std::string& operation, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    // A null error stays in the map as an entry; enter reads it as no failure.
    failing_[operation] = std::move(error);
}

std::vector<FakeRecorderTextVersions::TransformCall> FakeRecorderTextVersions::transforms() const {
    std::lock_guard lock(mutex_);
    return transforms_;
}

std::vector<FakeRecorderTextVersions::SavedVersionCall> FakeRecorderTextVersions::savedVersions() const {
    std::lock_guard lock(mutex_);
    return savedVersions_;
}

// The error is looked up after the gate, so one set while a call is held still fails that call
// when the gate opens. The mutex is not held at the gate, or a test could neither script an error
// nor read the records while a call waits.
void FakeRecorderTextVersions::enter(const std::string& operation) {
    log_.add("versions." + operation);
    gate.pass();
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        auto found = failing_.find(operation);
        if (found != failing_.end()) error = found->second;
    }
    if (error) std::rethrow_exception(error);
}

DeliveredResult FakeRecorderTextVersions::addTextVersion(const std::string& text, OutboxTextVersion::Kind kind,
                                                         const PipelineVersionProvenance& provenance, const Uuid& id,
                                                         Date now) {
    enter("addTextVersion");
    if (addAnswersWithoutTheVersion) return store_->deliveredResult(id);
    return store_->addTextVersion(text, kind, provenance, id, now);
}

VersionedTextTransformation FakeRecorderTextVersions::transformText(PipelineTransformMode mode, const std::string& text,
                                                                    const CancellationToken&) {
    {
        // Recorded before enter, so the arguments of a transform that is still held, or that
        // fails, can be seen.
        std::lock_guard lock(mutex_);
        transforms_.push_back({mode, text});
    }
    enter("transformText");
    // Locked again only after the gate: an answer set while the call was held is the one returned.
    std::lock_guard lock(mutex_);
    return answer_;
}

PipelineHistoryItem FakeRecorderTextVersions::saveHistoryTextVersion(const PipelineHistoryItem& item,
                                                                     const std::string& text,
                                                                     OutboxTextVersion::Kind kind,
                                                                     const PipelineVersionProvenance& provenance,
                                                                     const CancellationToken&) {
    enter("saveHistoryTextVersion");
    PipelineHistoryItem updated = item;
    const Uuid versionID = Uuid::random();
    // The item gets the trimmed text while savedVersions_ keeps it as passed: " Hi " is added as
    // "Hi" and recorded as " Hi ".
    updated.versions.push_back({versionID, kind, 0, trimWhitespaceAndNewlines(text), provenance});
    std::lock_guard lock(mutex_);
    if (leavePending) updated.pendingVersionIDs.insert(versionID);
    savedVersions_.push_back({item.id, text, kind, provenance});
    return updated;
}

void FakeRecorderSavedSetup::fail(const std::string& operation, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    failing_[operation] = std::move(error);
}

std::vector<bool> FakeRecorderSavedSetup::immediateArguments() const {
    std::lock_guard lock(mutex_);
    return immediateArguments_;
}

std::vector<SavedEnrollment> FakeRecorderSavedSetup::activations() const {
    std::lock_guard lock(mutex_);
    return activations_;
}

void FakeRecorderSavedSetup::enter(const std::string& operation) {
    log_.add("savedSetup." + operation);
    gate.pass();
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        auto found = failing_.find(operation);
        if (found != failing_.end()) error = found->second;
    }
    if (error) std::rethrow_exception(error);
}

SavedEnrollment FakeRecorderSavedSetup::enableSaved(bool preferImmediatelyAvailable) {
    {
        std::lock_guard lock(mutex_);
        immediateArguments_.push_back(preferImmediatelyAvailable);
    }
    enter("enableSaved");
    // Asked without holding the mutex. If confirm throws, no enrollment is returned, but the
    // argument recorded above stays.
    if (consent) {
        platform::PasskeyConsentRequest request;
        request.kind = platform::PasskeyConsentRequest::Kind::registration;
        request.relyingPartyIdentifier = "orvane.app";
        request.userName = "Saved";
        request.preferImmediatelyAvailable = preferImmediatelyAvailable;
        consent->confirm(request);
    }
    std::lock_guard lock(mutex_);
    return enrollment;
}

void FakeRecorderSavedSetup::activateContentKey(const SavedEnrollment& given) {
    enter("activateContentKey");
    // Reached only when enter did not throw, so a failed activation is missing from activations().
    std::lock_guard lock(mutex_);
    activations_.push_back(given);
}

int64_t FakeRecorderSavedSetup::switchSavedAccount() {
    enter("switchSavedAccount");
    std::lock_guard lock(mutex_);
    return unsentVersionsDropped;
}

}  // namespace orvane::testing
