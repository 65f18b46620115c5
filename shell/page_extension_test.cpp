// The web process's extension of the real program under Xvfb: the page's cursor calls
// answered where the page runs, equal to the program's own answers, read at the call,
// refused without the key, and the program answering when the extension is not there.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "shell/testing/program.hpp"
#include "test_support/wait.hpp"

// Last: Xlib's macros (None, Bool) must not meet the headers above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using shell::testing::Geometry;
using shell::testing::json;
using shell::testing::Program;
using shell::testing::sh;

// The tests' own connection to the display, to put the pointer anywhere.
class TestPointer {
public:
    TestPointer() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display) throw std::runtime_error("no display");
    }
    ~TestPointer() { XCloseDisplay(m_display); }
    TestPointer(const TestPointer&) = delete;
    TestPointer& operator=(const TestPointer&) = delete;

    // Returns once the server has moved the pointer.
    void move_to(int x, int y) {
        XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, x, y);
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

// The cursor through the page's own road, the extension alone and the program alone.
struct Answers {
    json page, extension, program;
};
Answers ask_every_road(Program& program) {
    const json all = program.execute(R"(
        const bridge = window.__NIMB_BRIDGE__;
        const settle = (p) => p.then(v => ({ok: v}), e => ({error: String(e)}));
        return Promise.all([
            settle(bridge.invoke('get_window_cursor_position', {})),
            settle(Promise.resolve().then(() => bridge.testing.viaExtension())),
            settle(bridge.testing.viaProgram('get_window_cursor_position', {})),
        ]);
    )");
    if (!all.is_array() || all.size() != 3) return {all, all, all};
    return {all[0], all[1], all[2]};
}

json position(double x, double y) { return {{"ok", {{"x", x}, {"y", y}}}}; }

void expect_all_roads(Program& program, TestPointer& pointer, const Geometry& g, int dx, int dy, double scale) {
    SCOPED_TRACE("pointer at " + std::to_string(dx) + ", " + std::to_string(dy) + " from the window's corner");
    pointer.move_to(g.x + dx, g.y + dy);
    const Answers answers = ask_every_road(program);
    const json expected = position(dx / scale, dy / scale);
    EXPECT_EQ(answers.extension, expected);
    EXPECT_EQ(answers.page, expected);
    EXPECT_EQ(answers.program, expected);
}

TEST(ProgramPageCursor, ThePageGetsTheProgramsAnswerFromItsOwnProcessAtEveryScale) {
    TestPointer pointer;
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        Program program({}, {{"GDK_SCALE", std::to_string(scale)}});
        program.wait_for_page();
        ASSERT_EQ(program.invoke("set_window_mode", {{"mode", "claim"}, {"scale", 1}}), json({{"ok", nullptr}}));
        Geometry g = program.wait_geometry([&](const Geometry& g) { return g.width == 280 * scale; });
        ASSERT_EQ(g.width, 280 * scale);
        const struct {
            int dx, dy;
        } points[] = {
            {37, 51},                         // inside; half a logical pixel at scale 2
            {0, 0},                           // the top-left corner
            {g.width - 1, g.height - 1},      // the last pixel inside
            {g.width, g.height},              // just past the bottom-right corner
            {-1, 5},                          // just left of the window
            {g.width + 20, 10},               // right of the window
            {-g.x, -g.y},                     // the screen's corner
            {g.width / 2 + 1, g.height / 3},  // inside again: every answer is read anew
        };
        for (const auto& p : points) expect_all_roads(program, pointer, g, p.dx, p.dy, scale);

        // Moved by the program: the first answer after the move already knows it.
        ASSERT_TRUE(program.invoke("move_pet_window", {{"deltaX", -300}}).contains("ok"));
        const int left = g.x - 300 * scale;
        g = program.wait_geometry([&](const Geometry& g) { return g.x == left; });
        ASSERT_EQ(g.x, left);
        expect_all_roads(program, pointer, g, 3, 7, scale);
        expect_all_roads(program, pointer, g, -5, g.height + 1, scale);

        // Moved by someone else: the extension reads X at the call; the program keeps the
        // place it read until X tells it of the move. (GDK reads a window's place in
        // whole logical pixels, so the program would be half a pixel off at an odd place.)
        sh("xdotool windowmove " + program.window_id() + " 102 204");
        g = program.wait_geometry([](const Geometry& g) { return g.x == 102 && g.y == 204; });
        ASSERT_EQ(g.x, 102);
        pointer.move_to(g.x + 9, g.y + 4);
        EXPECT_EQ(ask_every_road(program).extension, position(9.0 / scale, 4.0 / scale));
        ASSERT_TRUE(test_support::wait_until(
            [&] { return ask_every_road(program).program == position(9.0 / scale, 4.0 / scale); },
            std::chrono::seconds(20)));
        expect_all_roads(program, pointer, g, 9, 4, scale);
    }
}

