// Text versions from the result pages: a correction, a shorter (Reduce) and a more literal
// version, each of a local result or of a Saved item. A local version is kept in its outbox job
// and, for a Saved job, sent at once; a Saved item's version goes through the service client.
// The new text ends up on the clipboard.
//
// A Cancel reaches the service requests of an action and stops it at its next step. Until the
// new version is stored nothing is kept; a version the store or the service client has already
// taken when Cancel arrives stays (pending where it was not sent yet, so a later pass sends it)
// and is shown, but what the user cancelled is never copied, delivered or announced.

#include "recorder/RecorderController.h"

#include <algorithm>

#include "outbox/OutboxStoreError.h"
#include "pipeline/PipelineClientError.h"
#include "text/FaithfulnessCheck.h"

namespace orvane {

namespace {

using Kind = OutboxTextVersion::Kind;

// Where a correction's text came from: the user.
const PipelineVersionProvenance kManualEdit{"orvane-user", "manual-edit", std::nullopt, "manual-edit-v1"};

const char* const kSyncNeedsRepair =
    "Saved text is safe on this computer, but access needs repair before it can sync. Choose Repair access once; "
    "routine recording will not ask again.";

// A request that Cancel ended fails with the transport's cancellation; the sheets know a
// cancelled action by CancellationError.
template <typename Call>
auto unlessCancelled(CancellationToken cancel, Call call) {
    return [cancel, call = std::move(call)] {
        try {
            return call();
        } catch (...) {
            cancel.throwIfCancelled();
            throw;
        }
    };
}

}  // namespace

// Local results

QCoro::Task<bool> RecorderController::saveManualEdit(std::string text, DeliveredResult result, CancellationToken cancel) {
    OwnerGuard self(this);
    auto versions = services_.versions;
    cancel.throwIfCancelled();
    auto add = onWorker([versions, text, id = result.job.id, now = platform_.clock->now()] {
        return versions->addTextVersion(text, Kind::correction, kManualEdit, id, now);
    });
    DeliveredResult stored = co_await add;
    if (!self) co_return false;
    auto syncing = syncSavedTextVersion(std::move(stored), cancel);
    DeliveredResult synced = co_await syncing;
    if (!self) co_return false;
    const std::string handed = synced.latestText(Kind::correction).value_or(synced.cleaned);
    co_return deliverUpdatedVersion(handed, synced, CopyVariant::current);
}

QCoro::Task<bool> RecorderController::reduceResult(DeliveredResult result, CancellationToken cancel) {
    OwnerGuard self(this);
    auto versions = services_.versions;
    // A correction is what the user wants kept: Reduce shortens the newest one.
    const std::string source = result.latestText(Kind::correction).value_or(result.cleaned);
    auto transform = onWorker(unlessCancelled(
        cancel, [versions, source, cancel] { return versions->transformText(PipelineTransformMode::reduce, source, cancel); }));
    VersionedTextTransformation made = co_await transform;
    if (!self) co_return false;
    cancel.throwIfCancelled();

    auto add = onWorker([versions, made, id = result.job.id, now = platform_.clock->now()] {
        return versions->addTextVersion(made.text, Kind::reduced, made.provenance, id, now);
    });
    DeliveredResult stored = co_await add;
    if (!self) co_return false;
    auto syncing = syncSavedTextVersion(std::move(stored), cancel);
    DeliveredResult synced = co_await syncing;
    if (!self) co_return false;
    const std::optional<std::string> reduced = synced.latestText(Kind::reduced);
    if (!reduced) throw OutboxStoreError(OutboxStoreError::Code::resultNotDelivered);
    co_return deliverUpdatedVersion(*reduced, synced, CopyVariant::reduced);
}

QCoro::Task<bool> RecorderController::moreLiteralResult(DeliveredResult result, CancellationToken cancel) {
    OwnerGuard self(this);
    auto versions = services_.versions;
    // Always from the spoken words, whatever corrections exist.
    const std::string source = result.raw;
    auto transform = onWorker(unlessCancelled(cancel, [versions, source, cancel] {
        return versions->transformText(PipelineTransformMode::moreLiteral, source, cancel);
    }));
    VersionedTextTransformation made = co_await transform;
    if (!self) co_return false;
    cancel.throwIfCancelled();
    if (!isFaithfulTransformation(source, made.text)) throw PipelineClientError::invalidResponse();

    auto add = onWorker([versions, made, id = result.job.id, now = platform_.clock->now()] {
        return versions->addTextVersion(made.text, Kind::moreLiteral, made.provenance, id, now);
    });
    DeliveredResult stored = co_await add;
    if (!self) co_return false;
    auto syncing = syncSavedTextVersion(std::move(stored), cancel);
    DeliveredResult synced = co_await syncing;
    if (!self) co_return false;
    const std::optional<std::string> literal = synced.latestText(Kind::moreLiteral);
    if (!literal || !isFaithfulTransformation(synced.raw, *literal))
        throw OutboxStoreError(OutboxStoreError::Code::resultNotDelivered);
    co_return deliverUpdatedVersion(*literal, synced, CopyVariant::moreLiteral);
}

// Throws CancellationError, after showing the stored version, when Cancel came meanwhile.
QCoro::Task<DeliveredResult> RecorderController::syncSavedTextVersion(DeliveredResult result, CancellationToken cancel) {
    OwnerGuard self(this);
    const auto keepIfCancelled = [&](const DeliveredResult& kept) {
        if (!cancel.isCancelled()) return;
        replaceDeliveredResult(kept);
        throw CancellationError();
    };
    keepIfCancelled(result);
    if (result.job.retention != OutboxJob::Retention::saved) co_return result;
    auto saved = services_.saved;

    std::exception_ptr firstFailure;
    std::optional<DeliveredResult> synced;
    auto sync = onWorker([saved, result] { return saved->syncSavedResult(result); });
    try {
        DeliveredResult answered = co_await sync;
        synced = std::move(answered);
    } catch (...) {
        firstFailure = std::current_exception();
    }
    if (!self) co_return synced.value_or(result);
    keepIfCancelled(synced.value_or(result));
    if (synced) co_return *synced;

    auto renewing = renewCredentialsIfUnauthorized(firstFailure);
    const bool renewed = co_await renewing;
    if (!self) co_return result;
    keepIfCancelled(result);
    if (renewed) {
        auto retry = onWorker([saved, result] { return saved->syncSavedResult(result); });
        try {
            DeliveredResult answered = co_await retry;
            synced = std::move(answered);
        } catch (...) {
            // The second failure is dropped; the first one decides.
        }
        if (!self) co_return synced.value_or(result);
        keepIfCancelled(synced.value_or(result));
        if (synced) co_return *synced;
    }
    // The version stays pending in the job; the Saved sync after a later pass sends it.
    if (isSavedAuthorizationFailure(firstFailure)) markSavedAccessNeedsRepair(kSyncNeedsRepair);
    keepIfCancelled(result);
    co_return result;
}

// Saved items

QCoro::Task<std::pair<PipelineHistoryItem, bool>> RecorderController::saveManualEditForHistoryItem(
    std::string text, PipelineHistoryItem item, CancellationToken cancel) {
    OwnerGuard self(this);
    auto versions = services_.versions;
    auto save = onWorker(unlessCancelled(cancel, [versions, item, text, cancel] {
        return versions->saveHistoryTextVersion(item, text, Kind::correction, kManualEdit, cancel);
    }));
    PipelineHistoryItem updated = co_await save;
    if (!self) co_return std::make_pair(std::move(updated), false);
    applyUpdatedHistoryItem(updated);
    cancel.throwIfCancelled();
    const std::string handed = updated.latestText(Kind::correction).value_or(updated.cleaned);
    const bool copied = copyHistoryText(handed, updated.id, CopyVariant::current);
    co_return std::make_pair(std::move(updated), copied);
}

QCoro::Task<PipelineHistoryItem> RecorderController::reduceHistoryItem(PipelineHistoryItem item, CancellationToken cancel) {
    OwnerGuard self(this);
    auto versions = services_.versions;
    const std::string source = item.latestText(Kind::correction).value_or(item.cleaned);
    auto transform = onWorker(unlessCancelled(
        cancel, [versions, source, cancel] { return versions->transformText(PipelineTransformMode::reduce, source, cancel); }));
    VersionedTextTransformation made = co_await transform;
    if (!self) co_return item;
    cancel.throwIfCancelled();
    auto save = onWorker(unlessCancelled(cancel, [versions, item, made, cancel] {
        return versions->saveHistoryTextVersion(item, made.text, Kind::reduced, made.provenance, cancel);
    }));
    PipelineHistoryItem updated = co_await save;
    if (!self) co_return updated;
    applyUpdatedHistoryItem(updated);
    cancel.throwIfCancelled();
    // The text as the service sent it; the stored version is the client's trimmed copy.
    copyHistoryText(made.text, updated.id, CopyVariant::reduced);
    co_return updated;
}

QCoro::Task<PipelineHistoryItem> RecorderController::moreLiteralHistoryItem(PipelineHistoryItem item,
                                                                            CancellationToken cancel) {
    OwnerGuard self(this);
    auto versions = services_.versions;
    const std::string source = item.raw;
    auto transform = onWorker(unlessCancelled(cancel, [versions, source, cancel] {
        return versions->transformText(PipelineTransformMode::moreLiteral, source, cancel);
    }));
    VersionedTextTransformation made = co_await transform;
    if (!self) co_return item;
    cancel.throwIfCancelled();
    if (!isFaithfulTransformation(source, made.text)) throw PipelineClientError::invalidResponse();
    auto save = onWorker(unlessCancelled(cancel, [versions, item, made, cancel] {
        return versions->saveHistoryTextVersion(item, made.text, Kind::moreLiteral, made.provenance, cancel);
    }));
    PipelineHistoryItem updated = co_await save;
    if (!self) co_return updated;
    applyUpdatedHistoryItem(updated);
    cancel.throwIfCancelled();
    copyHistoryText(made.text, updated.id, CopyVariant::moreLiteral);
    co_return updated;
}

bool RecorderController::copyHistoryText(const std::string& text, const Uuid& itemID, CopyVariant variant) {
    if (!platform_.clipboard->copy(text)) return false;
    setCopyReceipt(itemID, variant);
    performHaptic(HapticPattern::alignment);
    return true;
}

void RecorderController::applyUpdatedHistoryItem(const PipelineHistoryItem& item) {
    auto items = historyItems_;
    auto existing = std::find_if(items.begin(), items.end(), [&](const PipelineHistoryItem& i) { return i.id == item.id; });
    if (existing != items.end())
        *existing = item;
    else
        items.insert(items.begin(), item);
    setHistoryItems(std::move(items));
    // A pass of its own: its Saved sync sends a version whose upload failed.
    [](OwnerGuard<RecorderController> controller) -> QCoro::Task<> {
        if (controller) co_await controller->runProcessingPass();
    }(OwnerGuard(this));
}

}  // namespace orvane
