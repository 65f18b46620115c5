// The real program in a real window under Xvfb: start-up, the page, the shell's
// protocols and access rules, the window commands against X, and the ways out.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "petpacks/testing/fake_pet_service.hpp"
#include "petpacks/testing/pack_fixture.hpp"
#include "records/records.hpp"
#include "shell/testing/display.hpp"
#include "shell/testing/program.hpp"
#include "test_support/wait.hpp"

// Last: Xlib's macros (None, Bool) must not meet the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace {

using shell::testing::Geometry;
using shell::testing::json;
using shell::testing::Program;
using shell::testing::sh;
using shell::testing::web_process_below;

constexpr int SCREEN_WIDTH = 1920;
constexpr int SCREEN_HEIGHT = 1080;
constexpr int MARGIN = 24;  // at scale 1

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        program = std::make_unique<Program>();
        program->wait_for_page();
    }
    std::unique_ptr<Program> program;
};

TEST_F(ProgramTest, WindowHasThePetWindowProperties) {
    const std::string props = sh("xprop -id " + program->window_id());
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"}) {
        EXPECT_NE(props.find(state), std::string::npos) << state << "\n" << props;
    }
    // Motif hints with the decorations flag set and no decorations.
    EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"ZorblinNimb\""), std::string::npos) << props;
    EXPECT_NE(props.find("32 x 32"), std::string::npos) << "window icon\n" << props;
}

TEST_F(ProgramTest, PageLoadsFromTheEmbeddedOriginAndReachesTheNativeSide) {
    EXPECT_EQ(program->execute("return location.href"), "nimb://localhost/index.html");
    EXPECT_EQ(program->execute("return document.getElementById('root').childElementCount > 0"), true);
    EXPECT_EQ(program->invoke("shell|app_version"), json({{"ok", "0.1.7"}}));
    EXPECT_EQ(program->invoke("set_window_passthrough", {{"passthrough", false}}), json({{"ok", nullptr}}));
}

TEST_F(ProgramTest, PolicyBlocksInlineScriptsButNotThePagesOwn) {
    const json ran = program->execute(R"(
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true';
        document.head.appendChild(s);
        return [window.__inlineRan === true, document.querySelectorAll('script[src^="/assets/index-"]').length];
    )");
    EXPECT_EQ(ran, json({false, 1}));
}

TEST_F(ProgramTest, ShellRefusesWhatThePageMayNotAsk) {
    struct Row {
        const char* command;
        const char* error;
    };
    const Row rows[] = {
        {"shell|autostart_enable", "command `shell|autostart_enable` is not allowed by the access list"},
        {"shell|updater_check", "command `shell|updater_check` is not allowed by the access list"},
        {"load_todoz", "command `load_todoz` not found"},
        {"Load_todos", "command `Load_todos` not found"},
        {" load_todos", "command ` load_todos` not found"},
        {"set_window_mode", "command `set_window_mode` is missing the argument `mode`"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(program->invoke(row.command), json({{"error", row.error}}));
    }
    const json wrong_key = program->execute(R"(
        return window.__NIMB_BRIDGE__.testing.viaRelay(JSON.stringify({key: 'guess', cmd: 'load_todos', args: {}}))
            .then(() => 'answered', e => String(e));
    )");
    EXPECT_EQ(wrong_key, "invalid invoke key");
}

TEST_F(ProgramTest, AssetProtocolServesOnlyTheDataDirectory) {
    const auto pets = program->data_dir() / "pets" / "cat";
    std::filesystem::create_directories(pets);
    sh("convert -size 7x5 xc:red PNG32:'" + (pets / "strip one.png").string() + "'");
    const auto outside = program->data_dir().parent_path() / "outside.png";
    sh("convert -size 7x5 xc:red PNG32:'" + outside.string() + "'");
    std::filesystem::create_symlink(outside, pets / "link.png");
    // The claimed pack's version folder lives on another disk, linked back, and shows
    // there only what its record names; another folder link under pets leads to a
    // second disk, which it must not open to the page.
    const auto other_disk = program->data_dir().parent_path() / "other-disk";
    std::filesystem::create_directories(other_disk / "owl-v1");
    std::filesystem::create_directories(other_disk / "photos");
    sh("convert -size 7x5 xc:red PNG32:'" + (other_disk / "owl-v1" / "idle.png").string() + "'");
    sh("convert -size 7x5 xc:red PNG32:'" + (other_disk / "owl-v1" / "photo.png").string() + "'");
    sh("convert -size 7x5 xc:red PNG32:'" + (other_disk / "photos" / "red.png").string() + "'");
    const auto owl = program->data_dir() / "pets" / "owl" / "v1";
    std::filesystem::create_directories(owl.parent_path());
    std::filesystem::create_directory_symlink(other_disk / "owl-v1", owl);
    std::filesystem::create_directory_symlink(other_disk, program->data_dir() / "pets" / "x");
    records::DesktopState claimed;
    claimed.pet = records::LocalPet{};
    claimed.pet->pet_key = "owl";
    claimed.pet->manifest_path = (owl / "manifest.json").string();
    claimed.pet->actions["idle"].sprite_path = (owl / "idle.png").string();
    claimed.claimed_at = 1;
    std::ofstream(program->data_dir() / "desktop-state.json") << records::to_json_pretty(claimed);

    // The page's policy lets images, not fetches, reach the local-file protocol.
    const json paths = {
        (pets / "strip one.png").string(), outside.string(),
        (pets / "link.png").string(),      pets.string() + "/../../../outside.png",
        (pets / "missing.png").string(),   (owl / "idle.png").string(),
        (owl / "photo.png").string(),      (program->data_dir() / "pets" / "x" / "photos" / "red.png").string()};
    const json answers = program->execute("const P = " + paths.dump() + R"(;
        const load = p => new Promise(done => {
            const img = new Image();
            img.onload = () => done(img.naturalWidth);
            img.onerror = () => done('refused');
            img.src = window.__NIMB_BRIDGE__.convertFileSrc(p, 'asset');
        });
        return Promise.all(P.map(load));
    )");
    EXPECT_EQ(answers, json::parse(R"([7,"refused","refused","refused","refused",7,"refused","refused"])"));
}

TEST_F(ProgramTest, SetupHookAndModeChangesPlaceTheWindowAroundTheAnchor) {
    // Whatever mode the page chose first, the bottom-centre stays where the setup hook
    // put the bottom-right corner of the 280 × 350 window.
    const int anchor_x = SCREEN_WIDTH - MARGIN - 280 / 2;
    const int bottom = SCREEN_HEIGHT - MARGIN;
    Geometry g = program->wait_geometry([&](const Geometry& g) { return g.y + g.height == bottom; });
    EXPECT_EQ(g.x + g.width / 2, anchor_x);
    EXPECT_EQ(g.y + g.height, bottom);

    ASSERT_EQ(program->invoke("set_window_mode", {{"mode", "todo"}, {"scale", 1}}), json({{"ok", nullptr}}));
    g = program->wait_geometry([](const Geometry& g) { return g.width == 340 && g.height == 540; });
    // Pushed in from the right edge by the margin, bottom on the anchor.
    EXPECT_EQ(g.x, SCREEN_WIDTH - MARGIN - 340);
    EXPECT_EQ(g.y, bottom - 540);
    EXPECT_EQ(g.width, 340);
    EXPECT_EQ(g.height, 540);

    ASSERT_EQ(program->invoke("set_window_mode", {{"mode", "pet"}, {"scale", 1}}), json({{"ok", nullptr}}));
    g = program->wait_geometry([](const Geometry& g) { return g.width == 210 && g.height == 230; });
    EXPECT_EQ(g.x + g.width / 2, anchor_x);
    EXPECT_EQ(g.y + g.height, bottom);
}

TEST_F(ProgramTest, CursorButtonAndClickThroughFollowTheRealPointer) {
    ASSERT_EQ(program->invoke("set_window_mode", {{"mode", "claim"}, {"scale", 1}}), json({{"ok", nullptr}}));
    const Geometry g = program->wait_geometry([](const Geometry& g) { return g.width == 280; });
    // Each press the page sees, by where it was: the presses made while the window lets
    // them through are at another spot, so one that got through anyway shows in the list.
    program->execute(
        "window.__presses = []; document.addEventListener('mousedown', e => window.__presses.push(e.clientX), true);");
    const int cx = g.x + 100, cy = g.y + 120;
    const auto at = [&](int dx) { return std::to_string(cx + dx) + " " + std::to_string(cy); };
    sh("xdotool mousemove " + at(0));
    EXPECT_EQ(program->invoke("get_window_cursor_position"), json({{"ok", {{"x", 100.0}, {"y", 120.0}}}}));

    // Input reaches the page's process a while after X delivered it; X keeps the order,
    // so once the last press is in, every earlier one is too. Only a hang takes 20 s.
    auto presses_once = [&](int last_x) {
        json seen;
        for (int i = 0; i < 400; ++i) {
            seen = program->execute("return window.__presses");
            if (seen.is_array() && !seen.empty() && seen.back() == last_x) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return seen;
    };
    ASSERT_EQ(program->invoke("set_window_passthrough", {{"passthrough", false}}), json({{"ok", nullptr}}));
    sh("xdotool click 1");
    EXPECT_EQ(presses_once(100), json({100}));

    // A click-through window must not see these; the button still counts, as the press
    // went to whatever lies below the window.
    ASSERT_EQ(program->invoke("set_window_passthrough", {{"passthrough", true}}), json({{"ok", nullptr}}));
    sh("xdotool mousemove " + at(2) + " click 1");
    sh("xdotool mousedown 1");
    EXPECT_EQ(program->invoke("is_primary_mouse_button_down"), json({{"ok", true}}));
    sh("xdotool mouseup 1");
    EXPECT_EQ(program->invoke("is_primary_mouse_button_down"), json({{"ok", false}}));

    ASSERT_EQ(program->invoke("set_window_passthrough", {{"passthrough", false}}), json({{"ok", nullptr}}));
    // X sends the window its crossing events only once the pointer moves again.
    sh("xdotool mousemove " + at(1));
    sh("xdotool click 1");
    EXPECT_EQ(presses_once(101), json({100, 101}));
}

// Moves the window from outside and returns once the program's own answers know it: X
// reports what happened before the move (the root window's changes too) before the move.
void move_from_outside(Program& program, int x, int y, int scale = 1) {
    sh("xdotool windowmove " + program.window_id() + " " + std::to_string(x) + " " + std::to_string(y));
    ASSERT_EQ(program.wait_geometry([&](const Geometry& g) { return g.x == x; }).x, x);
    // The pointer at a known spot: the program's cursor answer shows when it knows the place.
    sh("xdotool mousemove " + std::to_string(x + 10 * scale) + " " + std::to_string(y + 4 * scale));
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            return program.execute(
                       "return window.__NIMB_BRIDGE__.testing.viaProgram('get_window_cursor_position', {})") ==
                   json({{"x", 10.0}, {"y", 4.0}});
        },
        std::chrono::seconds(20)));
}

