/*
 * Converts the Saved upload, history and export records to and from JSON, compares them, and
 * defines their sort orders. History has two ways out, a JSON tree (toJson) and directly appended
 * text (encode), which must agree on members and order. It has two ways in: decode takes any valid
 * layout and converts records while the parser runs, while decodeCompact follows the exact layout
 * of encode and can skip items the caller recognises. Reading is strict throughout: one broken
 * record fails the document that holds it.
 */
#include "pipeline/records/SavedRecords.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/UnicodeText.h"

namespace orvane {

namespace {

// The key serves only the error. A text of another length never reaches Uuid::parse, and a
// 36-character text that it refuses ends in the same exception.
Uuid asUuid(const std::string& text, std::string_view key) {
    // Only the canonical 36-character form, in either case.
    if (text.size() == 36)
        if (auto id = Uuid::parse(text)) return *id;
    throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, std::string(key), "Invalid UUID string: " + text);
}

Uuid requireUuid(const Json& object, std::string_view key) { return asUuid(json::requireString(object, key), key); }

// Only an absent text gives nullopt. A text that is present but is no UUID throws, so a damaged
// reference is not mistaken for a missing one.
std::optional<Uuid> optionalUuid(const Json& object, std::string_view key) {
    auto text = json::optionalString(object, key);
    if (!text) return std::nullopt;
    return asUuid(*text, key);
}

OutboxTextVersionKind requireKind(const Json& object) {
    return json::requireEnum<OutboxTextVersionKind>(
        object, "kind", [](std::string_view raw) { return kOutboxTextVersionKindRawValues.parse(raw); });
}

PipelineCleanupFallback requireFallback(const Json& object) {
    return json::requireEnum<PipelineCleanupFallback>(
        object, "cleanupFallback", [](std::string_view raw) { return kPipelineCleanupFallbackRawValues.parse(raw); });
}

std::optional<PipelineCleanupFallback> optionalFallback(const Json& object) {
    return json::optionalEnum<PipelineCleanupFallback>(
        object, "cleanupFallback", [](std::string_view raw) { return kPipelineCleanupFallbackRawValues.parse(raw); });
}

// A member that is found is read in full strictness: a stage record with a broken part throws and
// does not count as absent.
std::optional<OutboxStageMetadata> optionalMetadata(const Json& object, std::string_view key) {
    const Json* value = json::member(object, key);
    if (!value) return std::nullopt;
    return OutboxStageMetadata::fromJson(*value);
}

template <class Record>
std::vector<Record> requireRecords(const Json& object, std::string_view key) {
    // Keeps the order of the array. The first element that fails its fromJson throws, so no
    // partial list is returned.
    std::vector<Record> records;
    const Json& array = json::requireArray(object, key);
    records.reserve(array.size());
    for (const Json& element : array) records.push_back(Record::fromJson(element));
    return records;
}

// A JSON string as toCompactJson writes it: printable ASCII without quote or backslash as it
// stands, anything else through the JSON library's own escaping.
void appendJsonString(std::string& out, std::string_view text) {
    // Bytes of non-ASCII characters fail this test whether char is signed (they are negative,
    // below 0x20) or unsigned (they are above 0x7e). One such byte sends the whole text through
    // the library.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\';
    });
    if (!plain) {
        out += toCompactJson(OrderedJson(text));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// The key is no bare name but the ready piece of JSON before the value, with comma, quotes and
// colon, and is copied without escaping. It must therefore be a literal that is already valid
// JSON.
void appendMember(std::string& out, std::string_view key, int64_t number) {
    out += key;
    // The longest int64_t, -9223372036854775808, takes 20 characters, so to_chars cannot run out
    // of room and its error code needs no check. It writes no terminator; the returned pointer
    // marks the end.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

void appendMember(std::string& out, std::string_view key, std::string_view text) {
    out += key;
    appendJsonString(out, text);
}

template <class Record>
OrderedJson recordsJson(const std::vector<Record>& records) {
    // Starting from an explicit array makes an empty list come out as [] and not as null, which
    // requireRecords needs when the document is read again.
    OrderedJson array = OrderedJson::array();
    for (const auto& record : records) array.push_back(record.toJson());
    return array;
}

// This and the three helpers below leave an absent value out altogether, unlike promptVersion in
// the provenance records, which is written as null.
void putMetadata(OrderedJson& j, const char* key, const std::optional<OutboxStageMetadata>& metadata) {
    if (metadata) j[key] = metadata->toJson();
}

void putFallback(OrderedJson& j, const std::optional<PipelineCleanupFallback>& fallback) {
    if (fallback) j["cleanupFallback"] = kPipelineCleanupFallbackRawValues.raw(*fallback);
}

void putText(OrderedJson& j, const char* key, const std::optional<std::string>& text) {
    if (text) j[key] = *text;
}

void putUuid(OrderedJson& j, const char* key, const std::optional<Uuid>& id) {
    if (id) j[key] = id->upperString();
}

}  // namespace

// Upload bodies.

OrderedJson SavedCommitPayload::toJson() const {
    OrderedJson j;
    j["dictationId"] = dictationId;
    j["createdAtMs"] = createdAtMs;
    j["rawCiphertext"] = rawCiphertext;
    j["cleanedCiphertext"] = cleanedCiphertext;
    j["encryptionKeyId"] = encryptionKeyId;
    j["transcriptionProvenance"] = transcriptionProvenance.toJson();
    j["cleanupProvenance"] = cleanupProvenance.toJson();
    j["cleanupFallback"] = kPipelineCleanupFallbackRawValues.raw(cleanupFallback);
    return j;
}

SavedCommitPayload SavedCommitPayload::fromJson(const Json& j) {
    requireObject(j, "SavedCommitPayload");
    // The dictation id stays the text it was: unlike the ids of history records, it is not checked
    // to be a UUID here. The two provenances and the fallback are required, whereas a history item
    // may lack them.
    return {json::requireString(j, "dictationId"),
            json::requireInt64(j, "createdAtMs"),
            json::requireString(j, "rawCiphertext"),
            json::requireString(j, "cleanedCiphertext"),
            json::requireString(j, "encryptionKeyId"),
            OutboxStageMetadata::fromJson(json::required(j, "transcriptionProvenance")),
            OutboxStageMetadata::fromJson(json::required(j, "cleanupProvenance")),
            requireFallback(j)};
}

OrderedJson SavedVersionPayload::toJson() const {
    OrderedJson j;
    j["dictationId"] = dictationId;
    j["versionId"] = versionId;
    j["kind"] = kOutboxTextVersionKindRawValues.raw(kind);
    j["createdAtMs"] = createdAtMs;
    j["ciphertext"] = ciphertext;
    j["encryptionKeyId"] = encryptionKeyId;
    j["provenance"] = provenance.toJson();
    return j;
}

SavedVersionPayload SavedVersionPayload::fromJson(const Json& j) {
    requireObject(j, "SavedVersionPayload");
    // Filled by position: the two ids come first and are both strings, so an exchange of them
    // would go unnoticed by the compiler. An unknown kind fails the payload.
    return {json::requireString(j, "dictationId"),
            json::requireString(j, "versionId"),
            requireKind(j),
            json::requireInt64(j, "createdAtMs"),
            json::requireString(j, "ciphertext"),
            json::requireString(j, "encryptionKeyId"),
            PipelineVersionProvenance::fromJson(json::required(j, "provenance"))};
}

// History.

bool operator==(const EncryptedHistoryTextVersion& a, const EncryptedHistoryTextVersion& b) {
    // Ids, kinds and dates are compared first, so the longer text comparison runs only when they
    // agree.
    return a.id == b.id && a.kind == b.kind && a.createdAtMs == b.createdAtMs &&
           canonicallyEqual(a.ciphertext, b.ciphertext) && a.provenance == b.provenance;
}

OrderedJson EncryptedHistoryTextVersion::toJson() const {
    OrderedJson j;
    // Ids are written in upper case whatever case they were read in, so a record that arrived with
    // a lower-case id does not come back byte for byte.
    j["id"] = id.upperString();
    j["kind"] = kOutboxTextVersionKindRawValues.raw(kind);
    j["createdAtMs"] = createdAtMs;
    j["ciphertext"] = ciphertext;
    j["provenance"] = provenance.toJson();
    return j;
}

EncryptedHistoryTextVersion EncryptedHistoryTextVersion::fromJson(const Json& j) {
    requireObject(j, "EncryptedHistoryTextVersion");
    return {requireUuid(j, "id"), requireKind(j), json::requireInt64(j, "createdAtMs"),
            json::requireString(j, "ciphertext"), PipelineVersionProvenance::fromJson(json::required(j, "provenance"))};
}

// Compares everything but the versions. Two copies of one item, one of which has gained a
// correction, have the same header but are not equal under operator==; such copies can still be
// merged.
bool EncryptedHistoryItem::sameHeader(const EncryptedHistoryItem& b) const {
    return id == b.id && createdAtMs == b.createdAtMs && deliveredAtMs == b.deliveredAtMs &&
           canonicallyEqual(rawCiphertext, b.rawCiphertext) && canonicallyEqual(cleanedCiphertext, b.cleanedCiphertext) &&
           canonicallyEqual(encryptionKeyId, b.encryptionKeyId) && transcriptionProvenance == b.transcriptionProvenance &&
           cleanupProvenance == b.cleanupProvenance && cleanupFallback == b.cleanupFallback;
}

bool operator==(const EncryptedHistoryItem& a, const EncryptedHistoryItem& b) {
    // The version lists are compared element by element in their stored order, so the same
    // versions in a different order make the items unequal.
    return a.sameHeader(b) && a.versions == b.versions;
}

// encode writes the same members in the same order by hand. A member added, renamed or moved here
// has to change there too, and in fromJson if it is to be read back.
OrderedJson EncryptedHistoryItem::toJson() const {
    OrderedJson j;
    j["id"] = id.upperString();
    j["createdAtMs"] = createdAtMs;
    j["deliveredAtMs"] = deliveredAtMs;
    j["rawCiphertext"] = rawCiphertext;
    j["cleanedCiphertext"] = cleanedCiphertext;
    j["encryptionKeyId"] = encryptionKeyId;
    putMetadata(j, "transcriptionProvenance", transcriptionProvenance);
    putMetadata(j, "cleanupProvenance", cleanupProvenance);
    putFallback(j, cleanupFallback);
    j["versions"] = recordsJson(versions);
    return j;
}

void EncryptedHistoryItem::release() {
    // Moving the contents into a local hands it the text and version buffers, which are freed when
    // the method ends; assigning an empty item alone might keep the capacity of the old strings.
    // The assignment afterwards is still needed, since moved-from numbers and optionals keep their
    // state. The id is reset as well, so a caller that still needs it must set it again.
    [[maybe_unused]] const EncryptedHistoryItem released(std::move(*this));
    *this = {};
}

// Appends the item to `out` without first building a JSON tree, which would hold a second copy of
// each ciphertext. The id must stay the first member and nothing may stand before it, because
// decodeCompact looks for it at a fixed place.
void EncryptedHistoryItem::encode(std::string& out) const {
    appendMember(out, "{\"id\":", id.upperString());
    appendMember(out, ",\"createdAtMs\":", createdAtMs);
    appendMember(out, ",\"deliveredAtMs\":", deliveredAtMs);
    appendMember(out, ",\"rawCiphertext\":", rawCiphertext);
    appendMember(out, ",\"cleanedCiphertext\":", cleanedCiphertext);
    appendMember(out, ",\"encryptionKeyId\":", encryptionKeyId);
    if (transcriptionProvenance) out += ",\"transcriptionProvenance\":" + toCompactJson(transcriptionProvenance->toJson());
    if (cleanupProvenance) out += ",\"cleanupProvenance\":" + toCompactJson(cleanupProvenance->toJson());
    if (cleanupFallback) appendMember(out, ",\"cleanupFallback\":", kPipelineCleanupFallbackRawValues.raw(*cleanupFallback));
    out += ",\"versions\":[";
    for (size_t i = 0; i < versions.size(); ++i) {
        const EncryptedHistoryTextVersion& version = versions[i];
        // The comma belongs to the start of each version but the first, so two versions give
        // [{...},{...}] and none gives [].
        appendMember(out, i == 0 ? "{\"id\":" : ",{\"id\":", version.id.upperString());
        appendMember(out, ",\"kind\":", kOutboxTextVersionKindRawValues.raw(version.kind));
        appendMember(out, ",\"createdAtMs\":", version.createdAtMs);
        appendMember(out, ",\"ciphertext\":", version.ciphertext);
        const PipelineVersionProvenance& provenance = version.provenance;
        appendMember(out, ",\"provenance\":{\"provider\":", provenance.provider);
        appendMember(out, ",\"model\":", provenance.model);
        // The null matches PipelineVersionProvenance::toJson, which writes the member even when
        // there is no prompt version.
        if (provenance.promptVersion)
            appendMember(out, ",\"promptVersion\":", *provenance.promptVersion);
        else
            out += ",\"promptVersion\":null";
        appendMember(out, ",\"policyVersion\":", provenance.policyVersion);
        // Closes two objects, the provenance and then the version around it.
        out += "}}";
    }
    out += "]}";
}

EncryptedHistoryItem EncryptedHistoryItem::fromJson(const Json& j) {
    requireObject(j, "EncryptedHistoryItem");
    // Filled by position: two dates and then three texts stand next to each other with the same
    // types, so a new member must go to the same place here as in the declaration. The stage
    // records and the fallback may be absent; the versions array may be empty but not missing.
    return {requireUuid(j, "id"),
            json::requireInt64(j, "createdAtMs"),
            json::requireInt64(j, "deliveredAtMs"),
            json::requireString(j, "rawCiphertext"),
            json::requireString(j, "cleanedCiphertext"),
            json::requireString(j, "encryptionKeyId"),
            optionalMetadata(j, "transcriptionProvenance"),
            optionalMetadata(j, "cleanupProvenance"),
            optionalFallback(j),
            requireRecords<EncryptedHistoryTextVersion>(j, "versions")};
}

OrderedJson EncryptedHistoryTombstone::toJson() const {
    OrderedJson j;
    j["dictationId"] = dictationId.upperString();
    j["deletedAtMs"] = deletedAtMs;
    return j;
}

EncryptedHistoryTombstone EncryptedHistoryTombstone::fromJson(const Json& j) {
    requireObject(j, "EncryptedHistoryTombstone");
    return {requireUuid(j, "dictationId"), json::requireInt64(j, "deletedAtMs")};
}

OrderedJson PipelineHistoryResponse::toJson() const {
    OrderedJson j;
    j["items"] = recordsJson(items);
    j["tombstones"] = recordsJson(tombstones);
    // Left out when there is no further page. A response that is stored with a cursor cannot be
    // read by decodeCompact, which expects the document to end after the tombstones.
    if (nextCursor) j["nextCursor"] = *nextCursor;
    return j;
}

PipelineHistoryResponse PipelineHistoryResponse::fromJson(const Json& j) {
    requireObject(j, "PipelineHistoryResponse");
    return {requireRecords<EncryptedHistoryItem>(j, "items"), requireRecords<EncryptedHistoryTombstone>(j, "tombstones"),
            json::optionalString(j, "nextCursor")};
}

// Produces the one layout that decodeCompact accepts: items first, then tombstones, no white
// space. An empty response becomes {"items":[],"tombstones":[]}.
std::string PipelineHistoryResponse::encode() const {
    std::string out = "{\"items\":[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        items[i].encode(out);
    }
    out += "],\"tombstones\":" + toCompactJson(recordsJson(tombstones));
    if (nextCursor) appendMember(out, ",\"nextCursor\":", *nextCursor);
    out += '}';
    return out;
}

