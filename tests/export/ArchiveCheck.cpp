/*
 * Parses a stored-only zip archive strictly enough that a wrong layout throws, and separately asks
 * two outside programs for their verdict. readArchive starts from the end record in the last 22
 * bytes, follows it to the central directory and walks the records there, jumping to the local
 * header of each to compare the two before it copies the data out. It does not recompute
 * checksums; that falls to unzip and Python, which passesStandardTools runs in turn. Parse
 * failures are exceptions, while tool failures come back as a gtest result carrying the program's
 * output.
 */
#include "export/ArchiveCheck.h"

#include <stdexcept>

#include "common/AtomicFile.h"
#include "support/audio/ProgramRunner.h"

namespace orvane::testing {

namespace {

// Builds a little-endian number of up to 4 bytes from the highest byte down: 50 4B 05 06 becomes
// 0x06054B50. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended. The
// bounds check turns a bad offset into an exception instead of a read outside the string.
uint32_t le(const std::string& bytes, size_t at, int width) {
    if (at + static_cast<size_t>(width) > bytes.size()) throw std::runtime_error("record runs past the end");
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

void require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error(what);
}

// sys.exit with a text prints it to standard error and ends with status 1, which is how the reason
// reaches the caller. The flags are compared as a whole, so an encryption or data-descriptor bit
// fails just as a missing UTF-8 bit does.
constexpr const char* kPythonCheck = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None: sys.exit('bad entry ' + bad)
    if z.comment: sys.exit('archive comment')
    for i in z.infolist():
        if i.flag_bits != 0x800: sys.exit('flags %#x of %s' % (i.flag_bits, i.filename))
        if i.compress_type != zipfile.ZIP_STORED: sys.exit('method of ' + i.filename)
        if (i.create_version, i.extract_version, i.create_system) != (20, 20, 0): sys.exit('versions of ' + i.filename)
        if i.extra or i.comment or i.is_dir(): sys.exit('extra, comment or folder ' + i.filename)
    print(len(z.infolist()))
)";

}  // namespace

std::vector<ArchivedFile> readArchive(const std::filesystem::path& archive) {
    const std::string bytes = readFile(archive);
    // Comes first because the subtraction below would wrap around on a shorter file. An end record
    // without a comment is exactly 22 bytes, so one position is enough to look at, and trailing
    // bytes make the signature check fail.
    require(bytes.size() >= 22, "shorter than an end record");
    const size_t end = bytes.size() - 22;
    require(le(bytes, end, 4) == 0x06054B50, "no end record at the end");
    const uint32_t count = le(bytes, end + 8, 2);
    require(le(bytes, end + 10, 2) == count && le(bytes, end + 4, 4) == 0 && le(bytes, end + 20, 2) == 0,
            "end record fields");
    const size_t start = le(bytes, end + 16, 4);
    require(start + le(bytes, end + 12, 4) == end, "central directory does not end at the end record");

    std::vector<ArchivedFile> files;
    size_t at = start;
    for (uint32_t i = 0; i < count; ++i) {
        require(le(bytes, at, 4) == 0x02014B50, "central record signature");
        require(le(bytes, at + 4, 2) == 20 && le(bytes, at + 6, 2) == 20 && le(bytes, at + 8, 2) == 0x0800 &&
                    le(bytes, at + 10, 2) == 0,
                "central record versions, flags or method");
        const uint32_t size = le(bytes, at + 20, 4);
        require(le(bytes, at + 24, 4) == size, "compressed and uncompressed sizes differ");
        const uint32_t nameLength = le(bytes, at + 28, 2);
        require(le(bytes, at + 30, 2) == 0 && le(bytes, at + 32, 2) == 0 && le(bytes, at + 34, 4) == 0 &&
                    le(bytes, at + 38, 4) == 0,
                "central record extras, comment, disk or attributes");
        ArchivedFile file;
        file.dosTime = static_cast<uint16_t>(le(bytes, at + 12, 2));
        file.dosDate = static_cast<uint16_t>(le(bytes, at + 14, 2));
        file.crc32 = le(bytes, at + 16, 4);
        file.offset = le(bytes, at + 42, 4);
        file.name = bytes.substr(at + 46, nameLength);
        at += 46 + nameLength;

        const size_t local = file.offset;
        require(le(bytes, local, 4) == 0x04034B50, "local header signature");
        require(le(bytes, local + 4, 2) == 20 && le(bytes, local + 6, 2) == 0x0800 && le(bytes, local + 8, 2) == 0,
                "local header version, flags or method");
        require(le(bytes, local + 10, 2) == file.dosTime && le(bytes, local + 12, 2) == file.dosDate &&
                    le(bytes, local + 14, 4) == file.crc32 && le(bytes, local + 18, 4) == size &&
                    le(bytes, local + 22, 4) == size && le(bytes, local + 26, 2) == nameLength &&
                    le(bytes, local + 28, 2) == 0,
                "local header differs from its central record");
        require(bytes.compare(local + 30, nameLength, file.name) == 0, "local name differs");
        // Must precede the copy: substr shortens a range that runs past the end without complaint,
        // so a size that is too large would otherwise go unnoticed.
        require(local + 30 + nameLength + size <= start, "data runs into the central directory");
        file.data = bytes.substr(local + 30 + nameLength, size);
        files.push_back(std::move(file));
    }
    // Catches a count that is too low, which would leave at short of end with records unread.
    require(at == end, "central records do not fill the central directory");
    return files;
}

::testing::AssertionResult passesStandardTools(const std::filesystem::path& archive) {
    const ProgramResult unzip = runProgram({"unzip", "-tq", archive.string()});
    // Info-ZIP warns (status 1) about an archive without entries, and about names beyond its own
    // 4 KiB limit, which it truncates; it reads such archives fine otherwise.
    auto onlyWarns = [&](const char* warning) {
        return unzip.exitCode == 1 && (unzip.standardOutput + unzip.standardError).find(warning) != std::string::npos;
    };
    if (unzip.exitCode != 0 && !onlyWarns("zipfile is empty") && !onlyWarns("filename too long--truncating"))
        return ::testing::AssertionFailure() << "unzip -t: " << unzip.standardOutput << unzip.standardError;
    // Debian's own interpreter when there is one: it starts faster than a version manager's shim.
    const std::string interpreter = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const ProgramResult python = runProgram({interpreter, "-c", kPythonCheck, archive.string()});
    if (python.exitCode != 0) return ::testing::AssertionFailure() << "python zipfile: " << python.standardError;
    return ::testing::AssertionSuccess();
}

}  // namespace orvane::testing