// The window's place is kept from what X reports, not asked of X at every step: each
// step must still start from where the window really is, after moves of its own that X
// has not reported yet and after a move by someone else.
TEST(ProgramWalk, EachStepStartsFromWhereTheWindowReallyIs) {
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        Program program({}, {{"GDK_SCALE", std::to_string(scale)}});
        program.wait_for_page();
        ASSERT_EQ(program.invoke("set_window_mode", {{"mode", "pet"}, {"scale", 1}}), json({{"ok", nullptr}}));
        Geometry g = program.wait_geometry([&](const Geometry& g) { return g.width == 210 * scale; });
        ASSERT_EQ(g.width, 210 * scale);

        // Sent in one turn of the page, so the program takes them one after another before
        // X has reported the first move back.
        const json deltas = {-7, -7, -7, 5, -3, -7, 2, -7};
        const json answers =
            program.execute("return Promise.all(" + deltas.dump() +
                            ".map(d => window.__NIMB_BRIDGE__.invoke('move_pet_window', {deltaX: d})))");
        ASSERT_TRUE(answers.is_array()) << answers;
        ASSERT_EQ(answers.size(), deltas.size()) << answers;
        int x = g.x;
        for (std::size_t i = 0; i < deltas.size(); ++i) {
            x += deltas[i].get<int>() * scale;
            EXPECT_EQ(answers[i], json({{"hitBoundary", false}, {"x", x}})) << "step " << i;
        }
        EXPECT_EQ(program.wait_geometry([&](const Geometry& g) { return g.x == x; }).x, x);

        // Moved by someone else, near the left edge of the work area (12 logical pixels from it
        // at most, when walking): once X has told the program, steps go on from there.
        const struct {
            int outside_x;  // physical
            int delta_x;    // logical
            json answer;
        } rows[] = {
            {40 * scale, -5, {{"hitBoundary", false}, {"x", 35 * scale}}},
            {14 * scale, -1, {{"hitBoundary", false}, {"x", 13 * scale}}},
            {14 * scale, -5, {{"hitBoundary", true}, {"x", 12 * scale}}},
            {12 * scale, -5, {{"hitBoundary", true}, {"x", 12 * scale}}},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE("moved to " + std::to_string(row.outside_x) + ", then " + std::to_string(row.delta_x));
            move_from_outside(program, row.outside_x, g.y, scale);
            EXPECT_EQ(program.invoke("move_pet_window", {{"deltaX", row.delta_x}}), json({{"ok", row.answer}}));
            const int left = row.answer["x"].get<int>();
            EXPECT_EQ(program.wait_geometry([&](const Geometry& g) { return g.x == left; }).x, left);
        }
    }
}

// A window manager's work area on the root window, as EWMH has it, from the test's own
// connection: a check window that names itself, the work area and the desktop. Gone again
// at the end, so the display is as it was for the next test.
class FakeWorkArea {
public:
    FakeWorkArea() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display) throw std::runtime_error("no display");
        m_root = DefaultRootWindow(m_display);
        m_check = XCreateSimpleWindow(m_display, m_root, 0, 0, 1, 1, 0, 0, 0);
    }
    ~FakeWorkArea() {
        for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_WORKAREA", "_NET_CURRENT_DESKTOP"})
            XDeleteProperty(m_display, m_root, atom(name));
        XDestroyWindow(m_display, m_check);
        XCloseDisplay(m_display);
    }
    FakeWorkArea(const FakeWorkArea&) = delete;
    FakeWorkArea& operator=(const FakeWorkArea&) = delete;

    // The work area of the first desktop; returns once the server has it.
    void set(long left, long width) {
        set_cardinals(m_root, "_NET_WORKAREA", {left, 0, width, SCREEN_HEIGHT});
        set_cardinals(m_root, "_NET_CURRENT_DESKTOP", {0});
        XSync(m_display, False);
    }
    // A window manager appears that says it keeps the work area.
    void announce() {
        const long supported = static_cast<long>(atom("_NET_WORKAREA"));
        XChangeProperty(m_display, m_root, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&supported), 1);
        const long check = static_cast<long>(m_check);
        XChangeProperty(m_display, m_check, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check), 1);
        XChangeProperty(m_display, m_root, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check), 1);
        XSync(m_display, False);
    }

private:
    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }
    void set_cardinals(::Window window, const char* name, std::vector<long> values) {
        XChangeProperty(m_display, window, atom(name), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
    }

    Display* m_display;
    ::Window m_root = 0, m_check = 0;
};

