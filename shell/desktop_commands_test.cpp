#include "shell/desktop_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "store/store.hpp"
#include "store/testing/temp_dir.hpp"
#include "webshell/autostart_xdg.hpp"
#include "webshell/testing/fake_app.hpp"
#include "webshell/testing/file_faults.hpp"

namespace {

namespace fs = std::filesystem;
using store::testing::read_file;
using store::testing::write_file;

TEST(LoadDesktopState, NothingClaimedWithoutARecord) {
    store::testing::TempDir tmp;
    webshell::testing::FakeApp app;
    app.data_dir = tmp.path() / "missing";
    const auto state = shell::load_desktop_state(app);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(records::to_json(*state), R"({"pet":null,"claimedAt":null})");
}

// What happens to the backup's name as the repair renames it: nothing, or the folder is
// moved elsewhere and a link to it laid in its place (after the repair judged the folder).
enum class AtTheRename { Nothing, GivenToALink };

// A publish without the swap, killed between its two renames, left the claimed pack
// in its backup: the load puts it back and answers the record as stored, and when the
// rename back fails, or what the rename would move is no longer the folder the repair
// judged, the backup keeps the pack and the answer is the same.
TEST(LoadDesktopState, PutsBackTheRecordedPackThatACutShortPublishLeftInItsBackup) {
    struct Case {
        const char* name;
        std::vector<webshell::testing::FaultRule> faults;
        AtTheRename at_the_rename;
        bool restored;
    };
    const Case cases[] = {
        {"the backup is renamed back", {}, AtTheRename::Nothing, true},
        {"the rename back fails",
         {webshell::testing::rename_fails(".v1.previous-*", "v1")},
         AtTheRename::Nothing,
         false},
        {"the backup is given to a link before it is renamed", {}, AtTheRename::GivenToALink, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store::testing::TempDir tmp;
        webshell::testing::FakeApp app;
        app.data_dir = tmp.path();
        const fs::path pet_dir = tmp.path() / "pets" / "cat-01";
        const fs::path backup = pet_dir / ".v1.previous-1765843200000000000";
        const fs::path moved_away = tmp.path() / "moved-away";
        records::DesktopState state;
        state.claimed_at = 1765843200;
        records::LocalPet& pet = state.pet.emplace();
        pet.pet_key = "cat-01";
        pet.manifest_path = (pet_dir / "v1" / "manifest.json").string();
        pet.actions["idle"].sprite_path = (pet_dir / "v1" / "idle.png").string();
        ASSERT_TRUE(store::write_desktop_state(app, state).has_value());
        write_file(backup / "manifest.json", "{}");
        write_file(backup / "idle.png", "strip");

        bool swapped = false;
        if (c.at_the_rename == AtTheRename::GivenToALink) {
            webshell::testing::set_file_call_observer(
                [&](webshell::testing::FileCall call, std::string_view from, std::string_view to) {
                    if (swapped || call != webshell::testing::FileCall::Rename || from != backup.string()) return;
                    swapped = true;
                    ASSERT_EQ(to, (pet_dir / "v1").string());
                    ASSERT_EQ(webshell::testing::rename_unobserved(backup.string(), moved_away.string()), 0);
                    fs::create_directory_symlink(moved_away, backup);
                });
        }
        const auto load = [&] { return shell::load_desktop_state(app); };
        const auto loaded =
            c.faults.empty() ? load() : webshell::testing::with_fault(webshell::testing::failing(c.faults), load);
        webshell::testing::set_file_call_observer({});
        EXPECT_EQ(swapped, c.at_the_rename == AtTheRename::GivenToALink);

        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(records::to_json(*loaded), records::to_json(state));
        EXPECT_EQ(read_file(c.restored ? pet_dir / "v1" / "idle.png" : backup / "idle.png"), "strip");
        EXPECT_EQ(fs::exists(fs::symlink_status(pet_dir / "v1")), c.restored);
        EXPECT_EQ(fs::exists(backup), !c.restored);
    }
}

TEST(Autostart, ReadsAndSwitchesThroughTheFacility) {
    webshell::testing::FakeApp app;
    app.autostart_facility.enabled = true;
    EXPECT_EQ(shell::get_autostart_enabled(app).value(), true);
    EXPECT_EQ(shell::set_autostart_enabled(app, false).value(), false);
    EXPECT_FALSE(app.autostart_facility.enabled);
    EXPECT_EQ(shell::set_autostart_enabled(app, true).value(), true);
    EXPECT_TRUE(app.autostart_facility.enabled);
}

TEST(Autostart, EachFailureHasItsTextAndAFailedSwitchSkipsTheReadBack) {
    struct Case {
        const char* name;
        std::optional<std::string> read_error, enable_error, disable_error;
        bool enabled;
        std::string expected;
    };
    const Case cases[] = {
        {"read back", "read failed", std::nullopt, std::nullopt, true, "无法确认开机启动状态：read failed"},
        {"switch on", "read failed", "write failed", std::nullopt, true, "无法开启开机启动：write failed"},
        {"switch off", "read failed", std::nullopt, "not found", false, "无法关闭开机启动：not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        webshell::testing::FakeApp app;
        app.autostart_facility.read_error = c.read_error;
        app.autostart_facility.enable_error = c.enable_error;
        app.autostart_facility.disable_error = c.disable_error;
        EXPECT_EQ(shell::set_autostart_enabled(app, c.enabled).error(), c.expected);
    }
    webshell::testing::FakeApp app;
    app.autostart_facility.read_error = "no entry list";
    EXPECT_EQ(shell::get_autostart_enabled(app).error(), "无法读取开机启动状态：no entry list");
}

// The commands over the real start-at-login entry answer the state read back from it.
TEST(Autostart, TheCommandsAnswerTheStateReadBackFromTheXdgEntry) {
    store::testing::TempDir tmp;
    const fs::path entry = tmp.path() / "autostart" / "ZorblinNimb.desktop";
    webshell::XdgAutostart facility(entry, fs::path("/usr/bin/nimb"));
    struct App : webshell::testing::FakeApp {
        webshell::Autostart* real = nullptr;
        webshell::Autostart& autostart() override { return *real; }
    } app;
    app.real = &facility;
    // Switched off by the user: switching on again writes the approval anew.
    write_file(entry, "[Desktop Entry]\nExec=old\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_EQ(shell::get_autostart_enabled(app).value(), false);
    EXPECT_EQ(shell::set_autostart_enabled(app, true).value(), true);
    EXPECT_EQ(shell::set_autostart_enabled(app, false).value(), false);
    // Nothing to delete: the facility's not-found error, and no read-back.
    EXPECT_EQ(shell::set_autostart_enabled(app, false).error(),
              "无法关闭开机启动：" + entry.string() + ": No such file or directory");
}

// Waits for a condition that a child process brings about; the bound only keeps a
// broken build from hanging, it is not a speed check.
template <class Condition>
bool eventually(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(OpenHomepage, StartsTheOpenerWithTheHomePageAndReapsIt) {
    store::testing::TempDir tmp;
    const fs::path opener = tmp.path() / "opener";
    const fs::path record = tmp.path() / "record";
    write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$$\" \"$#\" \"$1\" > '" + record.string() + ".part'\nmv '" +
                           record.string() + ".part' '" + record.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);

    ASSERT_TRUE(shell::open_homepage(opener.string()).has_value());
    ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
    std::istringstream lines(read_file(record));
    std::string pid, count, url;
    std::getline(lines, pid);
    std::getline(lines, count);
    std::getline(lines, url);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(url, NIMB_HOMEPAGE_URL);
    EXPECT_TRUE(url.starts_with("https://"));
    // Reaped: the process entry goes away instead of staying behind as a zombie.
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + pid); })) << "pid " << pid << " was not reaped";
}

TEST(OpenHomepage, AnOpenerThatCannotStartIsReported) {
    EXPECT_EQ(shell::open_homepage("/nonexistent/opener").error(), "无法打开主页：No such file or directory");
}

TEST(RestartApp, AsksTheLoopToEndWithTheRestartCode) {
    webshell::testing::FakeApp app;
    shell::restart_app(app);
    EXPECT_TRUE(app.restart_flag);
    EXPECT_EQ(app.exit_requests, std::vector<int>{2147483647});
    EXPECT_EQ(app.cleanups, 0);
}

TEST(RestartApp, RestartsAtOnceWhenTheLoopRefuses) {
    webshell::testing::FakeApp app;
    app.exit_request_error = "event loop gone";
    EXPECT_THROW(shell::restart_app(app), webshell::testing::FakeApp::RestartNow);
    EXPECT_TRUE(app.restart_flag);
    EXPECT_EQ(app.cleanups, 1);
}

}  // namespace
