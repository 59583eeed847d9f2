/*
 * Pins down the edge behaviour of the common helpers for encoding, dates, identifiers, JSON, text
 * and files. Most tests pair inputs with exact results and then list malformed inputs, which must
 * give an empty optional; the JSON helpers throw instead, and the kind of error is compared. The
 * tests share no state. Only the file test touches the disk, and its steps build on one another
 * within one temporary directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/AtomicFile.h"
#include "common/Base64.h"
#include "common/Date.h"
#include "common/Json.h"
#include "common/UnicodeText.h"
#include "common/Uuid.h"
#include "support/common/TemporaryDirectory.h"

using namespace orvane;

TEST(Base64, RoundTripsAndRejectsMalformedText) {
    struct Case { std::string plain, standard, url; };
    // The last two rows reach the characters where the alphabets differ. Bytes fb ff bf split into
    // the six-bit values 62, 63, 62, 63, which is +/+/ in the standard alphabet and -_-_ in the
    // URL one.
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
        {"\xfb\xef", "++8=", "--8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.plain), c.standard);
        EXPECT_EQ(base64UrlEncode(c.plain), c.url);
        EXPECT_EQ(base64Decode(c.standard), toBytes(c.plain)) << c.standard;
        EXPECT_EQ(base64UrlDecode(c.url), toBytes(c.plain)) << c.url;
    }
    // Besides wrong padding and foreign characters, unused trailing bits must be zero. In Zg== the
    // g is 100000, whose last four bits are unused; the h of Zh== is 100001 and leaves a stray 1.
    for (std::string bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v====", "-_-_"})
        EXPECT_FALSE(base64Decode(bad)) << bad;
    // A single leftover character can never be padded into valid base64.
    for (std::string bad : {"Z", "Zm9vZ", "Zh", "a*b"}) EXPECT_FALSE(base64UrlDecode(bad)) << bad;
}

TEST(Iso8601, WritesWholeSecondsInUtcAndReadsOffsets) {
    Date date = dateFromEpochMilliseconds(1'765'689'699'750);
    EXPECT_EQ(formatIso8601(date), "2025-12-14T05:21:39Z");
    EXPECT_EQ(parseIso8601("2025-12-14T05:21:39Z"), wholeSeconds(date));
    // The text has lost the 750 ms, so reading it back can't give the original date.
    EXPECT_NE(parseIso8601(formatIso8601(date)), date);
    // An offset is subtracted to reach UTC: 07:21:39 minus 2 h is 05:21:39. The next case adds 30
    // minutes to 04:51:39 and shows that the colon may be left out.
    EXPECT_EQ(parseIso8601("2025-12-14T07:21:39+02:00"), wholeSeconds(date));
    EXPECT_EQ(parseIso8601("2025-12-14T04:51:39-0030"), wholeSeconds(date));
    // One millisecond before the epoch belongs to the second before it, so seconds are rounded
    // down, not toward zero.
    EXPECT_EQ(formatIso8601(dateFromEpochMilliseconds(-1)), "1969-12-31T23:59:59Z");
    // A missing offset, fractional seconds, 30 February, hour 24 and a one-digit offset hour are
    // all refused rather than normalised.
    for (std::string bad : {"", "2025-12-14", "2025-12-14T05:21:39", "2025-12-14T05:21:39.5Z", "2025-02-30T00:00:00Z",
                            "2025-12-14T24:00:00Z", "2025-12-14 05:21:39Z", "2025-12-14T05:21:39+2:00"})
        EXPECT_FALSE(parseIso8601(bad)) << bad;
}

TEST(EpochMilliseconds, TruncatesTowardZero) {
    EXPECT_EQ(epochMilliseconds(Date{std::chrono::microseconds{1999}}), 1);
    // -1.999 ms becomes -1; rounding down, as the ISO text does with seconds, would give -2.
    EXPECT_EQ(epochMilliseconds(Date{std::chrono::microseconds{-1999}}), -1);
}

TEST(UuidText, ReadsEitherCaseAndWritesBoth) {
    auto id = Uuid::parse("3f2504e0-4F89-11D3-9a0c-0305E82C3301");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->upperString(), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    EXPECT_EQ(id->lowerString(), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    for (std::string bad : {"", "3f2504e04f8911d39a0c0305e82c3301", "3f2504e0-4f89-11d3-9a0c-0305e82c330",
                            "3f2504e0-4f89-11d3-9a0c-0305e82c33011", "3f2504e0_4f89-11d3-9a0c-0305e82c3301",
                            "g f2504e0-4f89-11d3-9a0c-0305e82c3301", "../../../etc/passwd-0000-0000-000000"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    Uuid a = Uuid::random(), b = Uuid::random();
    EXPECT_NE(a, b);
    // Index 14 follows eight digits, a hyphen, four digits and a hyphen: it is the version digit,
    // 4 for a random UUID.
    EXPECT_EQ(a.lowerString()[14], '4');
}

TEST(StrictJson, DistinguishesMissingNullAndWrongType) {
    // "over" is one more than the largest signed 64-bit integer and "neg" is exactly the smallest,
    // so they sit on either side of the accepted range.
    Json doc = parseJson(R"({"s":"x","n":null,"i":7,"f":7.5,"w":7.0,"big":9223372036854775807,
                             "over":9223372036854775808,"neg":-9223372036854775808,"b":true,"a":[1]})");
    using K = JsonDecodeError::Kind;
    // Gives the kind of the decode error, or nullopt if nothing was thrown, which then fails the
    // comparison. An exception of another type passes through and fails the test.
    auto kindOf = [](auto&& f) -> std::optional<K> {
        try {
            f();
        } catch (const JsonDecodeError& e) {
            return e.kind();
        }
        return std::nullopt;
    };
    EXPECT_EQ(json::requireString(doc, "s"), "x");
    EXPECT_EQ(kindOf([&] { json::requireString(doc, "missing"); }), K::keyNotFound);
    EXPECT_EQ(kindOf([&] { json::requireString(doc, "n"); }), K::valueNotFound);
    EXPECT_EQ(kindOf([&] { json::requireString(doc, "i"); }), K::typeMismatch);
    // The optional readers treat null and a missing key alike, but a value of the wrong type is
    // still an error.
    EXPECT_EQ(json::optionalString(doc, "n"), std::nullopt);
    EXPECT_EQ(json::optionalString(doc, "missing"), std::nullopt);
    EXPECT_EQ(kindOf([&] { json::optionalString(doc, "b"); }), K::typeMismatch);
    EXPECT_EQ(json::requireInt64(doc, "i"), 7);
    // 7.0 is accepted as an integer because it has no fractional part.
    EXPECT_EQ(json::requireInt64(doc, "w"), 7);
    EXPECT_EQ(json::requireInt64(doc, "big"), INT64_MAX);
    EXPECT_EQ(json::requireInt64(doc, "neg"), INT64_MIN);
    // 7.5 is a number, so the type is right and the value is at fault: dataCorrupted, whereas a
    // string gives typeMismatch.
    EXPECT_EQ(kindOf([&] { json::requireInt64(doc, "f"); }), K::dataCorrupted);
    EXPECT_EQ(kindOf([&] { json::requireInt64(doc, "over"); }), K::dataCorrupted);
    EXPECT_EQ(kindOf([&] { json::requireInt64(doc, "s"); }), K::typeMismatch);
    EXPECT_EQ(kindOf([&] { json::requireBool(doc, "i"); }), K::typeMismatch);
    EXPECT_EQ(kindOf([&] { parseJson("{\"a\":"); }), K::dataCorrupted);
    // Well-formed JSON, but the exponent is far beyond what a double can hold.
    EXPECT_EQ(kindOf([&] { parseJson("11e3299999"); }), K::dataCorrupted);
    // Nesting is bounded; brackets inside strings do not count.
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_NO_THROW(parseJson(nested(kMaximumJsonDepth)));
    EXPECT_EQ(kindOf([&] { parseJson(nested(kMaximumJsonDepth + 1)); }), K::dataCorrupted);
    // The string also holds an escaped quote followed by a bracket: a depth count that took that
    // quote for the string's end would go wrong from there.
    EXPECT_NO_THROW(parseJson("[\"" + nested(kMaximumJsonDepth + 1) + "\\\"[\"]"));
    enum class Color { red };
    auto parseColor = [](const std::string& raw) -> std::optional<Color> {
        if (raw == "red") return Color::red;
        return std::nullopt;
    };
    // "x" is a string, as required, but names no colour, so the value is reported and not the
    // type.
    EXPECT_EQ(kindOf([&] { json::requireEnum<Color>(doc, "s", parseColor); }), K::dataCorrupted);
}

TEST(StrictJson, RefusesToWriteNonFiniteNumbers) {
    // JSON has no notation for infinity or NaN, so writing one must fail rather than yield text
    // that can't be read back.
    Json doc = {{"d", std::numeric_limits<double>::infinity()}};
    EXPECT_THROW(toSortedPrettyJson(doc), std::invalid_argument);
    EXPECT_THROW(toCompactJson(Json::array({std::nan("")})), std::invalid_argument);
    EXPECT_EQ(toSortedPrettyJson(Json{{"b", 1}, {"a", 2}}), "{\n  \"a\": 2,\n  \"b\": 1\n}");
    OrderedJson ordered;
    ordered["b"] = 1;
    ordered["a"] = 2;
    // An OrderedJson keeps insertion order, b before a, where the sorted writer above puts a
    // first.
    EXPECT_EQ(toCompactJson(ordered), R"({"b":1,"a":2})");
}

TEST(UnicodeText, TrimsCountsAndComparesCanonically) {
    // The no-break space, line separator and ideographic space are trimmed as well, while the
    // space between the words stays.
    EXPECT_EQ(trimWhitespaceAndNewlines(" \t\n\u00a0\u2028 hi there \u3000\r\n"), "hi there");
    EXPECT_EQ(trimWhitespaceAndNewlines(" \n "), "");
    EXPECT_TRUE(isBlank("\u2003\n"));
    EXPECT_EQ(graphemeCount(""), 0u);
    EXPECT_EQ(graphemeCount("e\u0301"), 1u);                  // combining accent
    EXPECT_EQ(graphemeCount("\U0001F44D\U0001F3FD!"), 2u);   // emoji with skin tone
    EXPECT_EQ(graphemeCount("\U0001F1F5\U0001F1F9"), 1u);    // flag
    EXPECT_EQ(graphemeCount("\r\n"), 1u);
    EXPECT_TRUE(canonicallyEqual("caf\u00e9", "cafe\u0301"));
    EXPECT_FALSE(canonicallyEqual("cafe", "caf\u00e9"));
    EXPECT_FALSE(canonicallyEqual("\uFB01", "fi"));  // compatibility, not canonical
    // Search folding ignores letter case, accents and width: the first letter on the left is a
    // full-width C.
    EXPECT_EQ(foldForSearch("Ｃafé ÅNGSTRÖM"), foldForSearch("cafe angstrom"));
}

TEST(AtomicFile, WritesPrivateFilesAndReplacesWhole) {
    orvane::testing::TemporaryDirectory dir;
    auto nested = dir / "a" / "b";
    createPrivateDirectories(nested);
    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    // The mask keeps the permission bits alone, since st_mode also carries the file type.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto file = nested / "job.json";
    writeFileAtomically(file, "one");
    writeFileAtomically(file, "two");
    EXPECT_EQ(readFile(file), "two");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(nested), {}), 1) << "no temporary file left";
    // False means the file already existed; its content is left as it was.
    EXPECT_FALSE(writeFileOnce(file, "three"));
    EXPECT_EQ(readFile(file), "two");
    EXPECT_TRUE(writeFileOnce(nested / "once", "x"));
    EXPECT_EQ(readFileIfExists(nested / "absent"), std::nullopt);
    // The writer doesn't create missing parent folders.
    EXPECT_THROW(writeFileAtomically(dir / "missing" / "f", "x"), std::filesystem::filesystem_error);

    // Written in pieces: nothing changes until the commit, and a writer dropped before it
    // leaves the old file and nothing beside it.
    {
        AtomicFileWriter dropped(file);
        dropped.append("half");
    }
    EXPECT_EQ(readFile(file), "two");
    AtomicFileWriter pieces(file);
    const std::string large(300'000, 'x');  // beyond what the writer gathers before a write
    for (std::string_view piece : {std::string_view("four:"), std::string_view(large)}) pieces.append(piece);
    // The large piece has outgrown the writer's buffer by now, yet readers still see the old
    // content.
    EXPECT_EQ(readFile(file), "two");
    pieces.commit();
    EXPECT_EQ(readFile(file), "four:" + large);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(nested), {}), 2) << "job.json and once only";
    // A missing folder is reported on construction, before anything is appended.
    EXPECT_THROW(AtomicFileWriter(dir / "missing" / "f"), std::filesystem::filesystem_error);
}