// The work area is kept between steps; a window manager that comes to keep it, and a work
// area that changes, are read again before the next step.
TEST_F(ProgramTest, WalkStepsStopAtTheWorkAreaAsItIsNow) {
    ASSERT_EQ(program->invoke("set_window_mode", {{"mode", "pet"}, {"scale", 1}}), json({{"ok", nullptr}}));
    const Geometry g = program->wait_geometry([](const Geometry& g) { return g.width == 210; });
    ASSERT_EQ(program->invoke("move_pet_window", {{"deltaX", -20}}),
              json({{"ok", {{"hitBoundary", false}, {"x", g.x - 20}}}}));

    FakeWorkArea area;
    const struct {
        const char* what;
        long left;      // of the work area, set anew unless negative
        bool announce;  // a window manager now says it keeps it
        int from;       // where the window is put
        json answer;    // of a step of -20 from there; the walk keeps 12 from the work area's edge
    } rows[] = {
        {"a panel on the left, no window manager to say so", 300, false, 330, {{"hitBoundary", false}, {"x", 310}}},
        {"a window manager that says so", -1, true, 330, {{"hitBoundary", true}, {"x", 312}}},
        {"the panel gone", 0, false, 330, {{"hitBoundary", false}, {"x", 310}}},
        {"the panel back, wider", 400, false, 430, {{"hitBoundary", true}, {"x", 412}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.left >= 0) area.set(row.left, SCREEN_WIDTH - row.left);
        if (row.announce) area.announce();
        move_from_outside(*program, row.from, g.y);
        EXPECT_EQ(program->invoke("move_pet_window", {{"deltaX", -20}}), json({{"ok", row.answer}}));
    }
}

TEST_F(ProgramTest, ClosingTheWindowExitsWithZero) {
    program->invoke("shell|window_close");
    EXPECT_EQ(program->wait_exit_code(), 0);
}

// A claim from the page against a pet service on loopback: progress on the page's
// channel, the pack on disk, the pet recorded, and its sprite served to the page.
TEST(ProgramClaim, InstallsThePackAndThePageCanShowIt) {
    petpacks::testing::FakePetService service;
    const auto pack = petpacks::testing::make_pack({.file_count = 4});
    petpacks::testing::serve_pack(service, pack);
    Program program({}, {{"QUORVEL_API_BASE_URL", service.origin() + "/"}});
    program.wait_for_page();

    const json claimed = program.execute(R"(
        const bridge = window.__NIMB_BRIDGE__;
        const channel = new bridge.Channel();
        const messages = [];
        channel.onmessage = (m) => messages.push(m);
        return bridge.invoke('claim_pet', {claimCode: 'abcd-efgh-jkmn', onEvent: channel})
            .then(state => ({state, messages}), error => ({error: String(error), messages}));
    )");
    ASSERT_TRUE(claimed.contains("state")) << claimed.dump();
    const json& pet = claimed["state"]["pet"];
    EXPECT_EQ(pet["petKey"], pack.pet_key);
    EXPECT_TRUE(claimed["state"]["claimedAt"].is_number_unsigned());
    ASSERT_EQ(claimed["messages"].size(), pack.files.size() + 4) << claimed["messages"].dump();
    EXPECT_EQ(claimed["messages"].back()["phase"], "completed");

    EXPECT_EQ(program.invoke("load_desktop_state"), json({{"ok", claimed["state"]}}));
    std::string sprite;
    for (const auto& [name, action] : pet["actions"].items()) {
        if (action.contains("spritePath") && action["spritePath"].is_string()) sprite = action["spritePath"];
    }
    ASSERT_FALSE(sprite.empty());
    EXPECT_TRUE(std::filesystem::path(sprite).string().starts_with(program.data_dir().string())) << sprite;
    const json width = program.execute("const p = " + json(sprite).dump() + R"(;
        return new Promise(done => {
            const img = new Image();
            img.onload = () => done(img.naturalWidth);
            img.onerror = () => done('refused');
            img.src = window.__NIMB_BRIDGE__.convertFileSrc(p, 'asset');
        });
    )");
    EXPECT_TRUE(width.is_number() && width.get<int>() > 0) << width.dump();
}

// Claims typed into the page's claim bubble: a strip of twelve frames of 1,254 pixels
// (its sides those of the preview pet's frames) is installed and shown; an animated PNG
// whose frames together pass the picture bound ends the claim, the bubble naming it.
TEST(ProgramClaim, TheBubbleShowsALargeStripAndNamesAnAnimatedOnePastTheBound) {
    auto strip =
        petpacks::testing::make_pack({.file_count = 1, .frames = 12, .frame_width = 1254, .frame_height = 1254});
    auto animated = petpacks::testing::make_pack({.file_count = 3});
    ASSERT_EQ(animated.files[2].path, "act01.png");
    animated.files[2].content =
        petpacks::testing::png_declaring(4096, 4096, {{"acTL", petpacks::testing::animation_control(60)}});
    const struct {
        const char* what;
        const petpacks::testing::Pack& pack;
        const char* refusal;  // the bubble's error, or none when the pet is shown
    } rows[] = {
        {"12 frames of 1,254", strip, nullptr},
        {"60 frames of 4,096, animated", animated, "桌宠图片尺寸超过上限：act01.png"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        petpacks::testing::FakePetService service;
        petpacks::testing::serve_pack(service, row.pack);
        Program program({}, {{"QUORVEL_API_BASE_URL", service.origin() + "/"}});
        program.wait_for_page();
        const auto holds = [&](const std::string& script) {
            return test_support::wait_until([&] { return program.execute(script) == true; },
                                            shell::testing::PROGRAM_TIMEOUT);
        };
        const auto element = [&](const char* css) {
            return program.driver("POST", "/element", {{"using", "css selector"}, {"value", css}})["value"]
                .begin()
                .value()
                .get<std::string>();
        };
        ASSERT_TRUE(holds("return !!document.querySelector('#claim-code')"));
        program.driver("POST", "/element/" + element("#claim-code") + "/value", {{"text", "ABCD-EFGH-JKMN"}});
        ASSERT_TRUE(holds("return !document.querySelector('.claim-button').disabled"));
        program.driver("POST", "/element/" + element(".claim-button") + "/click", json::object());

        ASSERT_TRUE(
            holds("return !!document.querySelector('.claim-message.is-error') || "
                  "(!!document.querySelector('.action-sprite') && !document.querySelector('.claim-bubble'))"));
        const json refusal = program.execute(
            "const e = document.querySelector('.claim-message.is-error'); return e ? e.textContent : null");
        if (row.refusal) {
            EXPECT_EQ(refusal, json(row.refusal));
            EXPECT_EQ(program.invoke("load_desktop_state"), json({{"ok", {{"pet", nullptr}, {"claimedAt", nullptr}}}}));
            continue;
        }
        EXPECT_EQ(refusal, nullptr);
        if (!refusal.is_null()) continue;
        // The strip the sprite shows is the installed file, decoded whole.
        const json shown = program.execute(R"(
            const url = document.querySelector('.action-sprite').style.backgroundImage.slice(5, -2);
            return new Promise(done => {
                const img = new Image();
                img.onload = () => done({url, width: img.naturalWidth, height: img.naturalHeight});
                img.onerror = () => done({url, error: 'not decoded'});
                img.src = url;
            });
        )");
        EXPECT_NE(shown["url"].get<std::string>().find("_strip_md5_"), std::string::npos) << shown.dump();
        EXPECT_EQ(shown.value("width", 0), 12 * 1254) << shown.dump();
        EXPECT_EQ(shown.value("height", 0), 1254) << shown.dump();
    }
}

TEST(ProgramRestart, StartsTheSameProgramWithTheSameArgumentsAndExitsZero) {
    Program program({"--alpha", "two words"});
    program.wait_for_page();
    // The page may be gone before the driver hears the answer; the exit code tells.
    program.execute("window.__NIMB_BRIDGE__.invoke('restart_app', {}); return true;");
    EXPECT_EQ(program.wait_exit_code(), 0);

    // The new process is the program itself, started by the old one with its arguments.
    // The old one started it before it exited, so by now it is ours.
    const auto restarted = program.restarted();
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_NE(restarted[0], program.pid());
    EXPECT_EQ(shell::testing::command_line(restarted[0]),
              shell::testing::program_path() + std::string("\0--alpha\0two words\0", 19));
}

TEST(ProgramStart, FailureBeforeTheWindowExitsWith101) {
    const std::string out = sh("env -u DISPLAY '" + shell::testing::program_path() + "' 2>&1; echo \"rc=$?\"");
    EXPECT_NE(out.find("rc=101"), std::string::npos) << out;
    EXPECT_NE(out.find("running the application failed"), std::string::npos) << out;
}

// Many calls in flight at once from the page, answered inline and from tasks, with
// values and with errors, some with channel messages; every promise settles once, with
// the kind and the value of its own answer. Repeated, since a wrong answer or a freed
// reply shows only when a worker and the main loop meet in the wrong order.
TEST(ProgramBridge, ManyCallsInFlightEachSettleOnceWithTheirOwnAnswer) {
    petpacks::testing::FakePetService service;
    service.script(petpacks::testing::CLAIM_PATH,
                   {petpacks::testing::ScriptedAnswer(200, R"({"code":400,"message":"","data":null})")});
    Program program({}, {{"QUORVEL_API_BASE_URL", service.origin() + "/"}});
    program.wait_for_page();

    const json expected = json::parse(R"({
        "claim refused": {"error": "领取码无效或已失效", "messages": ["validating"]},
        "claim without code": {"error": "command `claim_pet` is missing the argument `claimCode`", "messages": []},
        "update check": {"ok": {"configured": false, "available": false, "currentVersion": "0.1.7",
                                "version": null, "notes": null, "date": null}, "messages": []},
        "todos": {"ok": [], "messages": []},
        "desktop state": {"ok": {"pet": null, "claimedAt": null}, "messages": []},
        "button": {"ok": false, "messages": []},
        "version": {"ok": "0.1.7", "messages": []},
        "todo without title": {"error": "command `create_todo` is missing the argument `title`", "messages": []},
        "unknown": {"error": "command `no_such_command` not found", "messages": []}
    })");
    constexpr int ROUNDS = 20;
    constexpr int COPIES = 8;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const json outcome = program.execute("const copies = " + std::to_string(COPIES) + R"(;
            const bridge = window.__NIMB_BRIDGE__;
            const kinds = {
              'claim refused': (c) => ['claim_pet', {claimCode: 'ABCD-EFGH-JKMN', onEvent: c}],
              'claim without code': (c) => ['claim_pet', {onEvent: c}],
              'update check': () => ['check_app_update', {}],
              'todos': () => ['load_todos', {}],
              'desktop state': () => ['load_desktop_state', {}],
              'button': () => ['is_primary_mouse_button_down', {}],
              'version': () => ['shell|app_version', {}],
              'todo without title': () => ['create_todo', {reminderContentHidden: false}],
              'unknown': () => ['no_such_command', {}],
            };
            const calls = [];
            for (let i = 0; i < copies; ++i) {
              for (const [kind, make] of Object.entries(kinds)) {
                const channel = new bridge.Channel();
                const messages = [];
                channel.onmessage = (m) => messages.push(m.phase);
                const [command, args] = make(channel);
                const record = {kind, settled: 0, messages};
                record.done = bridge.invoke(command, args).then(
                  (v) => { record.settled++; record.ok = v === undefined ? null : v; },
                  (e) => { record.settled++; record.error = String(e); });
                calls.push(record);
              }
            }
            return Promise.all(calls.map((c) => c.done)).then(() => calls.map((c) => {
              const {kind, settled, messages} = c;
              return 'ok' in c ? {kind, settled, messages, ok: c.ok} : {kind, settled, messages, error: c.error};
            }));
        )");
        ASSERT_TRUE(outcome.is_array()) << outcome.dump();
        ASSERT_EQ(outcome.size(), expected.size() * COPIES);
        for (const auto& call : outcome) {
            json answer = call;
            const std::string kind = answer["kind"];
            EXPECT_EQ(answer["settled"], 1) << kind;
            answer.erase("kind");
            answer.erase("settled");
            EXPECT_EQ(answer, expected[kind]) << kind;
        }
    }
    // Still answering afterwards: nothing above ended or broke the program.
    EXPECT_EQ(program.invoke("shell|app_version"), json({{"ok", "0.1.7"}}));
}

// A reload (or a navigation) makes a new document in the same view, whose bridge numbers
// its channels from 1 again: the progress of a claim the old document made, sent after the
// reload, reaches no channel of the new one, whose channel of the same number hears only
// its own claim.
TEST(ProgramBridge, ChannelMessagesOfADocumentTheViewLeftReachNoOtherDocument) {
    petpacks::testing::FakePetService service;
    const auto pack = petpacks::testing::make_pack({.file_count = 1});
    petpacks::testing::ScriptedAnswer held_claim(200, petpacks::testing::envelope_of(pack, service.origin()));
    held_claim.hold_headers = service.gate();
    service.script(petpacks::testing::CLAIM_PATH,
                   {held_claim, petpacks::testing::ScriptedAnswer(200, R"({"code":400,"message":"","data":null})")});
    const std::string file = petpacks::testing::file_route(pack.files[0].path);
    petpacks::testing::ScriptedAnswer held_file(200, pack.files[0].content, "application/octet-stream");
    held_file.hold_headers = service.gate();
    service.script(file, {held_file});
    auto claim_arrived = std::make_shared<test_support::Gate>();
    auto file_asked = std::make_shared<test_support::Gate>();
    service.on_arrival([=](const petpacks::testing::LoggedRequest& request) {
        if (request.path == petpacks::testing::CLAIM_PATH) claim_arrived->open();
        if (request.path == file) file_asked->open();
    });
    Program program({}, {{"QUORVEL_API_BASE_URL", service.origin() + "/"}});
    program.wait_for_page();

    const std::string start_claim = R"(
        const channel = new window.__NIMB_BRIDGE__.Channel();
        window.__heard = [];
        channel.onmessage = (m) => window.__heard.push(m.phase);
        window.__claim = window.__NIMB_BRIDGE__.invoke('claim_pet', {claimCode: 'ABCD-EFGH-JKMN', onEvent: channel})
            .then(() => 'claimed', (e) => String(e));
        return channel.id;)";
    const json old_channel = program.execute(start_claim);
    ASSERT_TRUE(claim_arrived->wait_for(shell::testing::PROGRAM_TIMEOUT));
    program.driver("POST", "/refresh", json::object());
    program.wait_for_page();
    const json new_channel = program.execute(start_claim);
    ASSERT_EQ(new_channel, old_channel);
    // The old document's claim goes on: its "downloading" message is sent before it asks
    // for the pack's file, and so before the new document's claim is answered.
    held_claim.hold_headers->open();
    ASSERT_TRUE(file_asked->wait_for(shell::testing::PROGRAM_TIMEOUT));
    const json outcome = program.execute("return window.__claim.then((r) => ({result: r, heard: window.__heard}))");
    EXPECT_EQ(outcome, json({{"result", "领取码无效或已失效"}, {"heard", {"validating"}}}));
    EXPECT_EQ(program.invoke("shell|app_version"), json({{"ok", "0.1.7"}}));
}

