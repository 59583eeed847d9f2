// The reader of a Saved export page: reading either succeeds or throws JsonDecodeError, and
// every version that reads becomes a decrypted export version that writes and reads back equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/Json.h"
#include "pipeline/records/SavedRecords.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    PipelineExportPage page;
    try {
        page = PipelineExportPage::decode(body);
    } catch (const JsonDecodeError&) {
        return 0;
    }
    for (const auto& item : page.items) {
        DecryptedExportItem decrypted{item.id, item.createdAtMs, item.deliveredAtMs, item.transcriptionProvenance,
                                      item.cleanupProvenance, item.cleanupFallback, {}};
        for (const auto& version : item.versions)
            decrypted.versions.push_back(DecryptedExportVersion::from(version, version.ciphertext));
        if (!(DecryptedExportItem::fromJson(parseJson(toCompactJson(decrypted.toJson()))) == decrypted)) std::abort();
    }
    return 0;
}
