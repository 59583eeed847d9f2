// The settings file as damage and outside hands leave it: something that is no regular file in
// its place, a document nested too deep to write out again, and files that cannot be read,
// which are kept aside rather than replaced.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "common/AtomicFile.h"
#include "platform/settings/SettingsFile.h"
#include "platform/settings/StoredSettings.h"
#include "support/common/TemporaryDirectory.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
namespace keys = settings_keys;

class SettingsFileDamageTest : public ::testing::Test {
protected:
    SettingsFileDamageTest() { createPrivateDirectories(path().parent_path()); }
    fs::path path() const { return directory_ / "orvane" / "settings.json"; }
    fs::path kept() const { return directory_ / "orvane" / "settings.json.unreadable"; }
    void writeRaw(const std::string& text) { writeFileAtomically(path(), text); }
    static std::string contents(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Opens the settings on another thread, so a read that blocks shows up as a failure instead
    // of a hung test; `release` then unblocks the read.
    std::unique_ptr<SettingsFile> openWithin(const std::function<void()>& release) {
        auto opening = std::async(std::launch::async, [this] { return std::make_unique<SettingsFile>(path()); });
        if (opening.wait_for(std::chrono::seconds{60}) != std::future_status::ready) {
            ADD_FAILURE() << "opening the settings blocked";
            release();
        }
        return opening.get();
    }

    testing::TemporaryDirectory directory_;
};

TEST_F(SettingsFileDamageTest, WhatIsNoRegularFileIsNeitherWaitedForNorReadAndTheNextWriteSetsItAside) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        // Opening a FIFO for reading waits for a writer that never comes.
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }},
        // Endless: read whole, it takes all memory.
        {"link_to_an_endless_device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"far_too_large", [](const fs::path& p) {
             std::ofstream(p) << "{}";
             fs::resize_file(p, SettingsFile::kMaximumSettingsFileBytes + 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path().parent_path());
        createPrivateDirectories(path().parent_path());
        c.make(path());
        auto settings = openWithin([this] { ::close(::open(path().c_str(), O_WRONLY | O_NONBLOCK)); });
        EXPECT_FALSE(settings->hasValue(keys::pasteAtCursor));
        ASSERT_TRUE(settings->setBool(keys::pasteAtCursor, false));
        EXPECT_EQ(SettingsFile(path()).boolValue(keys::pasteAtCursor), false);
        EXPECT_TRUE(fs::exists(fs::symlink_status(kept()))) << "the old entry is kept aside";
    }
}

TEST_F(SettingsFileDamageTest, ADocumentNestedTooDeepIsReadAsUnreadableAndWritingAfterItWorks) {
    // Parsed without complaint, it used to overflow the stack when the next change wrote it out.
    const size_t levels = 100'000;
    const std::string deep = R"({"local-model-server": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
    writeRaw(deep);
    SettingsFile settings(path());
    EXPECT_FALSE(settings.hasValue("local-model-server"));
    ASSERT_TRUE(settings.setBool(keys::pasteAtCursor, true));
    EXPECT_EQ(contents(kept()), deep);
    SettingsFile reopened(path());
    EXPECT_EQ(reopened.boolValue(keys::pasteAtCursor), true);
    EXPECT_FALSE(reopened.hasValue("local-model-server"));
}

TEST_F(SettingsFileDamageTest, AnUnreadableFileIsKeptBesideTheNewOneWithEveryEarlierCopy) {
    const std::string damaged[] = {
        R"({"local-model-server": "http://127.0.0.1:8080", "paste-at-cursor": fals)",
        R"(["a top-level array"])",
    };
    for (const std::string& text : damaged) {
        writeRaw(text);
        SettingsFile settings(path());
        ASSERT_TRUE(settings.setString(keys::globalShortcut, "controlDoubleTap"));
        ASSERT_TRUE(settings.setBool(keys::pasteAtCursor, false));  // only the first write sets aside
    }
    EXPECT_EQ(contents(kept()), damaged[0]);
    EXPECT_EQ(contents(fs::path(kept()) += "-2"), damaged[1]);
    SettingsFile reopened(path());
    EXPECT_EQ(reopened.stringValue(keys::globalShortcut), "controlDoubleTap");
    EXPECT_EQ(reopened.boolValue(keys::pasteAtCursor), false);
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A link in the settings' place is not followed: what it points to (another program's file,
// a token in it) is never read as settings nor copied into the new file; the link itself is
// set aside like any other entry that is no regular file, and its target stays as it was.
TEST_F(SettingsFileDamageTest, ALinkInItsPlaceIsSetAsideAndItsTargetNeverCopied) {
    const fs::path target = directory_ / "elsewhere.json";
    const std::string secret = R"({"api-token": "sk-live-4f1c9a77e2", "paste-at-cursor": false})";
    std::ofstream(target) << secret;
    fs::create_symlink(target, path());

    SettingsFile settings(path());
    EXPECT_FALSE(settings.hasValue("api-token"));
    EXPECT_FALSE(settings.hasValue(keys::pasteAtCursor));
    ASSERT_TRUE(settings.setBool(keys::pasteAtCursor, true));

    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(kept())));
    EXPECT_EQ(fs::read_symlink(kept()), target);
    EXPECT_EQ(settings.setAsideUnreadableSettings(), kept().string());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path())));
    EXPECT_EQ(contents(path()).find("sk-live"), std::string::npos) << contents(path());
    EXPECT_EQ(contents(target), secret);
    EXPECT_EQ(SettingsFile(path()).boolValue(keys::pasteAtCursor), true);
}