namespace {

// `parse` parses the whole input with the callback it is given.
template <class Parse>
PipelineHistoryResponse decodeHistory(Parse parse, const std::function<void(EncryptedHistoryItem&)>& eachItem,
                                      std::optional<std::string>* apiVersion = nullptr) {
    // Each record is converted as soon as its object closes, and the callback then returns false,
    // which makes the parser drop the JSON tree of that record. At no time does the tree of the
    // whole document exist beside the decoded records.
    PipelineHistoryResponse response;
    std::string member;  // the top-level member being read
    const Json::parser_callback_t takeRecords = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Keys of the top-level object are reported at depth 1. Keys inside records lie deeper and
        // so do not change `member`.
        if (depth == 1 && event == Json::parse_event_t::key) {
            member = parsed.get<std::string>();
            // A repeated member replaces the earlier one, as it would in a parsed tree.
            if (member == "items") response.items.clear();
            if (member == "tombstones") response.tombstones.clear();
            return true;
        }
        // The document is at depth 0, its arrays at depth 1 and their elements at depth 2, so only
        // a finished element passes. Objects nested in a record, such as a version, close at a
        // greater depth and stay in the tree until their record is converted.
        if (depth != 2 || event != Json::parse_event_t::object_end) return true;
        if (member == "items") {
            response.items.push_back(EncryptedHistoryItem::fromJson(parsed));
            // The callback may change the item in place, for instance to release its texts while
            // the rest is still being parsed. It must not keep the reference, since the vector
            // moves its items as it grows. With a repeated items member it has also seen items
            // that are dropped later.
            if (eachItem) eachItem(response.items.back());
            return false;
        }
        if (member == "tombstones") {
            response.tombstones.push_back(EncryptedHistoryTombstone::fromJson(parsed));
            return false;
        }
        return true;
    };
    Json rest;
    try {
        // The parser's own exceptions, for malformed text, become JsonDecodeError, so callers have
        // one error type for bad syntax and for bad records.
        rest = parse(takeRecords);
    } catch (const Json::exception& error) {
        throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, "",
                              std::string("The given data was not valid JSON: ") + error.what());
    }
    // What is left is checked as a whole: the shape, the cursor, and any element that was no
    // object (taken records are gone from their arrays).
    response.nextCursor = PipelineHistoryResponse::fromJson(rest).nextCursor;
    // Runs after fromJson has established that `rest` is an object. A missing apiVersion or one
    // that is no string gives nullopt and not an error. The caller's variable is set only once
    // everything else has succeeded; a decode that throws leaves it as it was.
    if (apiVersion) {
        const auto version = rest.find("apiVersion");
        *apiVersion = version != rest.end() && version->is_string() ? std::optional(version->get<std::string>()) : std::nullopt;
    }
    return response;
}

}  // namespace

