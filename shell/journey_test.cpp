// A user's journeys on the real window under Xvfb: the real pointer (xdotool), keys by
// WebDriver, a pet service and an update feed on loopback, the demo's pack. Each journey
// saves screenshots of its states under the build's screenshots/ folder.
#include <gtest/gtest.h>

#include <fstream>

#include "demo/pack_dir.hpp"
#include "petpacks/testing/fake_pet_service.hpp"
#include "petpacks/testing/pack_fixture.hpp"
#include "shell/testing/journey.hpp"
#include "test_support/wait.hpp"
#include "webshell/updater/testing/feed_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using shell::testing::GatedServer;
using shell::testing::Journey;
using shell::testing::json;
using shell::testing::Rect;
using shell::testing::region_stats;
using shell::testing::sh;
using shell::testing::TempDir;

constexpr const char* CLAIM_CODE = "demo-cat2-2026";
constexpr const char* CLAIM_INPUT = "#claim-code";
constexpr const char* CLAIM_BUTTON = ".claim-button";
constexpr const char* PET = ".pet-figure";
constexpr const char* MENU = ".pet-menu";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The demo's pack behind a pet service: the claim from the service, the files from a gated server.
// Without speech, no speech bubble comes up at a random moment to move the pet in its window.
struct PetService {
    explicit PetService(bool speech = true) {
        if (!speech) {
            for (auto& [name, action] : pack.manifest["actions"].items()) {
                for (const char* key : {"speechFile", "speechTriggerProbability", "speechCooldownMs"})
                    action.erase(key);
            }
            std::erase_if(pack.files, [](const auto& file) { return file.path.ends_with(".jsonl"); });
        }
        pets.script(petpacks::testing::CLAIM_PATH,
                    {petpacks::testing::ScriptedAnswer(200, petpacks::testing::envelope_of(pack, files.url("")))});
        for (const auto& file : pack.files) files.serve(petpacks::testing::file_route(file.path), file.content);
    }
    std::string base_url() const { return pets.origin() + "/"; }

    petpacks::testing::Pack pack = demo::read_pack_dir(NIMB_JOURNEY_PACK);
    petpacks::testing::FakePetService pets;
    GatedServer files;
};

// The data and config folders of a user, kept across starts of the program.
struct UserFolders {
    TempDir home;
    fs::path data() const { return home.path() / "data"; }
    fs::path config() const { return home.path() / "config"; }
    fs::path app_data() const { return data() / "com.quorvel.nimb"; }
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"XDG_DATA_HOME", data().string()}, {"XDG_CONFIG_HOME", config().string()}};
    }
};

