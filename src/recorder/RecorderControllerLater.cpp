// Routines of the actions that arrive later (Saved deletions and sync, the Saved history, the
// login item, the local wipe). Until then each does nothing and answers no wake-up date.

#include "recorder/RecorderController.h"

namespace orvane {

QCoro::Task<std::optional<Date>> RecorderController::sendPendingSavedDeletions() { co_return std::nullopt; }

QCoro::Task<std::optional<Date>> RecorderController::syncSavedResults() { co_return std::nullopt; }

QCoro::Task<> RecorderController::refreshHistory(bool /*allowCredentialReset*/) { co_return; }

QCoro::Task<> RecorderController::wipeLocalData(AccountDeletionReceipt /*receipt*/) { co_return; }

}  // namespace orvane