PipelineHistoryResponse PipelineHistoryResponse::decode(std::string_view text,
                                                        const std::function<void(EncryptedHistoryItem&)>& eachItem) {
    // The lambda hides the kind of input from decodeHistory, so text and stream share one
    // implementation. The text is parsed in place, without a copy.
    return decodeHistory([&](const auto& callback) { return Json::parse(text.begin(), text.end(), callback); }, eachItem);
}

PipelineHistoryResponse PipelineHistoryResponse::decode(std::string_view text, std::optional<std::string>& apiVersion) {
    return decodeHistory([&](const auto& callback) { return Json::parse(text.begin(), text.end(), callback); }, {},
                         &apiVersion);
}

PipelineHistoryResponse PipelineHistoryResponse::decode(std::istream& input,
                                                        const std::function<void(EncryptedHistoryItem&)>& eachItem) {
    // Json::parse reads the stream to its end and refuses anything but white space after the
    // document, so the stream must hold this one document only.
    return decodeHistory([&](const auto& callback) { return Json::parse(input, callback); }, eachItem);
}

namespace {

// Reads a compact document piece by piece: literal separators, and whole JSON values whose
// extent is found by their brackets and strings alone.
class CompactReader {
public:
    // Keeps a reference, so the stream must outlive the reader.
    explicit CompactReader(std::istream& input) : input_(input) {}