TEST(ProgramPageCursor, TheExtensionServesOnlyTheKeyAndThePagesMainFrame) {
    Program program;
    program.wait_for_page();
    const json refused = program.execute(R"(
        const f = window.__NIMB_CURSOR__;
        const refusal = (...args) => { try { f(...args); return 'answered'; } catch (e) { return e.message; } };
        return [refusal('guess'), refusal(), refusal(42), refusal({})];
    )");
    EXPECT_EQ(refused, json({"invalid invoke key", "invalid invoke key", "invalid invoke key", "invalid invoke key"}));
    const json kept = program.execute(R"(
        try { window.__NIMB_CURSOR__ = () => ({x: 1, y: 2}); } catch (e) {}
        try { delete window.__NIMB_CURSOR__; } catch (e) {}
        return [typeof window.__NIMB_CURSOR__, Object.keys(window).includes('__NIMB_CURSOR__'),
                window.__NIMB_BRIDGE__.testing.viaExtension() !== null];
    )");
    EXPECT_EQ(kept, json({"function", false, true}));
    const json framed = program.execute(R"(
        const frame = document.createElement('iframe');
        document.body.appendChild(frame);
        const seen = typeof frame.contentWindow.__NIMB_CURSOR__;
        frame.remove();
        return seen;
    )");
    EXPECT_EQ(framed, "undefined");
}

// The web process that decodes the pet service's pictures runs in WebKit's sandbox (its
// own process namespace), and the extension answers from inside it.
TEST(ProgramPageCursor, TheWebProcessRunsSandboxedWithTheExtensionInside) {
    Program program;
    program.wait_for_page();
    const auto namespace_of = [](pid_t pid) {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", ec).string();
    };
    const pid_t web = shell::testing::web_process_below(program.pid());
    ASSERT_GT(web, 0) << "no web process below the program";
    EXPECT_NE(namespace_of(web), namespace_of(program.pid()));
    EXPECT_EQ(program.execute("return typeof window.__NIMB_BRIDGE__.testing.viaExtension().x"), "number");
}

// The commands that reached the program, from its automation report.
std::string reported_commands(Program& program, const fs::path& report, std::string_view until) {
    std::string seen;
    // Later lines are written with a command that comes 100 ms after the last write.
    static_cast<void>(test_support::wait_until(
        [&] {
            program.invoke("shell|app_version");
            std::ifstream in(report);
            seen.assign(std::istreambuf_iterator<char>(in), {});
            return seen.find(until) != std::string::npos;
        },
        std::chrono::seconds(30)));
    return seen;
}

TEST(ProgramPageCursor, ThePollStaysInTheWebProcessWhereverTheExtensionIsFoundAndGoesOnWithoutIt) {
    TestPointer pointer;
    const struct {
        const char* name;
        bool copy_program, with_extension;
    } rows[] = {
        {"the build tree", false, true},
        {"installed beside the program", true, true},
        {"the extension removed", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        shell::testing::TempDir folder;
        std::string program_file = shell::testing::program_path();
        if (row.copy_program) {
            const auto bin = folder.path() / "bin";
            fs::create_directories(bin);
            program_file = (bin / "quorvel-nimb").string();
            fs::copy_file(shell::testing::program_path(), program_file);
            if (row.with_extension) {
                const auto lib = bin / NIMB_PAGE_EXTENSION_FROM_BINDIR;
                fs::create_directories(lib);
                fs::copy_file(NIMB_PAGE_EXTENSION, lib / fs::path(NIMB_PAGE_EXTENSION).filename());
            }
        }
        const char* before = std::getenv("NIMB_PROGRAM");
        const std::string previous = before ? before : "";
        setenv("NIMB_PROGRAM", program_file.c_str(), 1);
        {
            // Outside the window, so the page's first poll answer turns click-through on.
            pointer.move_to(0, 0);
            const auto report = folder.path() / "commands";
            Program program({}, {{"NIMB_REPORT_COMMANDS", report.string()}});
            program.wait_for_page();
            const std::string commands = reported_commands(program, report, "set_window_passthrough");
            EXPECT_NE(commands.find("set_window_passthrough"), std::string::npos) << commands;
            EXPECT_EQ(commands.find("get_window_cursor_position") == std::string::npos, row.with_extension) << commands;
            EXPECT_EQ(program.execute("return typeof window.__NIMB_CURSOR__"),
                      row.with_extension ? "function" : "undefined");

            const Geometry g = program.geometry();
            pointer.move_to(g.x + 11, g.y + 13);
            const Answers answers = ask_every_road(program);
            EXPECT_EQ(answers.page, position(11, 13));
            EXPECT_EQ(answers.program, position(11, 13));
            EXPECT_EQ(answers.extension, row.with_extension ? position(11, 13) : json({{"ok", nullptr}}));
        }
        if (before)
            setenv("NIMB_PROGRAM", previous.c_str(), 1);
        else
            unsetenv("NIMB_PROGRAM");
    }
}

}  // namespace