// A hostile page on the real program: the shell's own three commands with junk and
// huge arguments, then 10,000 calls in flight at once, twice. Every call settles once
// with its own answer, the program lives, and its memory after the second flood is
// near where the first left it.
TEST(ProgramHostilePage, JunkArgumentsAndTenThousandCallsInFlight) {
    Program program;
    program.wait_for_page();
    const json shell_answers = program.execute(R"(
        const bridge = window.__NIMB_BRIDGE__;
        const huge = 'x'.repeat(10 * 1024 * 1024);
        let deep = {};
        for (let i = 0; i < 5000; ++i) deep = {deep};
        const junk = [{huge}, {deep}, {label: 'other', window: null, x: -1e308}, {length: 1e300}];
        const settle = (p) => p.then((v) => ({ok: v === undefined ? null : v}), (e) => ({error: String(e)}));
        return Promise.all(junk.flatMap((args) => [
          settle(bridge.invoke('shell|app_version', args)),
          settle(bridge.invoke('shell|window_start_dragging', args)),
        ]));)");
    ASSERT_TRUE(shell_answers.is_array()) << shell_answers.dump().substr(0, 500);
    for (std::size_t i = 0; i < shell_answers.size(); ++i) {
        EXPECT_EQ(shell_answers[i], i % 2 == 0 ? json({{"ok", "0.1.7"}}) : json({{"ok", nullptr}})) << i;
    }

    const std::string flood = R"(
        const bridge = window.__NIMB_BRIDGE__;
        const kinds = [
          ['is_primary_mouse_button_down', {extra: 'x'.repeat(1000)}, 'ok', false],
          ['shell|app_version', {}, 'ok', '0.1.7'],
          ['no_such_command', {}, 'error', 'command `no_such_command` not found'],
          ['load_todos', {a: [1, 2, 3]}, 'ok', []],
          ['create_todo', {title: 7}, 'error', null],
        ];
        const calls = [];
        for (let i = 0; i < 10000; ++i) {
          const [command, args, kind, value] = kinds[i % kinds.length];
          const record = {settled: 0, kind, value};
          record.done = bridge.invoke(command, args).then(
            (v) => { record.settled++; record.got = 'ok'; record.v = v; },
            (e) => { record.settled++; record.got = 'error'; record.v = String(e); });
          calls.push(record);
        }
        return Promise.all(calls.map((c) => c.done)).then(() => {
          const wrong = calls.filter((c) => c.settled !== 1 || c.got !== c.kind ||
            (c.value !== null && JSON.stringify(c.v) !== JSON.stringify(c.value)));
          return {count: calls.length, wrong: wrong.slice(0, 3).map((c) => [c.kind, c.got, c.v])};
        });)";
    const auto rss_kib = [&] {
        std::ifstream status("/proc/" + std::to_string(program.pid()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
        }
        return 0L;
    };
    const json first = program.execute(flood);
    EXPECT_EQ(first, json({{"count", 10000}, {"wrong", json::array()}}));
    const long after_first = rss_kib();
    const json second = program.execute(flood);
    EXPECT_EQ(second, json({{"count", 10000}, {"wrong", json::array()}}));
    const long after_second = rss_kib();
    ASSERT_GT(after_first, 0);
    RecordProperty("rss_after_first_flood_kib", static_cast<int>(after_first));
    RecordProperty("rss_after_second_flood_kib", static_cast<int>(after_second));
    // The second flood reuses what the first one freed; a leak of a few kilobytes a call
    // would show here. The address sanitizer holds freed memory back, so only without it.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(after_second - after_first, 32 * 1024) << after_first << " KiB, then " << after_second << " KiB";
#endif

    // Still answering, and closing with junk arguments still closes with exit code 0.
    EXPECT_EQ(program.invoke("shell|app_version"), json({{"ok", "0.1.7"}}));
    program.invoke("shell|window_close", {{"label", "nothing"}, {"force", true}});
    EXPECT_EQ(program.wait_exit_code(), std::optional<int>(0));
}

// The most memory a process has held so far, in KiB (0 when it cannot be read).
long peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0L;
}

// Records the program's peak memory before and now, and checks it grew less than `most_kib`.
void expect_peak_grew_less_than(pid_t pid, long before, long most_kib) {
    const long after = peak_kib(pid);
    ::testing::Test::RecordProperty("peak_rss_before_kib", static_cast<int>(before));
    ::testing::Test::RecordProperty("peak_rss_after_kib", static_cast<int>(after));
    EXPECT_LT(after - before, most_kib) << before << " KiB, then " << after << " KiB";
}

// Messages without our key at the size limit, shaped to cost the most when built (a value
// of millions of arrays or objects takes the program past a gigabyte and its main thread
// for seconds) or read (16 MiB of digits took 0.6 s and 177 MB, forty of them at once held
// the main thread 16 s): each is refused from its head before it crosses to the program,
// and the program goes on answering.
TEST(ProgramHostilePage, KeylessMessagesAtTheSizeLimitAreRefusedWithoutBeingBuilt) {
    Program program;
    program.wait_for_page();
    const long before = peak_kib(program.pid());
    ASSERT_GT(before, 0);
    const json refusals = program.execute(R"(
        const n = 16 * 1024 * 1024;
        const shapes = [
          () => '['.repeat(n),
          () => '[' + '{},'.repeat(Math.floor((n - 4) / 3)) + '{}]',
          () => { const k = Math.floor((n - 6) / 2); return '{"a":' + '['.repeat(k) + ']'.repeat(k) + '}'; },
          () => '{"a":[' + '{},'.repeat(Math.floor((n - 10) / 3)) + '{}]}',
          () => '{"id":1,"a":' + '7'.repeat(n - 16) + '}',
        ];
        return (async () => {
          const said = [];
          for (const shape of shapes) {
            const text = shape();
            if (text.length > n) return 'shape over the limit: ' + text.length;
            said.push(await window.__NIMB_BRIDGE__.testing.viaRelay(text).then(() => 'answered', e => String(e)));
          }
          return said;
        })();)");
    EXPECT_EQ(refusals, json(std::vector<std::string>(5, "invalid invoke key")));
    // None of them crosses to the program; built, the first alone went past a gigabyte,
    // and even refused from their heads, WebKit's copies of them on the way cost tens of MiB.
    expect_peak_grew_less_than(program.pid(), before, 16 * 1024);
    EXPECT_EQ(program.invoke("shell|app_version"), json({{"ok", "0.1.7"}}));
}

// Whatever a script of the page posts, the program is handed nothing but a string of
// bounded length: WebKit builds what is posted to a message handler in the program's own
// process, on its main thread (a String object of 16 Mi characters took it past 6 GB, an
// array of 16 million elements held it 14 s). The handler is out of the page's reach, and
// the bridge's relay refuses such values before it posts anything; the program's memory
// stays where it was and the next call is answered.
TEST(ProgramHostilePage, NothingButABoundedStringReachesTheProgram) {
    Program program;
    program.wait_for_page();
    const long before = peak_kib(program.pid());
    ASSERT_GT(before, 0);
    const json outcome = program.execute(R"(
        const n = 16 * 1024 * 1024;
        const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nimb;
        const values = [
          () => new String('x'.repeat(n)),
          () => new Array(n).fill(7),
          () => ({cmd: 'load_todos'}),
          () => 7,
          () => 'x'.repeat(n + 1),
        ];
        return (async () => {
          const relayed = [];
          for (const make of values) {
            const value = make();
            // Every road the page's own world has to the program.
            if (handler) await handler.postMessage(value).catch(() => null);
            document.dispatchEvent(new CustomEvent('nimb-call', {detail: value, bubbles: true}));
            relayed.push(await window.__NIMB_BRIDGE__.testing.viaRelay(value).then(() => 'answered', e => String(e)));
          }
          return {handler: typeof handler, relayed};
        })();)");
    EXPECT_EQ(outcome, json({{"handler", "undefined"},
                             {"relayed",
                              {"malformed request", "malformed request", "malformed request", "malformed request",
                               "invalid invoke key"}}}))
        << outcome.dump().substr(0, 500);
    expect_peak_grew_less_than(program.pid(), before, 64 * 1024);
    EXPECT_EQ(program.invoke("shell|app_version"), json({{"ok", "0.1.7"}}));
}

// In the page: which of the calls were settled in the turn they were made, before any
// answer of the program could come ("request too large" and the like), null for the rest.
constexpr std::string_view SETTLED_AT_ONCE = R"JS(
        const settledAtOnce = async (calls) => {
          const said = calls.map(() => null);
          calls.forEach((call, i) => call.then(() => { said[i] = 'answered'; }, (e) => { said[i] = String(e); }));
          await null;
          return said;
        };)JS";

// 200 calls of 16 Mi units of U+4E2D at once, each 48 MiB once converted to UTF-8: the
// relay counts each one's bytes and refuses it in the page's process, through the page's
// bridge and handed to the relay as it is. Converted in the program first, they took it
// past 1.5 GiB (5 GiB by the relay's road) and kept the next call waiting seconds.
TEST(ProgramHostilePage, ABurstOfCallsPastTheByteLimitIsRefusedInThePage) {
    Program program;
    program.wait_for_page();
    const long before = peak_kib(program.pid());
    ASSERT_GT(before, 0);
    const json outcome = program.execute(std::string(SETTLED_AT_ONCE) + R"(
        const bridge = window.__NIMB_BRIDGE__;
        const n = 16 * 1024 * 1024;
        const pad = '\u4e2d'.repeat(n - 256);
        const text = bridge.testing.callText('shell|app_version', {pad});
        const roads = {
          bridge: () => bridge.invoke('shell|app_version', {pad}),
          relay: () => bridge.testing.viaRelay(text),
        };
        return (async () => {
          const said = {units: text.length <= n};
          for (const [road, call] of Object.entries(roads)) {
            const calls = [];
            for (let i = 0; i < 200; ++i) calls.push(call());
            const answers = await settledAtOnce(calls);
            said[road] = answers.filter((a) => a === 'request too large').length;
          }
          return said;
        })();)");
    EXPECT_EQ(outcome, json({{"units", true}, {"bridge", 200}, {"relay", 200}})) << outcome.dump();
    // Nothing crossed: less than one such call would cost.
    expect_peak_grew_less_than(program.pid(), before, 16 * 1024);
    EXPECT_EQ(program.invoke("shell|app_version"), json({{"ok", "0.1.7"}}));
}