    // Consumes the text only on a full match. After a failure the position is unchanged and the
    // caller can try another separator, as the items loop does with ] and then a comma.
    bool literal(std::string_view text) {
        if (!available(text.size()) || std::string_view(buffer_).substr(at_, text.size()) != text) return false;
        at_ += text.size();
        return true;
    }
    bool peek(char c) { return available(1) && buffer_[at_] == c; }
    // White space counts as input, so a document followed by a newline is not at its end.
    bool atEnd() { return !available(1); }

    // The object or array that starts here, whole; nullopt when there is none. Valid until the
    // reader reads on.
    std::optional<std::string_view> value() {
        if (!peek('{') && !peek('[')) return std::nullopt;
        int depth = 0;
        for (size_t offset = 0;; ++offset) {
            // Positions are kept as offsets from at_, not as pointers: available() may reallocate
            // the buffer or cut off its consumed front, and at_ is adjusted along with it.
            if (at_ + offset >= buffer_.size() && !available(offset + 1)) return std::nullopt;
            const char c = buffer_[at_ + offset];
            // Strings are skipped whole so that brackets inside them do not count. In {"a":"}"}
            // the second string opens at offset 5, stringEnd(6) returns 7, and the loop goes on at
            // 8, where the real closing brace brings the depth to 0: nine characters in all.
            if (c == '"') {
                const auto end = stringEnd(offset + 1);
                if (!end) return std::nullopt;
                offset = *end;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                // Only the depth is counted, not whether the kinds of bracket match: {] would end
                // here too. Whether the piece is valid JSON is for the parser to decide.
                const std::string_view whole = std::string_view(buffer_).substr(at_, offset + 1);
                at_ += offset + 1;
                return whole;
            }
        }
    }

private:
    // The offset of the quote that ends the string whose text starts at `offset`. Long texts
    // without escapes (the ciphertexts) are crossed by searching for the quote alone.
    std::optional<size_t> stringEnd(size_t offset) {
        for (;;) {
            // Must come before the pointer arithmetic: after an escape at the very end of the
            // buffer, `offset` lies beyond the loaded bytes and `left` would wrap around.
            if (at_ + offset >= buffer_.size() && !available(offset + 1)) return std::nullopt;
            const char* from = buffer_.data() + at_ + offset;
            const size_t left = buffer_.size() - at_ - offset;
            const auto* quote = static_cast<const char*>(std::memchr(from, '"', left));
            const size_t span = quote ? static_cast<size_t>(quote - from) : left;
            // Searches only the part before the quote found. If no backslash stands there, that
            // quote is unescaped and ends the string.
            const auto* escape = static_cast<const char*>(std::memchr(from, '\\', span));
            if (escape) {
                // For the text a\"b" the backslash is at 1, so the offset moves by 3 to the b,
                // past the escaped quote. The next round finds the closing quote one further on,
                // at 4.
                offset += static_cast<size_t>(escape - from) + 2;  // the escaped character is skipped
            } else if (quote) {
                return offset + span;
            } else {
                // Neither quote nor backslash in the loaded part: the next round loads more and
                // searches only the new bytes.
                offset += span;
            }
        }
    }

