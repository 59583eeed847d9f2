/*
 * Reads the error body of a failed call: fromJson throws on a broken envelope, and decode turns
 * that JsonDecodeError into nullopt.
 */
#include "pipeline/records/APIErrorEnvelope.h"

namespace orvane {

APIErrorEnvelope APIErrorEnvelope::fromJson(const Json& j) {
    requireObject(j, "APIErrorEnvelope");
    const Json& detail = json::requireObjectMember(j, "error");
    // The nested braces fill Detail by position, in its declaration order.
    return {{json::requireString(detail, "code"), json::requireBool(detail, "retryable"),
             json::optionalString(detail, "stage")}};
}

std::optional<APIErrorEnvelope> APIErrorEnvelope::decode(std::string_view body) {
    try {
        return fromJson(parseJson(body));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace orvane