// The relay's count agrees with the program's conversion: a text of exactly the limit in
// UTF-8 bytes crosses and is read, one byte more is refused in the page, for characters
// of each length. A lone surrogate counts as the 3 bytes of U+FFFD; the program's
// conversion stops at it, so that text crosses and the program finds it cut short.
TEST(ProgramHostilePage, TheRelayCountsACallsBytesAsTheProgramConvertsThem) {
    Program program;
    program.wait_for_page();
    struct Row {
        std::string name;
        std::string character;  // as a JavaScript string literal
        int bytes;
        std::string at_limit;  // the answer of the text of exactly the limit
    };
    const Row rows[] = {
        {"1 byte", "'x'", 1, "0.1.7"},
        {"2 bytes", "'\\u00e9'", 2, "0.1.7"},
        {"3 bytes", "'\\u4e2d'", 3, "0.1.7"},
        {"4 bytes", "'\\u{1f600}'", 4, "0.1.7"},
        {"a lone surrogate", "'\\ud83d'", 3, "malformed request"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const json outcome = program.execute(std::string(SETTLED_AT_ONCE) + "const character = " + row.character +
                                             ", bytes = " + std::to_string(row.bytes) + ";" + R"(
        const bridge = window.__NIMB_BRIDGE__;
        const limit = 16 * 1024 * 1024;
        const empty = bridge.testing.callText('shell|app_version', {pad: ''});
        // The call with the pad written in as it is (JSON.stringify escapes a lone surrogate).
        const withPad = (pad) => empty.slice(0, -3) + pad + empty.slice(-3);
        const room = limit - empty.length;
        const count = Math.floor((room - 8) / bytes);
        const atLimit = bridge.testing.viaRelay(withPad(character.repeat(count) + 'x'.repeat(room - count * bytes)));
        const past = bridge.testing.viaRelay(withPad(character.repeat(count) + 'x'.repeat(room - count * bytes + 1)));
        return settledAtOnce([atLimit, past]).then(async ([first, second]) => ({
          atLimit: first === null ? await atLimit.then((v) => v, (e) => String(e)) : 'at once: ' + first,
          past: second,
        }));)");
        EXPECT_EQ(outcome, json({{"atLimit", row.at_limit}, {"past", "request too large"}})) << outcome.dump();
    }
    EXPECT_EQ(program.invoke("shell|app_version"), json({{"ok", "0.1.7"}}));
}

// Calls within the limit, 12 MiB of UTF-8 each, held at the pet service: two are in flight
// at once and the rest of a burst is refused in the page's process, so the program holds
// what two calls cost; an ordinary call is answered while those two still wait, and once
// they are answered a large call crosses again.
TEST(ProgramHostilePage, CallsInFlightAreBoundedInThePage) {
    petpacks::testing::FakePetService service;
    petpacks::testing::ScriptedAnswer held(200, R"({"code":400,"message":"","data":null})");
    held.hold_headers = service.gate();
    service.script(petpacks::testing::CLAIM_PATH, {held});
    auto arrivals = std::make_shared<std::atomic<int>>(0);
    auto second_arrived = std::make_shared<test_support::Gate>();
    service.on_arrival([=](const petpacks::testing::LoggedRequest& request) {
        if (request.path == petpacks::testing::CLAIM_PATH && ++*arrivals == 2) second_arrived->open();
    });
    Program program({}, {{"QUORVEL_API_BASE_URL", service.origin() + "/"}});
    program.wait_for_page();
    const long before = peak_kib(program.pid());
    ASSERT_GT(before, 0);
    const json burst = program.execute(std::string(SETTLED_AT_ONCE) + R"(
        const bridge = window.__NIMB_BRIDGE__;
        window.__pad = '\u4e2d'.repeat(4 * 1024 * 1024);
        const calls = [];
        for (let i = 0; i < 50; ++i) {
          calls.push(bridge.invoke('claim_pet', {claimCode: 'ABCD-EFGH-JKMN', onEvent: new bridge.Channel(), pad: window.__pad}));
        }
        window.__held = calls;
        return settledAtOnce(calls).then((said) => ({
          waiting: said.filter((a) => a === null).length,
          refused: said.filter((a) => a === 'request too large').length,
        }));)");
    EXPECT_EQ(burst, json({{"waiting", 2}, {"refused", 48}})) << burst.dump();
    ASSERT_TRUE(second_arrived->wait_for(shell::testing::PROGRAM_TIMEOUT));
    // Answered while the two wait, and one more large call is still refused at once.
    const json beside = program.execute(std::string(SETTLED_AT_ONCE) + R"(
        const bridge = window.__NIMB_BRIDGE__;
        const settled = window.__held.map(() => false);
        window.__held.forEach((call, i) => call.then(() => { settled[i] = true; }, () => { settled[i] = true; }));
        return bridge.invoke('shell|app_version').then(async (version) => ({
          version,
          settled: settled.filter((s) => s).length,
          large: (await settledAtOnce([bridge.invoke('shell|app_version', {pad: window.__pad})]))[0],
        }));)");
    EXPECT_EQ(beside, json({{"version", "0.1.7"}, {"settled", 48}, {"large", "request too large"}})) << beside.dump();
    // Two calls of 12 MiB in flight, each a few copies on its way in: far from the 50
    // (+770 MiB when all of them crossed). The address sanitizer holds up to 256 MiB of
    // freed memory back.
#ifdef __SANITIZE_ADDRESS__
    constexpr long HELD_BACK_KIB = 256 * 1024;
#else
    constexpr long HELD_BACK_KIB = 0;
#endif
    expect_peak_grew_less_than(program.pid(), before, 192 * 1024 + HELD_BACK_KIB);
    held.hold_headers->open();
    const json after_answers = program.execute(R"(
        const bridge = window.__NIMB_BRIDGE__;
        const settle = (p) => p.then((v) => v, (e) => String(e));
        return Promise.all(window.__held.slice(0, 2).map(settle)).then(async (claims) => ({
          claims,
          large: await settle(bridge.invoke('shell|app_version', {pad: window.__pad})),
        }));)");
    EXPECT_EQ(after_answers, json({{"claims", {"领取码无效或已失效", "领取码无效或已失效"}}, {"large", "0.1.7"}}))
        << after_answers.dump();
}

// A page script that wraps, before it calls the bridge, every function the bridge could
// look up at a call's time (the document's, the nodes' and the events' own, the event
// classes, JSON, String, Promise, the maps' and the texts', the accessors of
// Object.prototype a dictionary is read through, and custom elements of the bridge's node
// names) is handed none of the bridge's nodes, no event on them and no text with the key
// or the document's token at its head, and the bridge goes on working, channels and all.
TEST(ProgramHostilePage, APageThatWrapsWhatTheBridgeCallsIsHandedNothingOfIts) {
    petpacks::testing::FakePetService service;
    service.script(petpacks::testing::CLAIM_PATH,
                   {petpacks::testing::ScriptedAnswer(200, R"({"code":400,"message":"","data":null})")});
    Program program({}, {{"QUORVEL_API_BASE_URL", service.origin() + "/"}});
    program.wait_for_page();
    const json outcome = program.execute(R"JS(
        const bridge = window.__NIMB_BRIDGE__;
        const caught = [];
        const targetOf = Object.getOwnPropertyDescriptor(Event.prototype, 'target').get;
        const parentOf = Object.getOwnPropertyDescriptor(Node.prototype, 'parentNode').get;
        const nameOf = Object.getOwnPropertyDescriptor(Node.prototype, 'nodeName').get;
        const apply = Reflect.apply;
        const construct = Reflect.construct;
        const test = (pattern, text) => apply(RegExp.prototype.test, pattern, [text]);
        const owns = Object.prototype.hasOwnProperty;
        const seen = (value) => {
          if (typeof value === 'string') return test(/^\{"(key|doc)":"/, value);
          // A new event's own object is no event yet while its constructor is called.
          if (value instanceof Event) {
            try {
              return seen(apply(targetOf, value, []));
            } catch (e) {
              return false;
            }
          }
          if (value instanceof Node) {
            for (let node = value; node; node = apply(parentOf, node, [])) {
              if (test(/^nimb/i, apply(nameOf, node, []))) return true;
            }
            return false;
          }
          return !!value && typeof value === 'object' && apply(owns, value, ['detail']) && seen(value.detail);
        };
        // What a hook is handed: each value once, and nothing of the hooks' own work.
        let busy = false;
        const note = (what, self, args) => {
          if (busy) return;
          busy = true;
          try {
            if (seen(self)) caught[caught.length] = what + ' on a node or text of the bridge';
            for (let i = 0; i < args.length; ++i) {
              if (seen(args[i])) caught[caught.length] = what + ' given a node or text of the bridge';
            }
          } finally {
            busy = false;
          }
        };
        const wrap = (holder, name) => {
          const original = holder[name];
          holder[name] = function (...args) {
            note(name, this, args);
            return new.target ? construct(original, args, new.target) : apply(original, this, args);
          };
          holder[name].prototype = original.prototype;
        };
        const wrapGetter = (holder, name) => {
          const getter = Object.getOwnPropertyDescriptor(holder, name).get;
          Object.defineProperty(holder, name, {configurable: true, get() { note(name, this, []); return apply(getter, this, []); }});
        };
        wrap(Node.prototype, 'appendChild');
        wrap(Node.prototype, 'removeChild');
        wrap(Element.prototype, 'remove');
        wrap(Document.prototype, 'createElement');
        wrap(EventTarget.prototype, 'addEventListener');
        wrap(EventTarget.prototype, 'removeEventListener');
        wrap(EventTarget.prototype, 'dispatchEvent');
        wrap(window, 'CustomEvent');
        wrap(window, 'Event');
        wrap(JSON, 'parse');
        wrap(JSON, 'stringify');
        wrap(window, 'String');
        wrap(String.prototype, 'slice');
        wrap(Map.prototype, 'get');
        wrap(Map.prototype, 'set');
        wrap(Promise, 'resolve');
        wrap(Promise, 'reject');
        wrap(Function.prototype, 'call');
        wrap(Function.prototype, 'apply');
        wrap(Reflect, 'apply');
        wrapGetter(CustomEvent.prototype, 'detail');
        wrapGetter(Event.prototype, 'target');
        wrapGetter(Event.prototype, 'currentTarget');
        for (const member of ['bubbles', 'cancelable', 'composed', 'detail']) {
          Object.defineProperty(Object.prototype, member, {configurable: true, get() { note(member, this, []); return undefined; }});
        }
        const RealPromise = Promise;
        window.Promise = class extends RealPromise {
          constructor(executor) {
            super((resolve, reject) => executor((v) => { note('resolve', null, [v]); resolve(v); }, reject));
          }
        };
        for (const name of ['nimb-call', 'nimb-bridge']) {
          customElements.define(name, class extends HTMLElement {
            constructor() { super(); caught.push('constructed ' + name); }
          });
        }
        const settle = (p) => p.then((v) => ({ok: v === undefined ? null : v}), (e) => ({error: String(e)}));
        const channel = new bridge.Channel();
        const heard = [];
        channel.onmessage = (m) => heard.push(m.phase);
        return Promise.all([
          settle(bridge.invoke('shell|app_version')),
          settle(bridge.invoke('load_todos', {})),
          settle(bridge.invoke('no_such_command')),
          settle(bridge.invoke('claim_pet', {claimCode: 'ABCD-EFGH-JKMN', onEvent: channel})),
          settle(bridge.invoke('shell|app_version', {pad: 'x'.repeat(16 * 1024 * 1024)})),
        ]).then((answers) => {
          for (const member of ['bubbles', 'cancelable', 'composed', 'detail']) delete Object.prototype[member];
          window.Promise = RealPromise;
          return {answers, heard, caught: caught.slice(0, 10)};
        });)JS");
    EXPECT_EQ(outcome, json::parse(R"({
        "answers": [{"ok": "0.1.7"}, {"ok": []}, {"error": "command `no_such_command` not found"},
                    {"error": "领取码无效或已失效"}, {"error": "request too large"}],
        "heard": ["validating"],
        "caught": []
    })"))
        << outcome.dump();
    EXPECT_EQ(program.invoke("shell|app_version"), json({{"ok", "0.1.7"}}));
}

// The page's own files and pictures load while as many tasks as there are processors
// wait on a pet service that does not answer.
TEST(ProgramRunTime, PageFilesAndPicturesLoadWhileEveryProcessorHasAWaitingTask) {
    petpacks::testing::FakePetService service;
    petpacks::testing::ScriptedAnswer silent(200, R"({"code":400,"message":"","data":null})");
    // Never opened: the service lets it go when it stops.
    silent.hold_headers = service.gate();
    service.script(petpacks::testing::CLAIM_PATH, {silent});
    Program program({}, {{"QUORVEL_API_BASE_URL", service.origin() + "/"}});
    program.wait_for_page();
    const auto pets = program.data_dir() / "pets" / "cat";
    std::filesystem::create_directories(pets);
    sh("convert -size 7x5 xc:red PNG32:'" + (pets / "strip.png").string() + "'");

    const unsigned tasks = std::max(1u, std::thread::hardware_concurrency());
    program.execute("window.__started = 0; for (let i = 0; i < " + std::to_string(tasks) + R"(; ++i) {
          const channel = new window.__NIMB_BRIDGE__.Channel();
          channel.onmessage = () => { window.__started++; };
          window.__NIMB_BRIDGE__.invoke('claim_pet', {claimCode: 'ABCD-EFGH-JKMN', onEvent: channel});
        } return true;)");
    // Every task has sent its first progress message, so it runs and now waits for the
    // service (which may not even have taken every connection yet).
    json started;
    EXPECT_TRUE(test_support::wait_until(
        [&] { return (started = program.execute("return window.__started")) == tasks; }, std::chrono::seconds(15)));
    ASSERT_EQ(started, tasks);

    const json loaded = program.execute("const sprite = " + json((pets / "strip.png").string()).dump() + R"(;
        const picture = (src) => new Promise((done) => {
          const img = new Image();
          img.onload = () => done(img.naturalWidth);
          img.onerror = () => done('refused');
          img.src = src;
        });
        const script = document.querySelector('script[src^="/assets/index-"]').getAttribute('src');
        return Promise.all([
          fetch('/index.html?fresh', {cache: 'no-store'}).then((r) => r.status),
          fetch(script + '?fresh', {cache: 'no-store'}).then((r) => r.status),
          picture('/assets/cat-sitting.png?fresh'),
          picture(window.__NIMB_BRIDGE__.convertFileSrc(sprite, 'asset')),
        ]);
    )");
    EXPECT_EQ(loaded, json({200, 200, 1254, 7}));
}

// A page call answered long after it was made: a claim whose pet service sends nothing
// until the client's limit ends the request (shortened for this test build, see
// claim_settings in shell/dispatch.cpp). By then WebKit has let go of the script context
// the call came with, so the program's answer is the last to hold it. The page gets the
// claim's error and the program goes on answering.
TEST(ProgramLongCall, AClaimStalledPastTheClientsLimitEndsWithItsErrorInThePage) {
    petpacks::testing::FakePetService service;
    petpacks::testing::ScriptedAnswer silent(200, R"({"code":400,"message":"","data":null})");
    // Never opened: the service lets it go when it stops.
    silent.hold_headers = service.gate();
    service.script(petpacks::testing::CLAIM_PATH, {silent});
    auto arrived = std::make_shared<test_support::Gate>();
    service.open_on_arrival(petpacks::testing::CLAIM_PATH, arrived);
    constexpr auto LIMIT = std::chrono::seconds(20);
    Program program({}, {{"QUORVEL_API_BASE_URL", service.origin() + "/"},
                         {"NIMB_CLAIM_REQUEST_TIMEOUT_MS", std::to_string(LIMIT.count() * 1000)}});
    program.wait_for_page();

    program.execute(R"(
        const channel = new window.__NIMB_BRIDGE__.Channel();
        window.__claim = null;
        window.__NIMB_BRIDGE__.invoke('claim_pet', {claimCode: 'ABCD-EFGH-JKMN', onEvent: channel})
            .then(state => { window.__claim = {state}; }, error => { window.__claim = {error: String(error)}; });
        return true;)");
    ASSERT_TRUE(arrived->wait_for(shell::testing::PROGRAM_TIMEOUT));
    json claim;
    EXPECT_TRUE(test_support::wait_until([&] { return !(claim = program.execute("return window.__claim")).is_null(); },
                                         LIMIT + shell::testing::PROGRAM_TIMEOUT));
    EXPECT_EQ(claim, json({{"error", "无法连接桌宠服务，请检查网络后重试"}}));
    EXPECT_EQ(program.invoke("shell|app_version"), json({{"ok", "0.1.7"}}));
}

// The lines of a file that hold `part`, in order.
std::vector<std::string> lines_with(const std::filesystem::path& file, std::string_view part) {
    std::ifstream in(file);
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) {
        if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
}

// Where WebKit's sandbox cannot start the pet still shows, its web process without the
// sandbox, and one line on standard error says so and why; where it can, the web process
// runs in namespaces of its own (WebKit leaves it the program's IPC namespace). Binding a bubblewrap over the real one,
// in a mount namespace of the program's own, needs root (as the suite runs here and in CI).
TEST(ProgramSandbox, ThePetShowsInTheSandboxWhereItCanStartAndWithoutItWhereItCannot) {
    if (geteuid() != 0) GTEST_SKIP() << "binding over /usr/bin/bwrap needs root";
    shell::testing::TempDir folder;
    // Fails as bubblewrap does where unprivileged user namespaces are refused (AppArmor's
    // default on recent Ubuntu, many containers).
    const auto failing = folder.path() / "bwrap";
    std::ofstream(failing) << "#!/bin/sh\necho 'bwrap: setting up uid map: Permission denied' >&2\nexit 1\n";
    std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
    const std::vector<std::string> failing_bubblewrap = {"unshare",
                                                         "--mount",
                                                         "--propagation",
                                                         "private",
                                                         "sh",
                                                         "-c",
                                                         "mount --bind \"$0\" /usr/bin/bwrap && exec \"$@\"",
                                                         failing.string()};
    // A cache folder of that many bytes, which WebKit's sockets go below when XDG_RUNTIME_DIR
    // is not set.
    const auto cache_of = [&](std::size_t length) {
        auto path = (folder.path() / "c").string();
        path += std::string(length - path.size(), 'c');
        std::filesystem::create_directories(path);
        return path;
    };
    const std::string fits = cache_of(79), too_long = cache_of(81);
    const std::string without = "the web process runs without WebKit's sandbox: ";
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        shell::testing::Launch launch;
        bool sandboxed;
        std::vector<std::string> said;
    } rows[] = {
        {"bubblewrap works", {}, {}, true, {}},
        // WebKit's own switch: set to anything but 0 it starts the web process unsandboxed.
        {"the user turned the sandbox off",
         {{"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"}},
         {},
         false,
         {without + "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set"}},
        {"the user's switch set to 0", {{"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "0"}}, {}, true, {}},
        {"bubblewrap cannot make its namespaces",
         {},
         {.prefix = failing_bubblewrap},
         false,
         {without + "bubblewrap cannot set it up here (bwrap: setting up uid map: Permission denied)"}},
        {"a cache folder whose sockets fit", {{"XDG_CACHE_HOME", fits}}, {.unset = {"XDG_RUNTIME_DIR"}}, true, {}},
        {"a cache folder whose sockets do not fit",
         {{"XDG_CACHE_HOME", too_long}},
         {.unset = {"XDG_RUNTIME_DIR"}},
         false,
         {without + "its sockets would not fit a socket address in the runtime folder " + too_long +
          " (81 bytes long, at most 79; XDG_RUNTIME_DIR names it, or XDG_CACHE_HOME where that is not set)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto launch = row.launch;
        launch.stderr_file = folder.path() / "stderr";
        Program program({}, row.env, launch);
        program.wait_for_page();
        EXPECT_EQ(program.invoke("shell|app_version"), json({{"ok", "0.1.7"}}));
        const pid_t web = web_process_below(program.pid());
        ASSERT_GT(web, 0);
        for (const char* space : {"mnt", "pid", "net", "uts"}) {
            SCOPED_TRACE(space);
            const auto ns = [&](pid_t pid) {
                return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + space);
            };
            EXPECT_EQ(ns(web) != ns(program.pid()), row.sandboxed);
        }
        EXPECT_EQ(lines_with(launch.stderr_file, "WebKit's sandbox"), row.said);
    }
}

// Whether the X window takes the pointer anywhere: its input shape is not empty.
bool takes_pointer(const std::string& window_id) {
    Display* display = XOpenDisplay(nullptr);
    int count = 0, ordering = 0;
    XRectangle* rectangles =
        XShapeGetRectangles(display, std::stoul(window_id, nullptr, 0), ShapeInput, &count, &ordering);
    if (rectangles) XFree(rectangles);
    XCloseDisplay(display);
    return count > 0;
}

// Where the page's first panel is on the screen (the claim bubble of a fresh start),
// and a point outside the window.
struct PanelSpot {
    int x = 0, y = 0;
    int outside_x = 0, outside_y = 0;
};

std::optional<PanelSpot> panel_spot(Program& program) {
    const json spot = program.execute(R"(
        const r = document.querySelector('[data-window-interactive]').getBoundingClientRect();
        return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];)");
    if (!spot.is_array() || spot.size() != 2) return std::nullopt;
    const Geometry g = program.geometry();
    return PanelSpot{g.x + spot[0].get<int>(), g.y + spot[1].get<int>(), g.x - 40, g.y - 40};
}

// Moves the pointer and waits until the window takes it, or lets it through, as the
// page's click-through poll asks: the page is running and its calls are answered.
bool page_follows_pointer(const std::string& window, int x, int y, bool takes) {
    sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    return test_support::wait_until([&] { return takes_pointer(window) == takes; }, shell::testing::PROGRAM_TIMEOUT);
}

// Sends the program's web process a signal by its id and returns that id.
pid_t signal_web_process(const Program& program, int signal) {
    const pid_t web = web_process_below(program.pid());
    EXPECT_GT(web, 0);
    const int pidfd = shell::testing::open_process(web);
    EXPECT_GE(pidfd, 0);
    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
    ::close(pidfd);
    return web;
}

// Kills the program's web process, as the out-of-memory killer would.
pid_t kill_web_process(const Program& program) { return signal_web_process(program, SIGKILL); }

// Waits for a web process below the program other than the lost one.
bool another_web_process(const Program& program, pid_t lost) {
    return test_support::wait_until(
        [&] {
            const pid_t web = web_process_below(program.pid());
            return web > 0 && web != lost;
        },
        shell::testing::PROGRAM_TIMEOUT);
}

// Loses the page from its `lost`th loss within the minute on, each time once the new page
// is served and follows the pointer (a web process killed while it starts takes the
// program with it): the third is loaded again, the fourth ends the program with 101 and a
// line.
void lose_the_page_until_the_program_ends(Program& program, const std::string& window, const PanelSpot& spot, int lost,
                                          const std::filesystem::path& errors) {
    for (int loss = lost + 1; loss <= 3; ++loss) {
        SCOPED_TRACE(loss);
        ASSERT_TRUE(another_web_process(program, kill_web_process(program)));
        EXPECT_TRUE(takes_pointer(window));
        EXPECT_TRUE(page_follows_pointer(window, spot.outside_x, spot.outside_y, false));
        EXPECT_TRUE(page_follows_pointer(window, spot.x, spot.y, true));
    }
    kill_web_process(program);
    EXPECT_EQ(program.wait_exit_code(shell::testing::PROGRAM_TIMEOUT), 101);
    EXPECT_EQ(lines_with(errors, "the web view's page was lost"),
              std::vector<std::string>{"the web view's page was lost 4 times within 60 s: it is not loaded again"});
}

// The web process ends (killed here by its id, as the out-of-memory killer would): a new
// one serves the page again, and the window takes the mouse as the new page expects,
// which sends click-through only when it wants it other than that. The new page runs:
// its start-up calls are answered and its click-through poll follows the pointer (the
// WebDriver session ends with the lost page, so the X window shows it). Three losses
// within a minute are loaded again; the fourth ends the program with 101 and a message.
TEST(ProgramWebProcess, ALostWebProcessServesThePageAgainUntilItIsLostTooOften) {
    shell::testing::TempDir folder;
    const auto errors = folder.path() / "stderr";
    Program program({}, {}, {.stderr_file = errors});
    program.wait_for_page();
    const std::string window = program.window_id();
    const auto spot = panel_spot(program);
    ASSERT_TRUE(spot);
    ASSERT_TRUE(page_follows_pointer(window, spot->x, spot->y, true));
    // Click-through from here, which the page, its pointer on its panel, does not know of.
    ASSERT_EQ(program.invoke("set_window_passthrough", {{"passthrough", true}}), json({{"ok", nullptr}}));
    ASSERT_FALSE(takes_pointer(window));

    lose_the_page_until_the_program_ends(program, window, *spot, 0, errors);
}

// A web process that hangs without ending (stopped here) leaves a key press over its
// panel unanswered: WebKit reports it after a few seconds (for clicks and moves it does
// not), and the window lets clicks through meanwhile. Once the process answers again the
// window takes the pointer as the page wants it there, and the page's calls are answered.
TEST(ProgramWebProcess, AHungWebProcessLetsClicksThroughUntilItAnswersAgain) {
    Program program;
    program.wait_for_page();
    const std::string window = program.window_id();
    const auto spot = panel_spot(program);
    ASSERT_TRUE(spot);
    ASSERT_TRUE(page_follows_pointer(window, spot->x, spot->y, true));

    signal_web_process(program, SIGSTOP);
    sh("xdotool mousemove " + std::to_string(spot->x + 1) + " " + std::to_string(spot->y) + " key a");
    EXPECT_TRUE(test_support::wait_until([&] { return !takes_pointer(window); }, shell::testing::PROGRAM_TIMEOUT));
    signal_web_process(program, SIGCONT);
    EXPECT_TRUE(test_support::wait_until([&] { return takes_pointer(window); }, shell::testing::PROGRAM_TIMEOUT));
    EXPECT_EQ(program.invoke("shell|app_version"), json({{"ok", "0.1.7"}}));
    EXPECT_TRUE(page_follows_pointer(window, spot->outside_x, spot->outside_y, false));
}

// A process stopped by the test, sent SIGKILL by its descriptor when the test is done
// with it, whatever became of it: the program is to end it, but a failing test must not
// leave it behind.
class StoppedProcess {
public:
    explicit StoppedProcess(pid_t pid) : m_pidfd(shell::testing::open_process(pid)) {
        EXPECT_GE(m_pidfd, 0);
        ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGSTOP, nullptr, 0);
    }
    ~StoppedProcess() {
        ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
        ::close(m_pidfd);
    }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

    // Whether it has ended, waiting for that as long as only a hang takes.
    bool ends() const {
        pollfd ended{m_pidfd, POLLIN, 0};
        return ::poll(&ended, 1,
                      static_cast<int>(std::chrono::milliseconds(shell::testing::PROGRAM_TIMEOUT).count())) == 1;
    }

private:
    int m_pidfd;
};

// A web process that stays hung (stopped here, its hang reported as in the test above)
// is ended by the program once it has been reported unresponsive for the hung span (set
// short for this test build), and a new one serves the page: the window takes the pointer
// as a new page does, and the page's click-through poll is answered and follows the
// pointer again. The hang counts as a lost page: three more losses within the minute end
// the program.
TEST(ProgramWebProcess, AWebProcessHungForGoodIsEndedAndANewOneServesThePage) {
    shell::testing::TempDir folder;
    const auto errors = folder.path() / "stderr";
    Program program({}, {{"NIMB_HUNG_PAGE_MS", "2000"}}, {.stderr_file = errors});
    program.wait_for_page();
    const std::string window = program.window_id();
    const auto spot = panel_spot(program);
    ASSERT_TRUE(spot);
    ASSERT_TRUE(page_follows_pointer(window, spot->x, spot->y, true));

    const pid_t hung = web_process_below(program.pid());
    ASSERT_GT(hung, 0);
    StoppedProcess stopped(hung);
    sh("xdotool mousemove " + std::to_string(spot->x + 1) + " " + std::to_string(spot->y) + " key a");
    EXPECT_TRUE(test_support::wait_until([&] { return !takes_pointer(window); }, shell::testing::PROGRAM_TIMEOUT));
    ASSERT_TRUE(stopped.ends());
    ASSERT_TRUE(another_web_process(program, hung));
    EXPECT_TRUE(test_support::wait_until([&] { return takes_pointer(window); }, shell::testing::PROGRAM_TIMEOUT));
    EXPECT_TRUE(page_follows_pointer(window, spot->outside_x, spot->outside_y, false));
    EXPECT_TRUE(page_follows_pointer(window, spot->x, spot->y, true));

    lose_the_page_until_the_program_ends(program, window, *spot, 1, errors);
}

// Two claims are under way when their page is lost; the document loaded again read the
// state before they ended and shows the claim bubble. The one the pet service refuses
// changes nothing; the one that installs the pet has the page loaded once more, which
// then shows the pet (the window takes the pet's own size). That load is not a lost page:
// two more losses are loaded again within the minute. The WebDriver session ends with the
// lost page, so the page is seen through the window and the window's policy report.
TEST(ProgramWebProcess, AClaimThatOutlivesItsPageHasThePageLoadedAgainToShowThePet) {
    petpacks::testing::FakePetService service;
    const auto pack = petpacks::testing::make_pack({.file_count = 2});
    petpacks::testing::ScriptedAnswer refused(200, R"({"code":400,"message":"","data":null})");
    refused.hold_headers = service.gate();
    petpacks::testing::ScriptedAnswer claimed(200, petpacks::testing::envelope_of(pack, service.origin()));
    claimed.hold_headers = service.gate();
    service.script(petpacks::testing::CLAIM_PATH, {refused, claimed});
    petpacks::testing::serve_files(service, pack);
    auto arrived = std::make_shared<std::array<test_support::Gate, 2>>();
    auto arrivals = std::make_shared<std::atomic<std::size_t>>(0);
    service.on_arrival([=](const petpacks::testing::LoggedRequest& request) {
        if (request.path == petpacks::testing::CLAIM_PATH) (*arrived)[std::min<std::size_t>((*arrivals)++, 1)].open();
    });
    shell::testing::TempDir folder;
    const auto policy = folder.path() / "policy";
    Program program({}, {{"QUORVEL_API_BASE_URL", service.origin() + "/"}, {"NIMB_REPORT_POLICY", policy.string()}});
    program.wait_for_page();
    const std::string window = program.window_id();
    const auto spot = panel_spot(program);
    ASSERT_TRUE(spot);
    const Geometry claim_size = program.geometry();

    for (auto& gate : *arrived) {
        program.execute(R"(
            const channel = new window.__NIMB_BRIDGE__.Channel();
            window.__NIMB_BRIDGE__.invoke('claim_pet', {claimCode: 'ABCD-EFGH-JKMN', onEvent: channel}).catch(() => {});
            return true;)");
        ASSERT_TRUE(gate.wait_for(shell::testing::PROGRAM_TIMEOUT));
    }
    ASSERT_TRUE(another_web_process(program, kill_web_process(program)));
    ASSERT_TRUE(page_follows_pointer(window, spot->outside_x, spot->outside_y, false));
    ASSERT_TRUE(page_follows_pointer(window, spot->x, spot->y, true));
    const Geometry reloaded = program.geometry();
    EXPECT_EQ(std::pair(reloaded.width, reloaded.height), std::pair(claim_size.width, claim_size.height));

    refused.hold_headers->open();
    claimed.hold_headers->open();
    const auto shows_pet = [](const Geometry& g) { return g.width == 210 && g.height == 230; };
    EXPECT_TRUE(shows_pet(program.wait_geometry(shows_pet)));
    // Each lost once its page is served (its click-through poll answered with the pointer
    // off the window): a web process killed while it starts takes the program with it.
    for (int loss = 2; loss <= 3; ++loss) {
        SCOPED_TRACE(loss);
        const Geometry before = program.geometry();
        ASSERT_TRUE(another_web_process(program, kill_web_process(program)));
        EXPECT_TRUE(page_follows_pointer(window, before.x - 40, before.y - 40, false));
        EXPECT_TRUE(shows_pet(program.wait_geometry(shows_pet)));
    }
    EXPECT_FALSE(std::filesystem::exists(program.exit_file()));
    EXPECT_EQ(lines_with(policy, "reload-if-left"),
              std::vector<std::string>{"reload-if-left allowed nimb://localhost/index.html"});
}

// WebKit's launcher ends the program through GLib (SIGTRAP) when a web process is killed
// while it starts, before it has told the launcher its id. The pet is not kept then, but
// the program ends as a failed loop does: 101 and a line. Each new web process is killed
// here as soon as it is seen, so one of them is killed while it starts in nearly every
// run (the first here, in every run measured); one seen too late to be caught starting
// is a lost page, and the fourth of those ends the program with 101 and its own line.
TEST(ProgramWebProcess, AWebProcessKilledWhileItStartsEndsTheProgramWith101AndALine) {
    shell::testing::TempDir folder;
    const auto errors = folder.path() / "stderr";
    Program program({}, {}, {.stderr_file = errors});
    program.wait_for_page();

    pid_t lost = kill_web_process(program);
    const auto end = std::chrono::steady_clock::now() + shell::testing::PROGRAM_TIMEOUT;
    while (!std::filesystem::exists(program.exit_file()) && std::chrono::steady_clock::now() < end) {
        const pid_t web = web_process_below(program.pid());
        if (web <= 0 || web == lost) continue;
        const int pidfd = shell::testing::open_process(web);
        if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0), ::close(pidfd);
        lost = web;
    }
    EXPECT_EQ(program.wait_exit_code(shell::testing::PROGRAM_TIMEOUT), 101);
    const auto trapped = lines_with(errors, "the event loop failed");
    const auto lost_too_often = lines_with(errors, "the web view's page was lost");
    EXPECT_EQ(trapped.size() + lost_too_often.size(), 1u);
    EXPECT_EQ(trapped, (std::vector<std::string>(
                           trapped.size(),
                           "the event loop failed: a fatal error of GLib or WebKit (said above) ended the program")));
    RecordProperty("killed_while_starting", trapped.empty() ? "no" : "yes");
}

// On X11 the window's transparent parts are transparent only while a compositing manager
// runs: without one, at start and at each change, a line on standard error says so.
TEST(ProgramCompositing, EachChangeOfTheCompositingManagerIsSaidOnStandardError) {
    shell::testing::TempDir home;
    shell::testing::PrivateDisplay display;
    const auto errors = home.path() / "stderr";
    shell::testing::StartedProgram running(shell::testing::program_path(),
                                           shell::testing::private_environment(home.path(), display.name()),
                                           errors.string());
    const std::string none =
        "no compositing manager runs on display " + display.name() + ": the pet window's transparent parts show black";
    const std::string again =
        "a compositing manager runs on display " + display.name() + " again: the pet window is transparent";
    const auto said = [&] { return lines_with(errors, "compositing manager"); };
    const auto wait_for = [&](const std::vector<std::string>& lines) {
        (void)test_support::wait_until([&] { return said().size() >= lines.size(); }, shell::testing::PROGRAM_TIMEOUT);
        EXPECT_EQ(said(), lines);
    };
    wait_for({none});
    {
        shell::testing::StartedProgram manager("xcompmgr", {"DISPLAY=" + display.name()},
                                               (home.path() / "xcompmgr-stderr").string(), {"-n"});
        wait_for({none, again});
    }
    wait_for({none, again, none});
    // Still running: nothing of this ended it.
    EXPECT_EQ(running.wait_for_exit(std::chrono::seconds(0)), std::nullopt);
}

// The display goes away under the running program: a message, then exit code 101.
TEST(ProgramDisplay, ALostDisplayEndsTheProgramWith101AndAMessage) {
    shell::testing::TempDir home;
    shell::testing::PrivateDisplay display;
    const std::string errors = (home.path() / "stderr").string();
    shell::testing::StartedProgram running(shell::testing::program_path(),
                                           shell::testing::private_environment(home.path(), display.name()), errors);
    // The window exists, so the program holds its display connection.
    const std::string window = display.wait_for_window("ZorblinNimb");
    ASSERT_FALSE(window.empty());

    display.stop();
    const auto status = running.wait_for_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 101);
    std::ifstream in(errors);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("the display connection was lost: " + display.name()), std::string::npos) << text;
}

