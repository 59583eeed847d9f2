/*
 * Parses JSON text, reads typed members from it and writes it out again, on top of nlohmann::json.
 * parseJson measures the nesting before the parser runs and turns parser errors into
 * JsonDecodeError, which the readers in `json` also throw, naming the key. Those readers start
 * from member, where an absent or null value is nullptr, or from required, where both are errors,
 * and then check the type. The writers walk the whole value for non-finite numbers before
 * producing text.
 */
#include "common/Json.h"

#include <cmath>
#include <limits>

namespace orvane {

namespace {

const char* typeName(const Json& value) { return value.type_name(); }

// Never returns, so asInt64 can end with this call and need no return value after it.
[[noreturn]] void mismatch(std::string_view key, const char* expected, const Json& value) {
    throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(key),
                          std::string("Expected ") + expected + " but found " + typeName(value));
}

// Arrays and objects open deeper than `limit` anywhere in the text (strings skipped).
bool nestsDeeperThan(std::string_view text, int limit) {
    // Counts brackets without matching their kinds; bad syntax is left to the parser. With a limit
    // of 2, "[[]]" passes and "[[[" stops at the third bracket.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            // An unmatched closer can take the count below zero, but the parser fails at that
            // point or earlier, before any nesting that follows.
            --depth;
        }
    }
    return false;
}

}  // namespace

// The base is initialized before the members, so the message is built from `key` and `description`
// before they are moved from.
JsonDecodeError::JsonDecodeError(Kind kind, std::string key, std::string description)
    : std::runtime_error(key.empty() ? description : key + ": " + description),
      kind_(kind), key_(std::move(key)), description_(std::move(description)) {}

Json parseJson(std::string_view text) {
    // Besides the parser's input, this bounds the recursion of requireFiniteNumbers over values
    // parsed here, which goes one call deeper for each level.
    if (nestsDeeperThan(text, kMaximumJsonDepth))
        throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, "",
                              "The given data nests deeper than " + std::to_string(kMaximumJsonDepth) + " levels");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        // Syntax errors and numbers beyond a double's range alike.
        throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, "",
                              std::string("The given data was not valid JSON: ") + error.what());
    }
}

const Json& requireObject(const Json& value, std::string_view what) {
    if (!value.is_object()) mismatch(what, "an object", value);
    return value;
}

namespace json {

// The pointer leads into `object` and must not outlive it. A value of the wrong type is still
// returned; the caller checks it.
const Json* member(const Json& object, std::string_view key) {
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Absent and null get different kinds, so a catcher can tell them apart. The reference leads into
// `object`, as do those of requireArray and requireObjectMember.
const Json& required(const Json& object, std::string_view key) {
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end())
        throw JsonDecodeError(JsonDecodeError::Kind::keyNotFound, std::string(key), "No value associated with key");
    if (it->is_null())
        throw JsonDecodeError(JsonDecodeError::Kind::valueNotFound, std::string(key), "Found null value");
    return *it;
}

std::string asString(const Json& value, std::string_view key) {
    if (!value.is_string()) mismatch(key, "a string", value);
    return value.get<std::string>();
}

int64_t asInt64(const Json& value, std::string_view key) {
    // is_number_integer() is true for unsigned values too, and the parser stores non-negative
    // integers as unsigned: -5 returns here, 5 goes on to the range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        uint64_t u = value.get<uint64_t>();
        // 9223372036854775808 is refused here; the cast would turn it negative.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, std::string(key),
                                  "Number does not fit in a signed 64-bit integer");
        return static_cast<int64_t>(u);
    }
    // Whole numbers in another notation count as integers: 3.0 gives 3 and 1e3 gives 1000, while
    // 1.5 fails. Integers too large for 64 bits also arrive as doubles and fail the range test.
    if (value.is_number_float()) {
        double d = value.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<int64_t>(d);
        throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, std::string(key),
                              "Number is not a whole signed 64-bit integer");
    }
    mismatch(key, "an integer", value);
}