    // At least `count` bytes from the current position are in the buffer, unless the input ends.
    bool available(size_t count) {
        while (buffer_.size() - at_ < count) {
            // Drops the consumed front only when it is at least half of the buffer, so that no
            // more bytes are moved than were consumed. With 100,000 bytes held and 60,000
            // consumed, 40,000 move. This is what makes earlier views into the buffer invalid.
            if (at_ > 0 && at_ >= buffer_.size() / 2) {
                buffer_.erase(0, at_);
                at_ = 0;
            }
            constexpr size_t kChunk = 1 << 16;
            const size_t size = buffer_.size();
            buffer_.resize(size + kChunk);
            input_.read(buffer_.data() + size, kChunk);
            // Cuts the buffer back to what was really read; without it, the zero bytes that resize
            // added would pass for input.
            buffer_.resize(size + static_cast<size_t>(input_.gcount()));
            // A short last read is no failure yet, since its bytes may be enough. Only a read that
            // brings nothing ends the attempt, and the bytes already held remain usable.
            if (input_.gcount() == 0) return false;
        }
        return true;
    }

    std::istream& input_;
    std::string buffer_;
    // The next unread byte. It never exceeds the buffer's size, which the unsigned subtraction in
    // available() relies on.
    size_t at_ = 0;
};

}  // namespace

