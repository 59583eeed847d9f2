#pragma once
// Helpers shared by the service client's source files.

#include <string>

#include "common/Json.h"
#include "pipeline/PipelineClientError.h"
#include "pipeline/records/PipelineProcessingRecords.h"
#include "platform/http/HttpSession.h"

namespace orvane::pipeline_detail {

// Decodes a success body; a body that is not the expected record is invalidResponse.
template <class Record>
Record decodeAnswer(const HttpResponse& response) {
    try {
        return decodeRecord<Record>(response.body);
    } catch (const JsonDecodeError&) {
        throw PipelineClientError::invalidResponse();
    }
}

// A request body that cannot be written as JSON (text that is not UTF-8) is not sent.
inline std::string encodeBody(const OrderedJson& body) {
    try {
        return toCompactJson(body);
    } catch (const nlohmann::json::exception&) {
        throw PipelineClientError::invalidResponse();
    }
}

}  // namespace orvane::pipeline_detail
