// Every reader of the processing service's answers, and the response check, on one body.
// Readers must either succeed or throw JsonDecodeError; whatever reads must survive a
// write-and-read round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/Json.h"
#include "pipeline/PipelineClientError.h"
#include "pipeline/PipelineResponseCheck.h"
#include "pipeline/records/APIErrorEnvelope.h"
#include "pipeline/records/PipelineProcessingRecords.h"

using namespace orvane;

namespace {

// Runs the check on bodies that decode and drops JsonDecodeError, the one failure a reader may
// report. Any other exception passes through and ends the run.
template <class Record, class Check>
void tryRead(std::string_view body, Check check) {
    try {
        check(decodeRecord<Record>(body));
    } catch (const JsonDecodeError&) {
    }
}

// Goes through compact text rather than comparing the JSON value directly, so the writer, the
// parser and the field mapping all have to agree.
void requireRoundTrip(const PipelineModelSnapshot& snapshot) {
    if (!(PipelineModelSnapshot::fromJson(parseJson(toCompactJson(snapshot.toJson()))) == snapshot)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    tryRead<PipelineTranscription>(body, [](const PipelineTranscription& t) {
        requireRoundTrip(t.modelSnapshot);
        if (t.timing.providerMs != PipelineTimingMetadata::fromJson(parseJson(toCompactJson(t.timing.toJson()))).providerMs)
            std::abort();
    });
    tryRead<PipelineCleanResult>(body, [](const PipelineCleanResult& r) { requireRoundTrip(r.modelSnapshot); });
    tryRead<PipelineTransformResult>(body, [](const PipelineTransformResult& r) {
        // The payload is rebuilt from the answer's own mode and text; the text has to come back
        // identical after escaping and parsing.
        TransformPayload payload{r.mode, r.text};
        if (parseJson(toCompactJson(payload.toJson()))["text"] != r.text) std::abort();
    });
    tryRead<PipelineModelSnapshot>(body, requireRoundTrip);
    tryRead<PipelineVersionProvenance>(body, [](const PipelineVersionProvenance& p) {
        if (!(PipelineVersionProvenance::fromJson(parseJson(toCompactJson(p.toJson()))) == p)) std::abort();
    });
    (void)APIErrorEnvelope::decode(body);
    // The same body is checked under success and failure statuses. Rejecting it is fine as long as
    // the exception is a PipelineClientError; another type escapes and stops the run.
    for (long status : {200L, 204L, 401L, 413L, 422L, 503L}) {
        try {
            validatePipelineResponse(status, body);
        } catch (const PipelineClientError&) {
        }
    }
    return 0;
}
