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

}  // namespace
}  // namespace orvane
