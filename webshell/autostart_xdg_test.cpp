/*
 * Checks the autostart entry on real files. The first two tests take the pure functions, the
 * entry's path and the Exec quoting; the rest switch a facility on and off, read entries with
 * given contents and provoke faults. The fixture points XDG_CONFIG_HOME at a temporary folder
 * before it makes the facility, because for_this_process() takes the path from the environment.
 * The tests without the fixture hand the constructor a path or an error directly and leave the
 * environment alone.
 */
#include "webshell/autostart_xdg.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

TEST(XdgAutostartEntry, LivesUnderTheConfigHome) {
    struct Case {
        const char* name;
        std::optional<std::string_view> xdg, home;
        std::optional<std::string> expected;
    };
    // An empty or relative XDG_CONFIG_HOME counts as unset: "cfg" gives way to /home/u/.config. A
    // relative home such as "u" gives no folder at all, so the last two rows expect an error.
    const Case cases[] = {
        {"xdg set", "/cfg", "/home/u", "/cfg/autostart/ZorblinNimb.desktop"},
        {"xdg unset", std::nullopt, "/home/u", "/home/u/.config/autostart/ZorblinNimb.desktop"},
        {"xdg empty", "", "/home/u", "/home/u/.config/autostart/ZorblinNimb.desktop"},
        {"xdg relative", "cfg", "/home/u", "/home/u/.config/autostart/ZorblinNimb.desktop"},
        {"nothing", std::nullopt, std::nullopt, std::nullopt},
        {"home relative", std::nullopt, "u", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entry = webshell::xdg_autostart_entry(c.xdg, c.home);
        if (!c.expected) {
            EXPECT_FALSE(entry.has_value());
            continue;
        }
        // An assertion, since the next line dereferences the entry; a failure here ends the test
        // with the rows after it not run.
        ASSERT_TRUE(entry.has_value()) << entry.error();
        EXPECT_EQ(entry->string(), *c.expected);
    }
}

TEST(DesktopExecValue, QuotesThePathAsOneArgument) {
    struct Case {
        std::string_view program;
        std::string_view value;
    };
    // Two layers of escaping add up. Quoting the argument puts a backslash before a double quote,
    // a backtick, a dollar sign and a backslash; writing it as the key's value then doubles each
    // backslash. So $HOME becomes \$HOME and then \\$HOME, and the one backslash in a\b ends as
    // four. A newline or tab meets only the second layer and becomes \n or \t, and % is doubled
    // because a single one starts a field code. The last row needs the x delimiter because its
    // text contains )" itself.
    const Case cases[] = {
        {"/usr/bin/nimb", R"("/usr/bin/nimb")"},
        {"/opt/My Apps/nimb", R"("/opt/My Apps/nimb")"},
        {"/opt/$HOME/`x`/\"q\"", R"("/opt/\\$HOME/\\`x\\`/\\"q\\"")"},
        {"/opt/a\\b", R"("/opt/a\\\\b")"},
        {"/opt/100%/nimb", R"("/opt/100%%/nimb")"},
        {"/opt/a\nb\tc", R"("/opt/a\nb\tc")"},
        {"/opt/'single';&|<>~*?#()", R"x("/opt/'single';&|<>~*?#()")x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program));
        EXPECT_EQ(webshell::desktop_exec_value(c.program), c.value);
    }
}

// The application with the real facility under a temporary XDG_CONFIG_HOME.
class XdgAutostartTest : public ::testing::Test {
protected:
    XdgAutostartTest() {
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        // Copied at once: the setenv below may invalidate the pointer getenv gave.
        if (previous != nullptr) m_previous = previous;
        ::setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
        // Made only after the variable is set, else the entry would be the one in the real user's
        // configuration.
        facility = std::make_unique<webshell::XdgAutostart>(webshell::XdgAutostart::for_this_process());
    }
    ~XdgAutostartTest() override {
        // A variable that was absent is removed again, not left behind empty.
        if (m_previous) {
            ::setenv("XDG_CONFIG_HOME", m_previous->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    fs::path entry() const { return tmp.path() / "autostart" / "ZorblinNimb.desktop"; }

    // Declared before the facility, so the folder outlives it.
    test_support::TempDir tmp;
    std::unique_ptr<webshell::XdgAutostart> facility;

private:
    std::optional<std::string> m_previous;
};

TEST_F(XdgAutostartTest, SwitchingOnWritesAnEntryForThisProgram) {
    // With no file there the answer is a plain "off", not an error.
    EXPECT_EQ(facility->is_enabled().value(), false);
    ASSERT_TRUE(facility->enable().has_value());
    EXPECT_EQ(facility->is_enabled().value(), true);
    const std::string content = read_file(entry());
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    // The line breaks on both sides make this match a whole line, so a key that merely ends in
    // Exec would not do.
    EXPECT_NE(content.find("\nExec=" + webshell::desktop_exec_value(program) + "\n"), std::string::npos) << content;
    EXPECT_TRUE(content.starts_with("[Desktop Entry]\n"));
    EXPECT_NE(content.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(content.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
    // One name in the folder: no temporary file is left beside the entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);

    ASSERT_TRUE(facility->disable().has_value());
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(facility->is_enabled().value(), false);
}

TEST_F(XdgAutostartTest, AnEntrySwitchedOffInTheSessionSettingsReadsAsOff) {
    struct Case {
        const char* name;
        std::string content;
        bool enabled;
    };
    // The switch counts only as a live key of the [Desktop Entry] group: in another group or
    // behind a # it is ignored, and an entry without it is on. Blanks around the equals sign and a
    // carriage return at the line's end do not hide the value.
    const Case cases[] = {
        {"switched off", "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false},
        {"switched off with blanks", "[Desktop Entry]\nX-GNOME-Autostart-enabled = false\r\n", false},
        {"hidden", "[Desktop Entry]\nHidden=true\n", false},
        {"switched on", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"no switch", "[Desktop Entry]\nExec=x\n", true},
        {"switch in another group", "[Desktop Entry]\nExec=x\n[Desktop Action a]\nX-GNOME-Autostart-enabled=false\n",
         true},
        {"commented out", "[Desktop Entry]\n# X-GNOME-Autostart-enabled=false\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One facility serves all rows, as is_enabled() has to read the file afresh at each call.
        write_file(entry(), c.content);
        EXPECT_EQ(facility->is_enabled().value(), c.enabled);
    }
}

TEST_F(XdgAutostartTest, FileFaultsAreReported) {
    // Makes a folder at the entry's own path, so that reading it fails with something other than
    // "not found", which would only mean off.
    fs::create_directories(entry());
    EXPECT_EQ(facility->is_enabled().error(), entry().string() + ": Is a directory");
    fs::remove_all(tmp.path() / "autostart");

    // Now the parent is a plain file, so the folder for the entry cannot be made. This works only
    // because the folder from the first half was removed.
    write_file(tmp.path() / "autostart", "a file where the folder belongs");
    const auto enabled = facility->enable();
    ASSERT_FALSE(enabled.has_value());
    EXPECT_NE(enabled.error().find("autostart"), std::string::npos) << enabled.error();
}

// The entry and the folders made for it are the user's alone whatever the umask, and a
// link planted where the entry or its temporary file goes is replaced, never written
// through.
TEST(XdgAutostart, WritesTheEntryAsEveryOtherFile) {
    struct Case {
        const char* name;
        const char* planted;  // a link to the victim file, in the autostart folder
    };
    const Case cases[] = {
        {"nothing planted", nullptr},
        {"a link at a temporary name", "ZorblinNimb.desktop.tmp"},
        {"a link as the entry", "ZorblinNimb.desktop"},
    };
    // Under 022 a file made with the usual modes would be 0644 and a folder 0755, so the 0600 and
    // 0700 checked below must come from enable() itself.
    const mode_t umask_before = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        const fs::path config = tmp.path() / "config";
        const fs::path entry = config / "autostart" / "ZorblinNimb.desktop";
        const fs::path victim = tmp.path() / "victim";
        write_file(victim, "the user's own file");
        // With nothing planted not even the config folder exists, and enable() has to make both
        // levels.
        if (c.planted != nullptr) {
            // Folders there already keep their mode; these get the one checked below.
            fs::create_directories(entry.parent_path());
            fs::permissions(config, fs::perms::owner_all);
            fs::permissions(entry.parent_path(), fs::perms::owner_all);
            fs::create_symlink(victim, entry.parent_path() / c.planted);
        }
        webshell::XdgAutostart facility(entry, fs::path("/usr/bin/nimb"));
        ASSERT_TRUE(facility.enable().has_value());

        EXPECT_EQ(read_file(victim), "the user's own file");
        // symlink_status does not follow links; status would accept a link that still leads to the
        // victim.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
        EXPECT_TRUE(read_file(entry).starts_with("[Desktop Entry]\n"));
        EXPECT_EQ(fs::status(entry).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::status(entry.parent_path()).permissions(), fs::perms::owner_all);
        EXPECT_EQ(fs::status(config).permissions(), fs::perms::owner_all);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(entry.parent_path())) names.push_back(e.path().filename().string());
        // A directory iterator gives names in no particular order.
        std::sort(names.begin(), names.end());
        // The entry, and a planted link that is not in its place, stay; nothing else does.
        std::vector<std::string> expected = {"ZorblinNimb.desktop"};
        // A link planted as the entry is replaced, leaving one name; one at
        // ZorblinNimb.desktop.tmp stays, giving two, already in sorted order.
        if (c.planted != nullptr && std::string_view(c.planted) != expected[0]) expected.push_back(c.planted);
        EXPECT_EQ(names, expected);
    }
    ::umask(umask_before);
}

TEST(XdgAutostart, AnUnknownPlaceIsReportedByEveryOperation) {
    webshell::XdgAutostart facility(std::unexpected(std::string("no home")), fs::path("/usr/bin/nimb"));
    EXPECT_EQ(facility.is_enabled().error(), "no home");
    EXPECT_EQ(facility.enable().error(), "no home");
    EXPECT_EQ(facility.disable().error(), "no home");
    // The other way round: the place is known but the program is not, so there is nothing to write
    // into Exec.
    webshell::XdgAutostart no_program(fs::path("/tmp/x.desktop"), std::unexpected(std::string("no program")));
    EXPECT_EQ(no_program.enable().error(), "no program");
}

}  // namespace
