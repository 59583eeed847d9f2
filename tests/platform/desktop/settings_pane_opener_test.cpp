// The settings-pane opener starts the first program it finds, with an argument list: a folder
// name full of shell syntax reaches the program untouched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/desktop/SettingsPaneOpener.h"
#include "support/common/TemporaryDirectory.h"

namespace orvane {
namespace {

class SettingsPaneOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The name holds a space, a semicolon and a command substitution, so a command line passed
        // through a shell would be split and expanded instead of naming this folder.
        folder_ = directory_ / "bin; touch pwned $(id)";
        std::filesystem::create_directories(folder_);
        fifo_ = directory_ / "started";
        // A fatal failure here keeps the test body from running, where started() relies on the
        // FIFO being there.
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    }

    // A stand-in settings program that writes its name and arguments, one a line, to the FIFO.
    void install(const std::string& name) {
        const auto path = folder_ / name;
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before anything runs it. The braces group all output under one redirection,
        // giving the reader a single stream with one end. Single quotes protect the FIFO's path,
        // which therefore must not contain one itself.
        std::ofstream(path) << "#!/bin/sh\n{ echo \"$(basename \"$0\")\"; for a in \"$@\"; do echo \"$a\"; done; } > '"
                            << fifo_.string() << "'\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // What the started program wrote; waits for it on the FIFO (no sleeping).
    std::string started() {
        // Blocks until a writer opens the FIFO. Call it only after open() has returned true, or
        // the test hangs; that is why the tests use ASSERT_TRUE before it.
        const int fd = ::open(fifo_.c_str(), O_RDONLY);
        std::string text;
        char buffer[256];
        // Reads in pieces of up to 256 bytes until the script closes its end and read returns 0;
        // an error ends the loop too.
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return text;
    }

    testing::TemporaryDirectory directory_;
    std::filesystem::path folder_;
    std::filesystem::path fifo_;
};

TEST_F(SettingsPaneOpenerTest, StartsTheFirstProgramFoundWithItsArguments) {
    install("systemsettings");
    install("pavucontrol");
    // The first folder is never created, so the search must pass over a missing folder and go on
    // to the next.
    DesktopSettingsPaneOpener opener({directory_ / "empty", folder_});
    ASSERT_TRUE(opener.open(PrivacySettingsDestination::microphone));
    // Both programs are installed, and systemsettings wins over pavucontrol.
    EXPECT_EQ(started(), "systemsettings\nkcm_pulseaudio\n");
    EXPECT_FALSE(std::filesystem::exists(directory_ / "pwned"));
}

TEST_F(SettingsPaneOpenerTest, GnomeSettingsComesFirstAndAccessibilityHasItsOwnPane) {
    install("gnome-control-center");
    install("systemsettings");
    DesktopSettingsPaneOpener opener({folder_});
    ASSERT_TRUE(opener.open(PrivacySettingsDestination::accessibility));
    EXPECT_EQ(started(), "gnome-control-center\nuniversal-access\n");
}

TEST_F(SettingsPaneOpenerTest, SoundMixerOnlyForTheMicrophone) {
    install("pavucontrol");
    DesktopSettingsPaneOpener opener({folder_});
    // The mixer is installed but has nothing to offer for accessibility, so the call reports
    // failure instead of starting it.
    EXPECT_FALSE(opener.open(PrivacySettingsDestination::accessibility));
    ASSERT_TRUE(opener.open(PrivacySettingsDestination::microphone));
    EXPECT_EQ(started(), "pavucontrol\n--tab=4\n");
}

TEST_F(SettingsPaneOpenerTest, NothingInstalledOpensNothing) {
    // The right name without execute permission: a matching file alone must not count as an
    // installed program.
    std::ofstream(folder_ / "gnome-control-center") << "not executable\n";
    DesktopSettingsPaneOpener opener({folder_});
    EXPECT_FALSE(opener.open(PrivacySettingsDestination::microphone));
}

TEST(PrivacySettingsDestination, RawValuesExactly) {
    EXPECT_EQ(privacySettingsDestinationFromRawValue("Privacy_Accessibility"), PrivacySettingsDestination::accessibility);
    EXPECT_EQ(privacySettingsDestinationFromRawValue("Privacy_Microphone"), PrivacySettingsDestination::microphone);
    // Matching is case-sensitive, and text that matches neither value gives nullopt rather than a
    // default.
    EXPECT_EQ(privacySettingsDestinationFromRawValue("privacy_accessibility"), std::nullopt);
    EXPECT_EQ(privacySettingsDestinationFromRawValue("PRIVACY_MICROPHONE"), std::nullopt);
    EXPECT_EQ(privacySettingsDestinationFromRawValue(""), std::nullopt);
}

}  // namespace
}  // namespace orvane