// What is written is read back at the next start: laid out for people while that fits the
// reader's bound, compact when only that fits, and refused (the file on disk kept) beyond.
TEST_F(SettingsFileDamageTest, WhatItWritesItReadsBackAtAndJustUnderTheBound) {
    const size_t bound = SettingsFile::kMaximumSettingsFileBytes;
    const auto written = [](size_t noteLength, bool pretty) {
        const nlohmann::json document = {{"paste-at-cursor", false}, {"note", std::string(noteLength, 'x')}};
        return pretty ? document.dump(2).size() + 1 : document.dump().size();
    };
    const size_t prettyExtra = written(0, true);
    const size_t compactExtra = written(0, false);
    struct Case {
        const char* name;
        size_t noteLength;
        bool stored;
        bool pretty;
    };
    const Case cases[] = {
        {"laid out, just under the bound", bound - prettyExtra - 1, true, true},
        {"laid out, at the bound", bound - prettyExtra, true, true},
        {"laid out beyond, compact under", bound - prettyExtra + 1, true, false},
        {"compact, just under the bound", bound - compactExtra - 1, true, false},
        {"compact, at the bound", bound - compactExtra, true, false},
        {"compact beyond the bound", bound - compactExtra + 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path());
        {
            SettingsFile first(path());
            ASSERT_TRUE(first.setBool(keys::pasteAtCursor, false));
            ASSERT_TRUE(first.setString("note", "before"));
        }
        const std::string before = contents(path());
        SettingsFile settings(path());
        const std::string note(c.noteLength, 'x');
        EXPECT_EQ(settings.setString("note", note), c.stored);
        const std::string after = contents(path());
        EXPECT_LE(after.size(), bound);
        if (c.stored) {
            EXPECT_EQ(after.size(), written(c.noteLength, c.pretty));
        } else {
            EXPECT_EQ(after, before) << "the file on disk is kept";
        }
        SettingsFile reopened(path());
        EXPECT_EQ(reopened.stringValue("note"), c.stored ? note : std::string("before"));
        EXPECT_EQ(reopened.boolValue(keys::pasteAtCursor), false);
        EXPECT_FALSE(fs::exists(fs::symlink_status(kept()))) << "read back, nothing set aside";
    }
}

// A choice that cannot be stored is not kept for the run either: what was stored before, or its
// absence, stays, also through a later write that fits.
TEST_F(SettingsFileDamageTest, AChoiceThatCannotBeStoredLeavesWhatWasStoredBefore) {
    struct Case {
        const char* name;
        std::optional<nlohmann::json> before;
    };
    const Case cases[] = {
        {"absent", std::nullopt},
        {"a Boolean", true},
        {"a text", "x"},
        {"a number, as an older version might have left it", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json document = {{"note", ""}};
        if (c.before) document["choice"] = *c.before;
        document["note"] = std::string(SettingsFile::kMaximumSettingsFileBytes - document.dump().size(), 'n');
        writeRaw(document.dump());
        SettingsFile settings(path());
        EXPECT_FALSE(settings.setBoolIfSaved("choice", false));
        EXPECT_FALSE(settings.setStringIfSaved("choice", "commandControlDoubleTap"));
        ASSERT_TRUE(settings.remove("note"));
        const auto holdsWhatWasStored = [&](const SettingsFile& s) {
            EXPECT_EQ(s.hasValue("choice"), c.before.has_value());
            if (!c.before) return;
            if (c.before->is_string()) {
                EXPECT_EQ(s.stringValue("choice"), c.before->get<std::string>());
            } else {
                EXPECT_EQ(s.boolValue("choice"), true);
            }
        };
        holdsWhatWasStored(settings);
        holdsWhatWasStored(SettingsFile(path()));
        EXPECT_TRUE(settings.setBoolIfSaved("choice", false));
        EXPECT_EQ(SettingsFile(path()).boolValue("choice"), false);
    }
}

}  // namespace
}  // namespace orvane