std::string requireString(const Json& object, std::string_view key) { return asString(required(object, key), key); }

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
    // Only absence and null give nullopt; a present value of the wrong type throws, here and in
    // the other optional readers.
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    return asString(*value, key);
}

bool requireBool(const Json& object, std::string_view key) {
    const Json& value = required(object, key);
    if (!value.is_boolean()) mismatch(key, "a Boolean", value);
    return value.get<bool>();
}

std::optional<bool> optionalBool(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) mismatch(key, "a Boolean", *value);
    return value->get<bool>();
}

int64_t requireInt64(const Json& object, std::string_view key) { return asInt64(required(object, key), key); }

std::optional<int64_t> optionalInt64(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    return asInt64(*value, key);
}

double requireDouble(const Json& object, std::string_view key) {
    const Json& value = required(object, key);
    // Integers pass as well and are converted, so 3 reads as 3.0; beyond 2^53 the result may be
    // rounded.
    if (!value.is_number()) mismatch(key, "a number", value);
    return value.get<double>();
}

std::optional<double> optionalDouble(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number()) mismatch(key, "a number", *value);
    return value->get<double>();
}

const Json& requireArray(const Json& object, std::string_view key) {
    const Json& value = required(object, key);
    if (!value.is_array()) mismatch(key, "an array", value);
    return value;
}

const Json& requireObjectMember(const Json& object, std::string_view key) {
    const Json& value = required(object, key);
    if (!value.is_object()) mismatch(key, "an object", value);
    return value;
}

std::vector<std::string> requireStringArray(const Json& object, std::string_view key) {
    std::vector<std::string> out;
    // An error names the array's key, not the element's position. A null element fails as a type
    // mismatch.
    for (const Json& element : requireArray(object, key)) out.push_back(asString(element, key));
    return out;
}

}  // namespace json

namespace {

// dump() writes NaN and infinity as null, which would change the data silently, so the writers
// call this first. One template serves Json and OrderedJson and recurses into array elements and
// object values.
template <class J>
void requireFiniteNumbers(const J& value) {
    if (value.is_number_float() && !std::isfinite(value.template get<double>()))
        throw std::invalid_argument("A non-finite number cannot be written as JSON");
    if (value.is_structured())
        for (const auto& element : value) requireFiniteNumbers(element);
}

}  // namespace

// Rebuilds the value as Json, whose objects sort their keys, at every level: {"b":1,"a":2} comes
// out with "a" first. Arrays keep their order.
Json toSortedJson(const OrderedJson& value) {
    switch (value.type()) {
        case OrderedJson::value_t::object: {
            Json out = Json::object();
            for (const auto& [key, element] : value.items()) out[key] = toSortedJson(element);
            return out;
        }
        case OrderedJson::value_t::array: {
            Json out = Json::array();
            for (const auto& element : value) out.push_back(toSortedJson(element));
            return out;
        }
        case OrderedJson::value_t::string: return value.get<std::string>();
        case OrderedJson::value_t::boolean: return value.get<bool>();
        case OrderedJson::value_t::number_integer: return value.get<int64_t>();
        // Kept apart from the signed case, since values above the int64_t maximum would not
        // survive it.
        case OrderedJson::value_t::number_unsigned: return value.get<uint64_t>();
        case OrderedJson::value_t::number_float: return value.get<double>();
        default: return nullptr;
    }
}

std::string toCompactJson(const Json& value) {
    requireFiniteNumbers(value);
    // An indent of -1 puts everything on one line, and non-ASCII text stays unescaped. With
    // strict, invalid UTF-8 in a string throws nlohmann's own exception, not JsonDecodeError.
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

// Members come out in insertion order; pass the value through toSortedJson first where sorted keys
// are needed.
std::string toCompactJson(const OrderedJson& value) {
    requireFiniteNumbers(value);
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
}

std::string toSortedPrettyJson(const Json& value) {
    // nlohmann::json keeps object members in a std::map, so keys are already sorted.
    requireFiniteNumbers(value);
    // Two spaces a level; invalid UTF-8 throws as in the compact form.
    return value.dump(2, ' ', false, Json::error_handler_t::strict);
}

}  // namespace orvane
