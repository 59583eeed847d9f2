// The readers of the JSON the identity client keeps in keychain items. Another device or an
// older build may have written them: readers must succeed or throw JsonDecodeError, and what
// reads must write back to an equal record.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/Json.h"
#include "identity/IdentityWireRecords.h"

using namespace orvane;

namespace {

template <class Record>
void readAndRoundTrip(std::string_view body) {
    try {
        Record record = decodeIdentityRecord<Record>(body);
        if (!(decodeIdentityRecord<Record>(encodeIdentityRecord(record)) == record)) std::abort();
    } catch (const JsonDecodeError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    readAndRoundTrip<IdentitySession>(body);
    readAndRoundTrip<InferenceSession>(body);
    readAndRoundTrip<PendingPasskeyRegistration>(body);
    readAndRoundTrip<std::vector<AccountDeletionIntent>>(body);
    return 0;
}
