#pragma once
// Strict reading helpers over nlohmann::json.
//
// Required: a missing or null member fails. Optional: missing or null reads as absent, but a
// present value of the wrong type still fails. Enumerations accept only their raw values.
// Every failure is a JsonDecodeError naming the member, so callers can tell which key broke.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

using Json = nlohmann::json;

class JsonDecodeError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    JsonDecodeError(Kind kind, std::string key, std::string description);

    Kind kind() const noexcept { return kind_; }
    const std::string& key() const noexcept { return key_; }
    const std::string& description() const noexcept { return description_; }

private:
    Kind kind_;
    std::string key_;
    std::string description_;
};

// No document the program writes or receives nests deeper than this. A deeper one is refused
// when read, since writing it out again recurses once per level.
inline constexpr int kMaximumJsonDepth = 64;

// Parses a whole document; malformed text, or a document nested deeper than
// kMaximumJsonDepth, is a dataCorrupted JsonDecodeError.
Json parseJson(std::string_view text);

// The object itself must be a JSON object.
const Json& requireObject(const Json& value, std::string_view what = "document");

namespace json {

// The member when present and not null, else nullptr. Fails when `object` is not an object.
const Json* member(const Json& object, std::string_view key);
// The member; missing is keyNotFound, null is valueNotFound.
const Json& required(const Json& object, std::string_view key);

std::string requireString(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);
// Whole numbers within the signed 64-bit range; a fraction or an out-of-range number fails.
int64_t requireInt64(const Json& object, std::string_view key);
std::optional<int64_t> optionalInt64(const Json& object, std::string_view key);
double requireDouble(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& object, std::string_view key);
const Json& requireArray(const Json& object, std::string_view key);
const Json& requireObjectMember(const Json& object, std::string_view key);
std::vector<std::string> requireStringArray(const Json& object, std::string_view key);

// Conversions of a single value (an array element, say); `key` names it in errors.
std::string asString(const Json& value, std::string_view key);
int64_t asInt64(const Json& value, std::string_view key);

// Enumerations: `parse` maps a raw value to the case or nullopt.
template <class E, class Parse>
E requireEnum(const Json& object, std::string_view key, Parse parse) {
    std::string raw = requireString(object, key);
    if (auto value = parse(raw)) return *value;
    throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, std::string(key),
                          "Cannot initialize from invalid raw value " + raw);
}

template <class E, class Parse>
std::optional<E> optionalEnum(const Json& object, std::string_view key, Parse parse) {
    auto raw = optionalString(object, key);
    if (!raw) return std::nullopt;
    if (auto value = parse(*raw)) return *value;
    throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, std::string(key),
                          "Cannot initialize from invalid raw value " + *raw);
}

}  // namespace json

// An ordered JSON object keeps members in the order they are written (wire records).
using OrderedJson = nlohmann::ordered_json;

// The same document with members in sorted order (for embedding a wire record in a stored file).
Json toSortedJson(const OrderedJson& value);

// Compact output; an OrderedJson keeps its members in insertion order (the wire form).
// A non-finite number cannot be written and fails.
std::string toCompactJson(const Json& value);
std::string toCompactJson(const OrderedJson& value);
// Pretty-printed with keys sorted at every level (the stored-file form).
std::string toSortedPrettyJson(const Json& value);

}  // namespace orvane