std::vector<std::pair<std::string, std::string>> with(std::vector<std::pair<std::string, std::string>> env,
                                                      const std::vector<std::pair<std::string, std::string>>& more) {
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// Types the code into the claim bubble and presses the button; the pet is there afterwards.
void claim(Journey& user) {
    ASSERT_TRUE(user.wait_for(CLAIM_INPUT));
    user.type_into(CLAIM_INPUT, CLAIM_CODE);
    ASSERT_TRUE(user.wait_until("return !document.querySelector('.claim-button').disabled"));
    user.click(CLAIM_BUTTON);
    ASSERT_TRUE(user.wait_for(".action-sprite")) << "no pet after the claim";
    ASSERT_TRUE(user.wait_until("return !document.querySelector('.claim-bubble')"));
}

// A right click on the pet opens its menu.
void open_menu(Journey& user) {
    user.click(PET, "", 3);
    ASSERT_TRUE(user.wait_for(MENU)) << "no menu after a right click " << user.seen();
}

// The sprite's strip as the page shows it: an installed file of the data folder.
std::string shown_strip(Journey& user) {
    return user.js("const e = document.querySelector('.action-sprite'); return e ? e.style.backgroundImage : ''");
}

TEST(Journey, ClaimByTypingTheCodeShowsProgressAndThePet) {
    PetService service;
    UserFolders folders;
    Journey user({}, with(folders.env(), {{"QUORVEL_API_BASE_URL", service.base_url()}}), "claim");
    ASSERT_TRUE(user.wait_for(CLAIM_INPUT));

    // The bubble's box on the screen is where the page put it: its light face inside, the
    // empty display just above it.
    const Rect bubble = user.screen_rect(".claim-bubble");
    const Rect face{bubble.x + 16, bubble.y + 16, bubble.width - 32, bubble.height - 32};
    const fs::path bubble_shot =
        user.screenshot_when("1-bubble", [&](const fs::path& shot) { return region_stats(shot, face).mean > 0.8; });
    const auto inside = region_stats(bubble_shot, face);
    const auto above = region_stats(bubble_shot, {bubble.x + 16, bubble.y - 24, bubble.width - 32, 12});
    EXPECT_GT(inside.mean, 0.8) << "the bubble is not drawn at its box";
    EXPECT_LT(above.deviation, 0.01) << "something is drawn above the bubble";
    EXPECT_LT(above.mean, inside.mean - 0.2);

    // The last strip waits at the gate, so the progress stays up to be seen.
    const std::string last = service.pack.files.back().path;
    service.files.hold(petpacks::testing::file_route(last));
    user.type_into(CLAIM_INPUT, CLAIM_CODE);
    EXPECT_EQ(user.js("return document.querySelector('#claim-code').value"), "DEM0-CAT2-2026");
    ASSERT_TRUE(user.wait_until("return !document.querySelector('.claim-button').disabled"));
    user.click(CLAIM_BUTTON);
    ASSERT_TRUE(service.files.wait_held());
    ASSERT_TRUE(user.wait_for(".build-progress"));
    ASSERT_TRUE(user.wait_for(".claim-message[role=status]", "正在下载桌宠资源"));
    const Rect button = user.screen_rect(CLAIM_BUTTON);
    user.screenshot_when("2-progress", [&](const fs::path& shot) { return region_stats(shot, button).mean > 0.3; });
    service.files.release();

    ASSERT_TRUE(user.wait_for(".action-sprite"));
    ASSERT_TRUE(user.wait_until("return !document.querySelector('.claim-bubble')"));
    const std::string strip = shown_strip(user);
    EXPECT_NE(strip.find("_strip_md5_"), std::string::npos) << strip;
    // The strip on the page is the installed file.
    const json record = user.program().invoke("load_desktop_state");
    ASSERT_TRUE(record.contains("ok")) << record.dump();
    EXPECT_EQ(record["ok"]["pet"]["petKey"], service.pack.pet_key);
    bool installed = false;
    for (const auto& entry : fs::recursive_directory_iterator(folders.app_data())) {
        const std::string name = entry.path().filename().string();
        installed =
            installed || (name.find("_strip_md5_") != std::string::npos && strip.find(name) != std::string::npos);
    }
    EXPECT_TRUE(installed) << strip;

    // The pet's window is not empty: the cat's picture, not the bare display.
    ASSERT_TRUE(
        user.wait_until("const e = document.querySelector('.action-sprite');"
                        " return !!e && e.getBoundingClientRect().width > 0"));
    // The window takes its pet size a moment after the page asked: the box is read with every picture.
    Rect sprite;
    const fs::path pet_shot = user.screenshot_when("3-pet", [&](const fs::path& shot) {
        sprite = user.screen_rect(".action-sprite");
        return region_stats(shot, sprite).saturation > 0.2;
    });
    // The cat's fur, not the grey display, where the page draws the sprite.
    const auto drawn = region_stats(pet_shot, sprite);
    EXPECT_GT(drawn.saturation, 0.2) << "the pet's window shows no pet at " << sprite.x << "," << sprite.y << " "
                                     << sprite.width << "x" << sprite.height;
    EXPECT_GT(drawn.deviation, 0.1);
}

class PetJourney : public ::testing::Test {
protected:
    void start(const std::string& name, std::vector<std::pair<std::string, std::string>> more = {},
               std::vector<std::string> args = {}) {
        user = std::make_unique<Journey>(
            args, with(with(folders.env(), {{"QUORVEL_API_BASE_URL", service.base_url()}}), more), name);
        claim(*user);
    }
    Rect window() {
        const auto g = user->program().geometry();
        return {g.x, g.y, g.width, g.height};
    }

    PetService service{false};
    UserFolders folders;
    std::unique_ptr<Journey> user;
};

TEST_F(PetJourney, PokePetLongPressAndCarryWithThePointer) {
    start("gestures");
    if (HasFatalFailure()) return;
    user->forget_seen();
    user->click(PET);
    EXPECT_TRUE(user->wait_seen("被戳一下")) << "poke " << user->seen();

    user->forget_seen();
    user->point_at(PET);
    sh("xdotool click --repeat 2 --delay 60 1");
    EXPECT_TRUE(user->wait_seen("被触碰")) << "pet (double click) " << user->seen();

    user->point_at(PET);
    sh("xdotool mousedown 1");
    EXPECT_TRUE(user->wait_seen("摸头")) << "long press";
    user->screenshot_of("1-long-press", PET, "", false);
    sh("xdotool mouseup 1");

    // Carry: press, move past the lift distance, then the window follows the pointer.
    const Rect before = window();
    user->point_at(PET);
    const Rect pet = user->screen_rect(PET);
    sh("xdotool mousedown 1 mousemove_relative -- -20 0");
    ASSERT_TRUE(user->wait_for(".pet-figure.is-lifted")) << "lift";
    ASSERT_TRUE(user->wait_seen("拎起"));
    const int to_x = pet.cx() - 600, to_y = pet.cy() - 400;
    // The shell starts the drag a frame after the lift: the pointer goes on moving, as a
    // hand does, until the window follows it.
    bool followed = false;
    for (int step = 0; !followed && step < 1000; ++step) {
        sh("xdotool mousemove " + std::to_string(to_x + step % 2) + " " + std::to_string(to_y));
        followed = window().x < before.x - 500 && window().y < before.y - 300;
    }
    ASSERT_TRUE(followed) << "the window did not follow the pointer";
    sh("xdotool mousemove " + std::to_string(to_x) + " " + std::to_string(to_y));
    // The pet stays under the pointer, give or take the lift's first steps.
    const Rect carried = user->screen_rect(PET);
    user->screenshot_of("2-carried", PET, "", false);
    sh("xdotool mouseup 1");
    EXPECT_TRUE(user->wait_until("return !document.querySelector('.pet-figure.is-lifted')")) << "put down";
    EXPECT_NEAR(carried.cx(), to_x, 40);
    EXPECT_NEAR(carried.cy(), to_y, 60);
    EXPECT_LT(window().x, before.x - 500) << "the window did not stay where it was put";
}

TEST_F(PetJourney, MenuOnARightClickPlaysAnActionAndSwitchesStartAtLogin) {
    start("menu");
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(open_menu(*user));
    user->screenshot_of("1-menu", MENU);
    user->click(".action-menu-trigger");
    ASSERT_TRUE(user->wait_for(".action-list button", "开心"));
    user->screenshot_of("2-actions", ".action-list");
    user->forget_seen();
    user->click(".action-list button", "开心");
    EXPECT_TRUE(user->wait_seen("开心"));

    const fs::path entry = folders.config() / "autostart" / "ZorblinNimb.desktop";
    ASSERT_FALSE(fs::exists(entry));
    ASSERT_NO_FATAL_FAILURE(open_menu(*user));
    ASSERT_TRUE(user->wait_for(".autostart-toggle:not([disabled])"));
    user->click(".autostart-toggle");
    ASSERT_TRUE(user->wait_until(
        "return document.querySelector('.autostart-toggle')?.getAttribute('aria-checked') === 'true'"));
    user->screenshot_of("3-start-at-login-on", ".autostart-toggle");
    ASSERT_TRUE(fs::exists(entry));
    const std::string text = read_file(entry);
    EXPECT_NE(text.find("[Desktop Entry]"), std::string::npos) << text;
    EXPECT_NE(text.find("Exec="), std::string::npos) << text;

    ASSERT_TRUE(user->wait_for(".autostart-toggle:not([disabled])"));
    user->click(".autostart-toggle");
    ASSERT_TRUE(user->wait_until(
        "return document.querySelector('.autostart-toggle')?.getAttribute('aria-checked') === 'false'"));
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(PetJourney, ToDoWithAReminderThenCloseAndStartAgain) {
    start("todo");
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(open_menu(*user));
    user->click(".pet-menu .menu-quick-actions [aria-label^='离线待办']");
    ASSERT_TRUE(user->wait_for(".todo-panel"));
    user->type_into(".todo-form input[type=text]", "给猫咪买罐头");
    // Due in an hour with the reminder an hour ahead: it falls due at once.
    user->click(".todo-form-tools button", "设置完成时间");
    ASSERT_TRUE(user->wait_for(".todo-reminder-settings select"));
    user->driver_click(".todo-reminder-settings select option[value='60']");
    ASSERT_TRUE(user->wait_until("return document.querySelector('.todo-reminder-settings select').value === '60'"));
    user->screenshot_of("1-panel", ".todo-panel");
    user->click("[aria-label='添加待办']");

    ASSERT_TRUE(user->wait_for(".todo-reminder", "给猫咪买罐头")) << "no reminder card";
    user->screenshot_of("2-reminder", ".todo-reminder");
    const json saved = json::parse(read_file(folders.app_data() / "todos.json"));
    ASSERT_EQ(saved.size(), 1u) << saved.dump();
    EXPECT_EQ(saved[0]["title"], "给猫咪买罐头");
    EXPECT_TRUE(saved[0]["remindedAt"].is_number()) << "not marked reminded on disk: " << saved.dump();
    user->click(".todo-reminder .bubble-close");
    ASSERT_TRUE(user->wait_until("return !document.querySelector('.todo-reminder')"));

    // Closed from the menu: exit 0.
    ASSERT_NO_FATAL_FAILURE(open_menu(*user));
    user->click(".pet-menu [aria-label='退出应用']");
    EXPECT_EQ(user->program().wait_exit_code(), 0);
    user.reset();

    // Started again: the pet without a claim, the to-do in the panel.
    Journey again({}, with(folders.env(), {{"QUORVEL_API_BASE_URL", service.base_url()}}), "todo");
    ASSERT_TRUE(again.wait_for(".action-sprite"));
    EXPECT_EQ(again.js("return !!document.querySelector('.claim-bubble')"), false);
    ASSERT_NO_FATAL_FAILURE(open_menu(again));
    again.click(".pet-menu .menu-quick-actions [aria-label^='离线待办']");
    ASSERT_TRUE(again.wait_for(".todo-list", "给猫咪买罐头"));
    again.screenshot_of("3-started-again", ".todo-panel");
}

TEST_F(PetJourney, UpdateOfferedInstalledWithProgressAndTheInstallerRuns) {
    // A signed feed on loopback offering a newer version, its installer held at the gate.
    GatedServer feed(test_support::Scheme::Https);
    webshell::updater::testing::MinisignKey key;
    const fs::path record = folders.home.path() / "installer-ran.txt";
    const std::string installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n";
    const std::vector<std::uint8_t> bytes(installer.begin(), installer.end());
    feed.serve("/quorvel/nimb/installer.sh", installer);
    feed.serve(
        "/quorvel/nimb/latest-win.json",
        json{{"version", "9.1.0"},
             {"notes", "更聪明的小猫"},
             {"pub_date", "2026-12-01T08:00:00Z"},
             {"platforms",
              {{"linux-x86_64", {{"url", feed.url("/quorvel/nimb/installer.sh")}, {"signature", key.sign(bytes)}}}}}}
            .dump(),
        "application/json");
    const fs::path ca = folders.home.path() / "feed-ca.pem";
    std::ofstream(ca) << feed.ca_pem();
    start("update",
          {{"NIMB_UPDATER_ENDPOINT", feed.url("/quorvel/nimb/latest-win.json")},
           {"NIMB_UPDATER_PUBKEY", key.pubkey_base64()},
           {"NIMB_UPDATER_CA_FILE", ca.string()}},
          {"--journey", "two words"});
    if (HasFatalFailure()) return;

    // The timed check some seconds after start offers it.
    ASSERT_TRUE(user->wait_for(".update-bubble", "9.1.0")) << "no update offered";
    user->screenshot_of("1-offered", ".update-bubble");

    feed.hold("/quorvel/nimb/installer.sh");
    user->click(".update-bubble .update-primary");
    ASSERT_TRUE(feed.wait_held());
    ASSERT_TRUE(user->wait_for(".update-download"));
    user->screenshot_of("2-downloading", ".update-download");
    feed.release();

    EXPECT_EQ(user->program().wait_exit_code(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(test_support::wait_until([&] { return fs::exists(record); }, shell::testing::JOURNEY_TIMEOUT));
    EXPECT_EQ(read_file(record), "--journey\ntwo words\n");
}

}  // namespace
