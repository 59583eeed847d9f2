// Stored settings in a temporary config folder: absent told apart from false, durable across
// instances, private files, and the two readers the controller calls at construction.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/AtomicFile.h"
#include "platform/settings/SettingsFile.h"
#include "platform/settings/StoredSettings.h"
#include "support/common/TemporaryDirectory.h"

namespace orvane {
namespace {

namespace keys = settings_keys;

class SettingsFileTest : public ::testing::Test {
protected:
    std::filesystem::path path() const { return directory_ / "config" / "orvane" / "settings.json"; }
    // Puts text in place without going through SettingsFile, so a test can start from contents
    // that SettingsFile would not write itself, such as broken JSON or values of an unexpected
    // type.
    void writeRaw(const std::string& json) {
        createPrivateDirectories(path().parent_path());
        writeFileAtomically(path(), json);
    }
    testing::TemporaryDirectory directory_;
};

TEST_F(SettingsFileTest, AbsentIsToldApartFromFalseAndValuesSurviveARestart) {
    {
        // This instance is gone before the file is opened again, so what the second one answers
        // comes from the disk and not from memory.
        SettingsFile settings(path());
        EXPECT_FALSE(settings.hasValue(keys::pasteAtCursor));
        EXPECT_EQ(settings.boolValue(keys::pasteAtCursor), std::nullopt);
        EXPECT_TRUE(settings.setBool(keys::pasteAtCursor, false));
        EXPECT_TRUE(settings.setString(keys::globalShortcut, "controlDoubleTap"));
        // Set first and then removed, so the check after reopening shows that a removal is stored,
        // not merely that the key was absent from the start.
        EXPECT_TRUE(settings.setBool(keys::saveHistory, true));
        EXPECT_TRUE(settings.remove(keys::saveHistory));
    }
    SettingsFile reopened(path());
    EXPECT_TRUE(reopened.hasValue(keys::pasteAtCursor));
    EXPECT_EQ(reopened.boolValue(keys::pasteAtCursor), false);
    EXPECT_EQ(reopened.stringValue(keys::globalShortcut), "controlDoubleTap");
    EXPECT_FALSE(reopened.hasValue(keys::saveHistory));
    EXPECT_EQ(reopened.stringValue(keys::pasteAtCursor), std::nullopt) << "a Boolean is no text";
}

TEST_F(SettingsFileTest, PrivateFolderAndFileReplacedWhole) {
    // The test creates no folder here: the first write has to make config/orvane itself, with the
    // modes checked below.
    SettingsFile settings(path());
    ASSERT_TRUE(settings.setBool(keys::launchAtLoginChoice, true));
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds. 0600
    // lets the owner alone read and write; 0700 on the folder adds the search bit needed to enter
    // it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Only the settings file is left: the write went through a temporary file and a rename.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path().parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsFileTest, MalformedFileReadsAsEmptyAndTheNextWriteReplacesIt) {
    // The text breaks off inside the word false. The key before the break must not count either,
    // so hasValue() answers false.
    writeRaw("{\"paste-at-cursor\": fals");
    SettingsFile settings(path());
    EXPECT_FALSE(settings.hasValue(keys::pasteAtCursor));
    ASSERT_TRUE(settings.setBool(keys::pasteAtCursor, true));
    EXPECT_EQ(SettingsFile(path()).boolValue(keys::pasteAtCursor), true);
}

TEST_F(SettingsFileTest, AWriteThatCannotReachTheDiskAnswersFalseButHoldsForTheRun) {
    // The settings folder's place is taken by a file: no write can succeed, not even as root.
    std::ofstream(directory_ / "blocked") << "a file";
    SettingsFile settings(directory_ / "blocked" / "orvane" / "settings.json");
    // The return value speaks for the disk, the getters for memory. After the failed setBool() the
    // value false is held, and after the failed remove() it is gone again, though both calls
    // answer false.
    EXPECT_FALSE(settings.setBool(keys::pasteAtCursor, false));
    EXPECT_EQ(settings.boolValue(keys::pasteAtCursor), false);
    EXPECT_FALSE(settings.remove(keys::pasteAtCursor));
    EXPECT_FALSE(settings.hasValue(keys::pasteAtCursor));
}

TEST_F(SettingsFileTest, BooleanReadingOfOtherValues) {
    writeRaw(R"({"a": 1, "b": 0, "c": "YES", "d": "no", "e": "2", "f": "", "g": [true], "h": null})");
    SettingsFile settings(path());
    // Numbers are true unless 0. Of the texts, "YES" and "2" are true, "no" and the empty one
    // false. An array or null is present and reads as false, so nullopt is left for the missing
    // key alone.
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"a", true}, {"b", false}, {"c", true}, {"d", false}, {"e", true},
        {"f", false}, {"g", false}, {"h", false}, {"missing", std::nullopt},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(settings.boolValue(key), expected) << key;
}

TEST_F(SettingsFileTest, DefaultLocationFollowsXdgConfigHome) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string of its own, because the pointer from getenv() may no longer be valid
    // once setenv() has changed the variable.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (directory_ / "xdg").c_str(), 1);
    // EXPECT rather than ASSERT: a mismatch must not leave the test before the variable is
    // restored, since the environment is shared by all tests in the process.
    EXPECT_EQ(SettingsFile::defaultPath(), directory_ / "xdg" / "orvane" / "settings.json");
    // A variable that was unset before is unset again, as an empty value would not be the same
    // state.
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(SettingsFileTest, StoredProcessingPrivacy) {
    struct Case {
        // Raw JSON with its own quotes, so a value that is no text, such as true, fits the same
        // table.
        const char* stored;  // nullptr: absent
        const char* expected;
        bool keptAfterwards;
    };
    const Case cases[] = {
        {nullptr, "automatic", false},
        {R"("automatic")", "automatic", true},
        {R"("onDeviceOnly")", "onDeviceOnly", true},
        {R"("ondeviceonly")", "automatic", false},  // letter case differs: removed
        {R"("OnDeviceOnly")", "automatic", false},
        {R"(" automatic")", "automatic", false},
        {R"("")", "automatic", false},
        {"true", "automatic", false},  // not a text at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        // The value is pasted in as JSON: the second case gives {"processing-privacy":
        // "automatic"}. An absent value gives an empty object, so the file exists in every case.
        writeRaw(c.stored ? std::string(R"({"processing-privacy": )") + c.stored + "}" : "{}");
        SettingsFile settings(path());
        // This call has to come before the hasValue() checks, because reading the choice is what
        // removes a value that is not accepted.
        EXPECT_EQ(storedProcessingPrivacy(settings), c.expected);
        EXPECT_EQ(settings.hasValue(keys::processingPrivacy), c.keptAfterwards);
        // The removal is durable: the next start reads the default as well.
        EXPECT_EQ(SettingsFile(path()).hasValue(keys::processingPrivacy), c.keptAfterwards);
    }
}

TEST_F(SettingsFileTest, StoredPasteAtCursorEnabled) {
    // Pasting is on when nothing is stored, so an absent key must not be read as false. A stored 0
    // does turn it off, as in the general Boolean reading.
    const std::pair<const char*, bool> cases[] = {
        {"{}", true},
        {R"({"paste-at-cursor": false})", false},
        {R"({"paste-at-cursor": true})", true},
        {R"({"paste-at-cursor": 0})", false},
    };
    for (const auto& [json, expected] : cases) {
        writeRaw(json);
        EXPECT_EQ(storedPasteAtCursorEnabled(SettingsFile(path())), expected) << json;
    }
}

}  // namespace
}  // namespace orvane