// Reads a stored response one item at a time. A layout other than that of encode() gives nullopt;
// a piece that is cut out correctly but is not a valid record throws. Either can happen after
// callbacks have run for earlier items and with the stream partly read, so a caller must discard
// what it gathered and rewind before reading the input another way.
std::optional<PipelineHistoryResponse> PipelineHistoryResponse::decodeCompact(
    std::istream& input, const std::function<bool(const Uuid&, std::string_view)>& recognise,
    const std::function<void(EncryptedHistoryItem&)>& eachItem) {
    // These are 7 characters, so the id fills positions 7 to 42 and its closing quote stands at
    // 43. The length check below makes sure that position exists before it is looked at.
    constexpr std::string_view kIdStart = "{\"id\":\"";
    CompactReader reader(input);
    PipelineHistoryResponse response;
    if (!reader.literal("{\"items\":[")) return std::nullopt;
    // An immediate ] is an empty list. From the second item on a comma is required, and a comma
    // directly before ] fails because no value starts there.
    for (bool first = true; !reader.literal("]"); first = false) {
        if (!first && !reader.literal(",")) return std::nullopt;
        const auto text = reader.value();
        if (!text || text->front() != '{') return std::nullopt;
        // Stored by encode(), an item begins with its id in canonical form.
        const std::optional<Uuid> id = text->size() > kIdStart.size() + 37 && text->starts_with(kIdStart) &&
                                               (*text)[kIdStart.size() + 36] == '"'
                                           ? Uuid::parse(text->substr(kIdStart.size(), 36))
                                           : std::nullopt;
        // The caller sees the item's raw text and can compare it without any parsing. A recognised
        // item is held as its id alone, with its other members at their defaults, and is not
        // passed to eachItem. An item whose id is not in the expected place is never offered and
        // is parsed in full.
        if (id && recognise(*id, *text)) {
            response.items.emplace_back().id = *id;
            continue;
        }
        response.items.push_back(EncryptedHistoryItem::fromJson(parseJson(*text)));
        if (eachItem) eachItem(response.items.back());
    }
    if (!reader.literal(",\"tombstones\":")) return std::nullopt;
    const auto tombstones = reader.value();
    if (!tombstones || tombstones->front() != '[') return std::nullopt;
    const Json tombstoneArray = parseJson(*tombstones);  // before the reader reads on
    // Nothing may follow the tombstones but the closing brace, so a nextCursor member or a
    // trailing newline gives nullopt.
    if (!reader.literal("}") || !reader.atEnd()) return std::nullopt;
    for (const Json& tombstone : tombstoneArray) response.tombstones.push_back(EncryptedHistoryTombstone::fromJson(tombstone));
    return response;
}

// Export.

bool operator==(const PipelineExportVersion& a, const PipelineExportVersion& b) {
    return a.id == b.id && canonicallyEqual(a.kind, b.kind) && a.createdAtMs == b.createdAtMs &&
           canonicallyEqual(a.ciphertext, b.ciphertext) && canonicallyEqualOptional(a.provider, b.provider) &&
           canonicallyEqualOptional(a.model, b.model) && canonicallyEqualOptional(a.promptVersion, b.promptVersion) &&
           canonicallyEqualOptional(a.policyVersion, b.policyVersion) && a.parentVersionId == b.parentVersionId;
}