// A restart starts the file now at the program's path, as after an update or a package
// upgrade replaced it by rename; with nothing there, it says so and does not exit 0.
TEST(ProgramRestart, StartsTheFileNowAtTheProgramsPath) {
    struct Row {
        const char* name;
        bool replace;
        int exit_code;
    };
    const Row rows[] = {{"replaced by rename", true, 0}, {"removed", false, 101}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        shell::testing::TempDir folder;
        const auto installed = folder.path() / "quorvel-nimb";
        std::filesystem::copy_file(shell::testing::program_path(), installed);
        const auto started = folder.path() / "started";
        const char* before = std::getenv("NIMB_PROGRAM");
        const std::string previous = before ? before : "";
        setenv("NIMB_PROGRAM", installed.c_str(), 1);
        {
            Program program({"--beta", "two words"});
            program.wait_for_page();
            if (row.replace) {
                const auto fresh = folder.path() / "quorvel-nimb.new";
                std::ofstream(fresh) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << started.string() << ".part'\nmv '"
                                     << started.string() << ".part' '" << started.string() << "'\n";
                std::filesystem::permissions(fresh, std::filesystem::perms::owner_all);
                std::filesystem::rename(fresh, installed);
            } else {
                std::filesystem::remove(installed);
            }
            program.execute("window.__NIMB_BRIDGE__.invoke('restart_app', {}); return true;");
            EXPECT_EQ(program.wait_exit_code(), row.exit_code);
            if (row.replace) {
                EXPECT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(started); },
                                                     std::chrono::seconds(15)));
                std::ifstream in(started);
                const std::string args((std::istreambuf_iterator<char>(in)), {});
                EXPECT_EQ(args, "--beta\ntwo words\n");
            }
        }
        if (before)
            setenv("NIMB_PROGRAM", previous.c_str(), 1);
        else
            unsetenv("NIMB_PROGRAM");
    }
}

}  // namespace

