// The readers of the outbox's stored records on one file: "job.json" and a chunk checkpoint.
// A reader must either succeed or throw JsonDecodeError; a record that reads must write and
// read back to an equal record, since every store operation rewrites what it read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/Json.h"
#include "outbox/OutboxJob.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        OutboxJob job = OutboxJob::decodeJson(text);
        if (!(OutboxJob::decodeJson(job.encodeJson()) == job)) std::abort();
    } catch (const JsonDecodeError&) {
    }
    try {
        OutboxChunkCheckpoint checkpoint = OutboxChunkCheckpoint::decodeJson(text);
        if (!(OutboxChunkCheckpoint::decodeJson(checkpoint.encodeJson()) == checkpoint)) std::abort();
    } catch (const JsonDecodeError&) {
    }
    return 0;
}