PipelineExportVersion PipelineExportVersion::fromJson(const Json& j) {
    requireObject(j, "PipelineExportVersion");
    // Filled by position, with four optional texts in a row that the compiler cannot tell apart.
    // The kind is read as plain text, so unlike in the history records an unknown kind is kept and
    // not refused.
    return {requireUuid(j, "id"),
            json::requireString(j, "kind"),
            json::requireInt64(j, "createdAtMs"),
            json::requireString(j, "ciphertext"),
            json::optionalString(j, "provider"),
            json::optionalString(j, "model"),
            json::optionalString(j, "promptVersion"),
            json::optionalString(j, "policyVersion"),
            optionalUuid(j, "parentVersionId")};
}

bool operator==(const PipelineExportItem& a, const PipelineExportItem& b) {
    // The versions are compared in order, and stage records or fallbacks are equal when both are
    // absent.
    return a.id == b.id && a.createdAtMs == b.createdAtMs && a.deliveredAtMs == b.deliveredAtMs &&
           canonicallyEqual(a.encryptionKeyId, b.encryptionKeyId) && a.transcriptionProvenance == b.transcriptionProvenance &&
           a.cleanupProvenance == b.cleanupProvenance && a.cleanupFallback == b.cleanupFallback && a.versions == b.versions;
}

PipelineExportItem PipelineExportItem::fromJson(const Json& j) {
    requireObject(j, "PipelineExportItem");
    return {requireUuid(j, "id"),
            json::requireInt64(j, "createdAtMs"),
            json::requireInt64(j, "deliveredAtMs"),
            json::requireString(j, "encryptionKeyId"),
            optionalMetadata(j, "transcriptionProvenance"),
            optionalMetadata(j, "cleanupProvenance"),
            optionalFallback(j),
            requireRecords<PipelineExportVersion>(j, "versions")};
}

PipelineExportPage PipelineExportPage::fromJson(const Json& j) {
    requireObject(j, "PipelineExportPage");
    // A missing items array fails the page, while a missing cursor is allowed.
    return {requireRecords<PipelineExportItem>(j, "items"), json::optionalString(j, "nextCursor")};
}

PipelineExportPage PipelineExportPage::decode(std::string_view text) { return fromJson(parseJson(text)); }

bool operator==(const DecryptedExportVersion& a, const DecryptedExportVersion& b) {
    return a.id == b.id && canonicallyEqual(a.kind, b.kind) && a.createdAtMs == b.createdAtMs &&
           canonicallyEqual(a.text, b.text) && canonicallyEqualOptional(a.provider, b.provider) &&
           canonicallyEqualOptional(a.model, b.model) && canonicallyEqualOptional(a.promptVersion, b.promptVersion) &&
           canonicallyEqualOptional(a.policyVersion, b.policyVersion) && a.parentVersionId == b.parentVersionId;
}

DecryptedExportVersion DecryptedExportVersion::from(const PipelineExportVersion& v, std::string text) {
    // Takes over every member of the encrypted version except the ciphertext, in whose position
    // the decrypted text goes. Decryption itself is the caller's part.
    return {v.id, v.kind, v.createdAtMs, std::move(text), v.provider, v.model, v.promptVersion, v.policyVersion,
            v.parentVersionId};
}

OrderedJson DecryptedExportVersion::toJson() const {
    OrderedJson j;
    j["id"] = id.upperString();
    j["kind"] = kind;
    j["createdAtMs"] = createdAtMs;
    j["text"] = text;
    // Absent members are left out, promptVersion included, whereas the provenance of a history
    // version writes that one as null.
    putText(j, "provider", provider);
    putText(j, "model", model);
    putText(j, "promptVersion", promptVersion);
    putText(j, "policyVersion", policyVersion);
    putUuid(j, "parentVersionId", parentVersionId);
    return j;
}

DecryptedExportVersion DecryptedExportVersion::fromJson(const Json& j) {
    requireObject(j, "DecryptedExportVersion");
    // Reads what toJson wrote; the text is required, though it may be empty.
    return {requireUuid(j, "id"),
            json::requireString(j, "kind"),
            json::requireInt64(j, "createdAtMs"),
            json::requireString(j, "text"),
            json::optionalString(j, "provider"),
            json::optionalString(j, "model"),
            json::optionalString(j, "promptVersion"),
            json::optionalString(j, "policyVersion"),
            optionalUuid(j, "parentVersionId")};
}

bool operator==(const DecryptedExportItem& a, const DecryptedExportItem& b) {
    return a.id == b.id && a.createdAtMs == b.createdAtMs && a.deliveredAtMs == b.deliveredAtMs &&
           a.transcriptionProvenance == b.transcriptionProvenance && a.cleanupProvenance == b.cleanupProvenance &&
           a.cleanupFallback == b.cleanupFallback && a.versions == b.versions;
}

