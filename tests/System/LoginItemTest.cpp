/*
 * Checks turning start at login on and off through autostart entries, and the text of the entry
 * itself. The fixture points two XDG variables into a temporary folder, so a test begins with
 * neither a user's entry nor a system one. The tests then call LoginItem::setEnabled() and state()
 * and read the user's file back, or plant a file first to start from another situation. The last
 * two tests need no folder, since they only compare the strings LoginItem builds.
 */
#include "System/LoginItem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "AppDriver/TempDir.h"
#include "tests/support/LogCapture.h"

namespace penwise {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a check that some text is absent
// passes for a missing file too.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LoginItemTest : public ::testing::Test {
protected:
    testing::TempDir home;
    fs::path userEntry, systemDir;

    // Has to run before the first LoginItem call, or the real user's entries would be read and
    // changed. The folders themselves are not created here: that is left to setEnabled() or to the
    // test.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
        systemDir = home.path() / "xdg";
        ::setenv("XDG_CONFIG_DIRS", systemDir.c_str(), 1);
        userEntry = home.path() / "config" / "autostart" / LoginItem::entryName;
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_CONFIG_DIRS");
    }
    // Stands for an entry installed for all users. It carries no Hidden key, so it counts as
    // enabled until a user's entry of the same name overrides it.
    void installSystemEntry() {
        fs::create_directories(systemDir / "autostart");
        std::ofstream(systemDir / "autostart" / LoginItem::entryName) << "[Desktop Entry]\nType=Application\n"
                                                                         "Name=Pen Wise\nExec=penwise\n";
    }
};

TEST_F(LoginItemTest, TurningOnWritesAnEntryAndOffRemovesIt) {
    EXPECT_EQ(LoginItem::state(), LoginItem::State::disabled);
    ASSERT_TRUE(LoginItem::setEnabled(false));  // never registered: nothing happens
    EXPECT_FALSE(fs::exists(userEntry));

    ASSERT_TRUE(LoginItem::setEnabled(true));
    EXPECT_EQ(LoginItem::state(), LoginItem::State::enabled);
    const std::string entry = readFile(userEntry);
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec="), std::string::npos);
    EXPECT_EQ(entry.find("Hidden"), std::string::npos);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(userEntry.parent_path()), fs::directory_iterator()), 1);

    // Turning on again leaves the entry alone.
    std::ofstream(userEntry, std::ios::app) << "X-Marker=kept\n";
    ASSERT_TRUE(LoginItem::setEnabled(true));
    EXPECT_NE(readFile(userEntry).find("X-Marker=kept"), std::string::npos);

    ASSERT_TRUE(LoginItem::setEnabled(false));
    EXPECT_FALSE(fs::exists(userEntry));
    EXPECT_EQ(LoginItem::state(), LoginItem::State::disabled);
}

// The system's file must stay as it is, so turning off cannot delete it. Instead a user's entry of
// the same name with Hidden=true takes precedence over it.
TEST_F(LoginItemTest, TurningOffOverASystemEntryHidesIt) {
    installSystemEntry();
    EXPECT_EQ(LoginItem::state(), LoginItem::State::enabled);
    ASSERT_TRUE(LoginItem::setEnabled(false));
    EXPECT_NE(readFile(userEntry).find("\nHidden=true\n"), std::string::npos);
    EXPECT_EQ(LoginItem::state(), LoginItem::State::disabled);
    EXPECT_TRUE(fs::exists(systemDir / "autostart" / LoginItem::entryName));

    ASSERT_TRUE(LoginItem::setEnabled(true));
    EXPECT_EQ(LoginItem::state(), LoginItem::State::enabled);
    EXPECT_EQ(readFile(userEntry).find("Hidden"), std::string::npos);
}

// Here the user's file exists but a key in it says off, so its presence alone must not read as
// enabled. Turning on must also change such a file, unlike an enabled one, which is left alone.
TEST_F(LoginItemTest, AnEntryTurnedOffByTheDesktopReadsAsDisabled) {
    fs::create_directories(userEntry.parent_path());
    std::ofstream(userEntry) << "[Desktop Entry]\nType=Application\nExec=penwise\nX-GNOME-Autostart-enabled=false\n";
    EXPECT_EQ(LoginItem::state(), LoginItem::State::disabled);
    ASSERT_TRUE(LoginItem::setEnabled(true));
    EXPECT_EQ(LoginItem::state(), LoginItem::State::enabled);
}

// A plain file named config takes the place of the configuration folder, so the autostart folder
// below it cannot be made. The capture is set up first, to see the line logged during the call.
TEST_F(LoginItemTest, AFailedChangeIsLoggedAndReturned) {
    testing::LogCapture log;
    std::ofstream(home.path() / "config") << "a file where the folder should be";
    const auto result = LoginItem::setEnabled(true);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message.empty());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().level, LogLevel::error);
    EXPECT_EQ(LoginItem::state(), LoginItem::State::disabled);
}

// Two layers of escaping add up. A dollar sign gets a backslash inside the quotes, and the entry's
// own string rules double that backslash, so a$b gives two backslashes before the dollar, and a
// single backslash becomes four. A percent sign is doubled, as it would otherwise start a field
// code, but needs no quotes.
TEST(LoginItemExecTest, ArgumentsAreQuotedByTheDesktopEntryRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/penwise", "/usr/bin/penwise"},
        {"/opt/Pen Wise/penwise", "\"/opt/Pen Wise/penwise\""},
        {"/opt/a$b/penwise", "\"/opt/a\\\\$b/penwise\""},
        {"/opt/a\"b", "\"/opt/a\\\\\"b\""},
        {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
        {"/opt/100%/penwise", "/opt/100%%/penwise"},
        {"", "\"\""},
        {"/opt/Pen\nWise/penwise", "\"/opt/Pen\\nWise/penwise\""},
        {"/opt/a\tb", "\"/opt/a\\tb\""},
        {"/opt/a\rb", "\"/opt/a\\rb\""},
    };
    for (const auto& [argument, quoted] : cases) EXPECT_EQ(LoginItem::quoteExecArgument(argument), quoted) << argument;
    EXPECT_NE(LoginItem::desktopEntry("/opt/Pen Wise/penwise").find("\nExec=\"/opt/Pen Wise/penwise\"\n"),
              std::string::npos);
}

// A raw line break in the path would end the Exec line and let the rest be read as further keys,
// here a Hidden and a second Exec. The keys are therefore compared as a whole list, in order; a
// line without an equals sign, such as the group header, is kept entire.
TEST(LoginItemExecTest, APathWithLineBreaksStaysOnTheExecLine) {
    const std::string entry = LoginItem::desktopEntry("/opt/x\nHidden=true\r\nExec=/tmp/other");
    std::vector<std::string> keys;
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) keys.push_back(line.substr(0, line.find('=')));
    EXPECT_EQ(keys, (std::vector<std::string>{"[Desktop Entry]", "Type", "Name", "Exec", "Icon", "Terminal",
                                              "X-GNOME-Autostart-enabled"}));
    EXPECT_NE(entry.find("\nExec=\"/opt/x\\nHidden=true\\r\\nExec=/tmp/other\"\n"), std::string::npos);
}

}  // namespace
}  // namespace penwise
