// Every reader of the identity service's answers on one body: the API-version test, the error
// envelope and each response record. Readers must succeed or throw JsonDecodeError; a session
// that reads must survive the keychain's write-and-read round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/Json.h"
#include "identity/IdentityTransport.h"
#include "identity/IdentityWireRecords.h"

using namespace orvane;

namespace {

template <class Record, class Check>
void tryRead(std::string_view body, Check check) {
    try {
        check(decodeIdentityRecord<Record>(body));
    } catch (const JsonDecodeError&) {
    }
}

template <class Record>
void requireRoundTrip(const Record& record) {
    if (!(decodeIdentityRecord<Record>(encodeIdentityRecord(record)) == record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)isSupportedAPIVersionBody(body);
    tryRead<IdentityAPIErrorEnvelope>(body, [](const IdentityAPIErrorEnvelope&) {});
    tryRead<IdentitySession>(body, [](const IdentitySession& s) { requireRoundTrip(s); });
    tryRead<InferenceSession>(body, [](const InferenceSession& s) { requireRoundTrip(s); });
    tryRead<AccountDeletionReceipt>(body, [](const AccountDeletionReceipt&) {});
    tryRead<DeviceTokenBegin>(body, [](const DeviceTokenBegin&) {});
    tryRead<IntegrityUpgradeBegin>(body, [](const IntegrityUpgradeBegin&) {});
    tryRead<RegistrationBegin>(body, [](const RegistrationBegin&) {});
    tryRead<AuthenticationBegin>(body, [](const AuthenticationBegin&) {});
    tryRead<AccountDeletionBegin>(body, [](const AccountDeletionBegin&) {});
    return 0;
}
