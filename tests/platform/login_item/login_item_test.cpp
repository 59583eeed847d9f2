// The login item as an XDG autostart entry, in a temporary HOME.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/login_item/XdgAutostartLoginItem.h"
#include "support/common/TemporaryDirectory.h"

namespace orvane {
namespace {

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", home_.path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    testing::TemporaryDirectory home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LoginItemTest, RegisterStatusUnregisterInTheHomeAutostartFolder) {
    XdgAutostartLoginItem item(XdgAutostartLoginItem::defaultDirectory(), "/opt/orvane/bin/orvane");
    EXPECT_EQ(item.entryPath(), home_.path() / ".config" / "autostart" / "orvane.desktop");
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_NO_THROW(item.unregisterItem()) << "nothing to remove is no failure";

    item.registerItem();
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    const std::string entry = read(item.entryPath());
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\"/opt/orvane/bin/orvane\"\n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(item.entryPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    item.registerItem();  // again: still one entry, still enabled
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);

    item.unregisterItem();
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
}

TEST_F(LoginItemTest, XdgConfigHomeDecidesTheFolder) {
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "cfg").c_str(), 1);
    EXPECT_EQ(XdgAutostartLoginItem::defaultDirectory(), home_.path() / "cfg" / "autostart");
}

TEST_F(LoginItemTest, AnEntryTurnedOffInTheSessionSettingsNeedsTheUser) {
    XdgAutostartLoginItem item(XdgAutostartLoginItem::defaultDirectory(), "/usr/bin/orvane");
    item.registerItem();
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        std::ofstream(item.entryPath()) << "[Desktop Entry]\nType=Application\nExec=orvane\n" << line << "\n";
        EXPECT_EQ(item.status(), LoginItemStatus::requiresApproval) << line;
    }
    // Keys of another group do not count.
    std::ofstream(item.entryPath()) << "[Desktop Entry]\nExec=orvane\n[Desktop Action x]\nHidden=true\n";
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    item.registerItem();  // registering again turns it back on
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
}

TEST_F(LoginItemTest, ProgramPathsAreQuotedSoTheyStayOneArgument) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/my apps/orvane", R"(Exec="/opt/my apps/orvane")"},
        {"/opt/100%/orvane", R"(Exec="/opt/100%%/orvane")"},
        {"/opt/a\"b$c`d/orvane", R"(Exec="/opt/a\\"b\\$c\\`d/orvane")"},
        {"/opt/back\\slash/orvane", R"(Exec="/opt/back\\\\slash/orvane")"},
    };
    for (const auto& [path, line] : cases) {
        XdgAutostartLoginItem item(XdgAutostartLoginItem::defaultDirectory(), path);
        item.registerItem();
        EXPECT_NE(read(item.entryPath()).find(std::string("\n") + line + "\n"), std::string::npos) << path;
    }
    XdgAutostartLoginItem broken(XdgAutostartLoginItem::defaultDirectory(), "/opt/new\nline");
    EXPECT_THROW(broken.registerItem(), LoginItemError);
}

TEST_F(LoginItemTest, FailuresAreLoginItemErrors) {
    // The autostart folder is a file: nothing can be written below it or read from it.
    std::filesystem::create_directories(home_.path() / ".config");
    std::ofstream(home_.path() / ".config" / "autostart") << "not a folder";
    XdgAutostartLoginItem item(XdgAutostartLoginItem::defaultDirectory(), "/usr/bin/orvane");
    EXPECT_THROW(item.registerItem(), LoginItemError);
    EXPECT_THROW(item.status(), LoginItemError);
    EXPECT_THROW(item.unregisterItem(), LoginItemError);
}

}  // namespace
}  // namespace orvane
