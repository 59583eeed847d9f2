#pragma once
// Records for Activity tests: jobs, local results and a Saved history record of the shape the
// page reads.

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/Uuid.h"
#include "outbox/DeliveredResult.h"
#include "outbox/OutboxJob.h"

namespace orvane::activity_test {

inline Date at(const char* iso) { return *parseIso8601(iso); }

inline Uuid uuid(int n) {
    std::array<uint8_t, 16> bytes{};
    bytes[15] = static_cast<uint8_t>(n);
    bytes[14] = static_cast<uint8_t>(n >> 8);
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    return Uuid(bytes);
}

inline OutboxJob job(int id, OutboxJob::State state, Date createdAt) {
    OutboxJob j;
    j.id = uuid(id);
    j.state = state;
    j.createdAt = createdAt;
    j.updatedAt = createdAt;
    return j;
}

inline DeliveredResult result(int id, Date deliveredAt, std::string cleaned, std::string raw = "") {
    DeliveredResult r;
    r.job = job(id, OutboxJob::State::delivered, deliveredAt);
    r.job.deliveredAt = deliveredAt;
    r.cleaned = std::move(cleaned);
    r.raw = std::move(raw);
    return r;
}

struct SavedVersion {
    OutboxTextVersion::Kind kind = OutboxTextVersion::Kind::correction;
    std::string text;

    friend bool operator==(const SavedVersion&, const SavedVersion&) = default;
};

// The fields of a decrypted Saved history record that the Activity page reads.
struct SavedItem {
    Uuid id;
    int64_t createdAtMs = 0;
    std::string raw;
    std::string cleaned;
    std::vector<SavedVersion> versions;
    std::set<Uuid> pendingVersionIDs;

    std::optional<std::string> latestText(OutboxTextVersion::Kind kind) const {
        for (auto it = versions.rbegin(); it != versions.rend(); ++it)
            if (it->kind == kind) return it->text;
        return std::nullopt;
    }
    friend bool operator==(const SavedItem&, const SavedItem&) = default;
};

inline SavedItem saved(int id, Date createdAt, std::string cleaned, std::string raw = "") {
    return {uuid(id), epochMilliseconds(createdAt), std::move(raw), std::move(cleaned), {}, {}};
}

// The controller's refusal of a Saved item already queued for deletion.
struct QueuedForDeletion : std::runtime_error {
    QueuedForDeletion() : std::runtime_error("item queued for deletion") {}
};

}  // namespace orvane::activity_test