OrderedJson DecryptedExportItem::toJson() const {
    OrderedJson j;
    // Unlike the encrypted export item, this record writes no encryption key id, as its versions
    // carry plain text.
    j["id"] = id.upperString();
    j["createdAtMs"] = createdAtMs;
    j["deliveredAtMs"] = deliveredAtMs;
    putMetadata(j, "transcriptionProvenance", transcriptionProvenance);
    putMetadata(j, "cleanupProvenance", cleanupProvenance);
    putFallback(j, cleanupFallback);
    j["versions"] = recordsJson(versions);
    return j;
}

DecryptedExportItem DecryptedExportItem::fromJson(const Json& j) {
    requireObject(j, "DecryptedExportItem");
    return {requireUuid(j, "id"),
            json::requireInt64(j, "createdAtMs"),
            json::requireInt64(j, "deliveredAtMs"),
            optionalMetadata(j, "transcriptionProvenance"),
            optionalMetadata(j, "cleanupProvenance"),
            optionalFallback(j),
            requireRecords<DecryptedExportVersion>(j, "versions")};
}

// Decrypted history.

bool operator==(const PipelineHistoryTextVersion& a, const PipelineHistoryTextVersion& b) {
    return a.id == b.id && a.kind == b.kind && a.createdAtMs == b.createdAtMs && canonicallyEqual(a.text, b.text) &&
           a.provenance == b.provenance;
}

bool operator==(const PipelineHistoryItem& a, const PipelineHistoryItem& b) {
    // The pending version ids count too: two items with identical texts differ while one of them
    // has a version pending that the other has not.
    return a.id == b.id && a.createdAtMs == b.createdAtMs && a.deliveredAtMs == b.deliveredAtMs &&
           canonicallyEqual(a.encryptionKeyId, b.encryptionKeyId) && canonicallyEqual(a.raw, b.raw) &&
           canonicallyEqual(a.cleaned, b.cleaned) && a.transcriptionProvenance == b.transcriptionProvenance &&
           a.cleanupProvenance == b.cleanupProvenance && a.cleanupFallback == b.cleanupFallback &&
           a.versions == b.versions && a.pendingVersionIDs == b.pendingVersionIDs;
}

std::optional<std::string> PipelineHistoryItem::latestText(OutboxTextVersionKind kind) const {
    // Walks from the back, so "latest" holds only while the versions are sorted oldest first, as
    // sortHistoryVersions leaves them. With corrections from 10 and 20 and a reduced text from 30,
    // asking for a correction returns the one from 20. No version of that kind, or no version at
    // all, gives nullopt.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it)
        if (it->kind == kind) return it->text;
    return std::nullopt;
}

// Orders.

bool historyItemPrecedes(const EncryptedHistoryItem& a, const EncryptedHistoryItem& b) {
    // Newest first: an item from 9 precedes one from 5. Equal dates are decided by the greater id,
    // so the order does not depend on how the items arrived.
    if (a.createdAtMs != b.createdAtMs) return a.createdAtMs > b.createdAtMs;
    return a.id > b.id;
}

bool historyTombstonePrecedes(const EncryptedHistoryTombstone& a, const EncryptedHistoryTombstone& b) {
    // Uses the date of deletion, not that of the dictation, with the same rule for ties as the
    // items.
    if (a.deletedAtMs != b.deletedAtMs) return a.deletedAtMs > b.deletedAtMs;
    return a.dictationId > b.dictationId;
}

bool historyVersionPrecedes(const EncryptedHistoryTextVersion& a, const EncryptedHistoryTextVersion& b) {
    // The opposite direction to items and tombstones: oldest first, and the smaller id first on
    // equal dates. latestText depends on this direction for its own list.
    if (a.createdAtMs != b.createdAtMs) return a.createdAtMs < b.createdAtMs;
    return a.id < b.id;
}

void sortHistoryItems(std::vector<EncryptedHistoryItem>& items) {
    // std::sort does not keep the order of equal elements, so the tie-break by id is what makes
    // the result repeatable. Only items with the same date and the same id could still change
    // places.
    std::sort(items.begin(), items.end(), historyItemPrecedes);
}

void sortHistoryTombstones(std::vector<EncryptedHistoryTombstone>& tombstones) {
    std::sort(tombstones.begin(), tombstones.end(), historyTombstonePrecedes);
}

void sortHistoryVersions(std::vector<EncryptedHistoryTextVersion>& versions) {
    std::sort(versions.begin(), versions.end(), historyVersionPrecedes);
}

}  // namespace orvane
