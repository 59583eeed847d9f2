#pragma once
// The outbox store's own refusals. File-system and JSON failures are not mapped onto these:
// they pass through as std::filesystem::filesystem_error and JsonDecodeError.

#include <cstdint>
#include <stdexcept>

#include "outbox/OutboxJob.h"

namespace orvane {

class OutboxStoreError : public std::runtime_error {
public:
    enum class Code {
        insufficientStorage,
        invalidTransition,
        audioSizeUnavailable,
        emptyTextVersion,
        incompleteTextVersion,
        invalidAutomaticProcessingOverride,
        invalidTextVersion,
        jobNotFound,
        resultNotDelivered,
        textVersionAlreadyExists,
        textVersionNotFound,
        storageCapacityUnavailable,
        // A job was removed (its record went), but some of its own files could not be: what is
        // left is named for the person to look at (OutboxStore::unreadableEntries).
        removalUnfinished,
    };

    // One of the cases without values.
    explicit OutboxStoreError(Code code);
    static OutboxStoreError insufficientStorage(int64_t available, int64_t minimum);
    static OutboxStoreError invalidTransition(OutboxJob::State from, OutboxJob::State to);

    Code code() const noexcept { return code_; }
    // insufficientStorage only.
    int64_t available() const noexcept { return available_; }
    int64_t minimum() const noexcept { return minimum_; }
    // invalidTransition only.
    OutboxJob::State from() const noexcept { return from_; }
    OutboxJob::State to() const noexcept { return to_; }

    // Same case and, for the two cases with values, the same values.
    friend bool operator==(const OutboxStoreError& a, const OutboxStoreError& b);

private:
    OutboxStoreError(Code code, int64_t available, int64_t minimum, OutboxJob::State from, OutboxJob::State to);

    Code code_;
    int64_t available_ = 0;
    int64_t minimum_ = 0;
    OutboxJob::State from_ = OutboxJob::State::recording;
    OutboxJob::State to_ = OutboxJob::State::recording;
};

}  // namespace orvane