// The web process paints on the processor and Mesa's rasterizer draws on one thread; what
// the user set in the environment stays.
TEST(ProgramRendering, TheWebProcessGetsThePaintingVariablesUnlessTheUserSetThem) {
    const auto web_process_environment = [](pid_t program) {
        const pid_t web = shell::testing::web_process_below(program);
        return web < 0 ? std::map<std::string, std::string>{} : test_support::start_environment(web);
    };
    const struct {
        std::vector<std::pair<std::string, std::string>> env;
        std::string cpu_rendering, rasterizer_threads;
    } rows[] = {
        {{}, "1", "0"},
        {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}, {"LP_NUM_THREADS", "3"}}, "0", "3"},
    };
    for (const auto& row : rows) {
        Program program({}, row.env);
        program.wait_for_page();
        auto variables = web_process_environment(program.pid());
        ASSERT_FALSE(variables.empty()) << "no web process below the program";
        EXPECT_EQ(variables["WEBKIT_SKIA_ENABLE_CPU_RENDERING"], row.cpu_rendering);
        EXPECT_EQ(variables["LP_NUM_THREADS"], row.rasterizer_threads);
    }
}

// A start that fails part-way (here the program ends before the driver reaches it) throws,
// and by then whatever it started, the driver first, has ended: nothing is left to hold
// the test's output open.
TEST(ProgramHelper, AStartThatFailsPartWayLeavesNothingRunning) {
    shell::testing::TempDir folder;
    const auto ends_at_once = folder.path() / "ends-at-once";
    std::ofstream(ends_at_once) << "#!/bin/sh\nexit 3\n";
    std::filesystem::permissions(ends_at_once, std::filesystem::perms::owner_all);
    const char* before = std::getenv("NIMB_PROGRAM");
    const std::string previous = before ? before : "";
    setenv("NIMB_PROGRAM", ends_at_once.c_str(), 1);
    EXPECT_THROW(Program program, std::runtime_error);
    if (before)
        setenv("NIMB_PROGRAM", previous.c_str(), 1);
    else
        unsetenv("NIMB_PROGRAM");
    EXPECT_EQ(test_support::children_of(getpid()), std::vector<pid_t>{});
}

// Those variables are for the program's own web view: the programs it starts for the
// user (the browser with the home page, the program started again) get the environment
// the program itself was started with.
TEST(ProgramRendering, ProgramsStartedForTheUserGetTheEnvironmentTheProgramWasStartedWith) {
    const std::vector<std::string> watched = {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "LP_NUM_THREADS", "GDK_BACKEND",
                                              "NIMB_USERS_OWN"};
    const auto value_of = [](const std::map<std::string, std::string>& variables, const std::string& name) {
        const auto found = variables.find(name);
        return found == variables.end() ? std::string("(unset)") : "=" + found->second;
    };
    const std::vector<std::pair<std::string, std::string>> rows[] = {
        {},
        {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}, {"LP_NUM_THREADS", "3"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.empty() ? "nothing set by the user" : "the painting variables set by the user");
        shell::testing::TempDir folder;
        // A browser opener on the search path and a copy of the program that the restart
        // finds replaced, both writing down the environment they were started with.
        const auto opened = folder.path() / "opener-environment";
        const auto restarted = folder.path() / "restart-environment";
        const auto recorder = [](const std::filesystem::path& record) {
            return "#!/bin/sh\ncat /proc/$$/environ > '" + record.string() + ".part'\nmv '" + record.string() +
                   ".part' '" + record.string() + "'\n";
        };
        std::filesystem::create_directory(folder.path() / "bin");
        std::ofstream(folder.path() / "bin" / "xdg-open") << recorder(opened);
        std::filesystem::permissions(folder.path() / "bin" / "xdg-open", std::filesystem::perms::owner_all);
        const auto installed = folder.path() / "quorvel-nimb";
        std::filesystem::copy_file(shell::testing::program_path(), installed);
        const char* before = std::getenv("NIMB_PROGRAM");
        const std::string previous = before ? before : "";
        setenv("NIMB_PROGRAM", installed.c_str(), 1);

        auto env = row;
        env.emplace_back("PATH", (folder.path() / "bin").string() + ":" + std::getenv("PATH"));
        env.emplace_back("NIMB_USERS_OWN", "kept");
        {
            Program program({}, env);
            program.wait_for_page();
            const auto started_with = test_support::start_environment(program.pid());
            ASSERT_EQ(started_with.at("NIMB_USERS_OWN"), "kept");
            const auto expect_started_like_the_program = [&](const std::filesystem::path& record) {
                SCOPED_TRACE(record.filename().string());
                ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(record); },
                                                     std::chrono::seconds(30)));
                const auto child = test_support::environment_variables(test_support::read_file(record));
                for (const auto& name : watched) {
                    SCOPED_TRACE(name);
                    EXPECT_EQ(value_of(child, name), value_of(started_with, name));
                }
            };

            EXPECT_EQ(program.invoke("open_homepage"), json({{"ok", nullptr}}));
            expect_started_like_the_program(opened);

            const auto fresh = folder.path() / "quorvel-nimb.new";
            std::ofstream(fresh) << recorder(restarted);
            std::filesystem::permissions(fresh, std::filesystem::perms::owner_all);
            std::filesystem::rename(fresh, installed);
            program.execute("window.__NIMB_BRIDGE__.invoke('restart_app', {}); return true;");
            EXPECT_EQ(program.wait_exit_code(), 0);
            expect_started_like_the_program(restarted);
        }
        if (before)
            setenv("NIMB_PROGRAM", previous.c_str(), 1);
        else
            unsetenv("NIMB_PROGRAM");
    }
}
