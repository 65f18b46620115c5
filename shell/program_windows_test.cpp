// The real Windows program under wine, its web view played by the stand-in loader:
// start-up and the window, the page's files and the asset protocol, commands and
// their answers, the page's limits, and the ways out.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "petpacks/testing/packs.hpp"
#include "shell/testing/windows_program.hpp"
#include "test_support/wait.hpp"
#include "test_support/winsock_http_server.hpp"
#include "webshell/win32/testing/webview_standin/bytes_text.hpp"
#include "webshell/win32/testing/webview_standin/dwm_standin.hpp"

namespace {

using namespace std::string_literals;
using shell::testing::data_dir;
using shell::testing::json;
using shell::testing::profile_dir;
using shell::testing::WindowsProgram;
using standin::from_base64;

constexpr int MARGIN = 24;  // at scale 1, which wine's desktop has

std::string header(const json& response, std::string_view name) {
    for (const auto& pair : response["headers"]) {
        if (_stricmp(pair[0].get<std::string>().c_str(), std::string(name).c_str()) == 0) return pair[1];
    }
    return "<none>";
}

// The events named so from the event number `from` on.
std::size_t count_events(const std::vector<json>& events, std::string_view name, std::size_t from = 0) {
    return static_cast<std::size_t>(
        std::count_if(events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())), events.end(),
                      [&](const json& event) { return event["event"] == name; }));
}

bool is_reload(const json& event) { return event["event"] == "navigate" && event.value("reload", false); }

bool rect_is(const WindowsProgram& program, int left, int top, int width, int height) {
    const RECT r = program.window_rect();
    return r.left == left && r.top == top && r.right - r.left == width && r.bottom - r.top == height;
}

std::string describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
           std::to_string(r.bottom - r.top);
}

class ProgramWindows : public ::testing::Test {
protected:
    void SetUp() override {
        program = std::make_unique<WindowsProgram>();
        program->wait_ready();
    }
    std::unique_ptr<WindowsProgram> program;
};

TEST_F(ProgramWindows, StartUpPlacesThePetWindowAtTheBottomRightOfTheWorkArea) {
    const RECT wa = program->work_area();
    // The setup hook moves the 280 × 350 window in once the loop runs.
    const bool placed = test_support::wait_until(
        [&] { return rect_is(*program, wa.right - MARGIN - 280, wa.bottom - MARGIN - 350, 280, 350); },
        standin::testing::HANG);
    EXPECT_TRUE(placed) << describe(program->window_rect()) << " in work area " << describe(wa);

    const LONG_PTR style = program->style();
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_EQ(style & WS_CAPTION, 0);
    EXPECT_EQ(style & WS_THICKFRAME, 0);
    EXPECT_TRUE(style & WS_VISIBLE);
    // The web view's child window is drawn into the window's own surface.
    EXPECT_EQ(style & WS_CLIPCHILDREN, 0);
    const LONG_PTR ex_style = program->ex_style();
    EXPECT_TRUE(ex_style & WS_EX_TOPMOST);
    EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW);
    EXPECT_EQ(ex_style & WS_EX_APPWINDOW, 0);
    EXPECT_EQ(ex_style & WS_EX_TRANSPARENT, 0);
    // Transparent through the desktop window manager: the window keeps its redirection
    // surface, is no layered window, and asked for a blur behind a region that covers
    // none of it, so the manager takes the surface's alpha.
    EXPECT_EQ(ex_style & (WS_EX_NOREDIRECTIONBITMAP | WS_EX_LAYERED), 0);
    namespace dwm = standin::dwm;
    const auto blur = reinterpret_cast<UINT_PTR>(GetPropW(program->window(), dwm::BLUR_BEHIND_PROPERTY));
    EXPECT_EQ(blur, dwm::ASKED | dwm::ENABLE_FLAG | dwm::ENABLED | dwm::REGION_FLAG | dwm::BLURS_NOTHING);
    wchar_t title[64] = {};
    GetWindowTextW(program->window(), title, 64);
    EXPECT_STREQ(title, L"ZorblinNimb");

    // Transparent behind the page, filling the window, and no developer tools.
    const json controller = program->page().call({{"op", "controller"}});
    EXPECT_EQ(controller["background"], json({0, 0, 0, 0}));
    EXPECT_EQ(controller["bounds"], json({0, 0, 280, 350}));
    const json web_view = program->page().call({{"op", "web_view"}});
    EXPECT_EQ(web_view["settings"].value("AreDevToolsEnabled", true), false) << web_view.dump();
    EXPECT_EQ(web_view["source"], "http://nimb.localhost/index.html");
    // The bridge once per document, carrying a key no one can guess, and in place when
    // the page's document was made.
    ASSERT_EQ(web_view["scripts"].size(), 1u);
    EXPECT_EQ(program->key().size(), 48u);
    const auto navigation = program->page().wait_event("navigate");
    ASSERT_TRUE(navigation);
    EXPECT_EQ(navigation->at("uri"), "http://nimb.localhost/index.html");
    EXPECT_EQ(navigation->at("scripts"), 1) << navigation->dump();

    // The profile lies in the local application data, outside the asset protocol's scope.
    const auto environment = program->page().wait_event("environment");
    ASSERT_TRUE(environment);
    EXPECT_EQ(environment->at("userDataFolder"), webshell::win32::narrow(profile_dir().wstring()));
    // Transparent from the first frame, before the page sets its background.
    EXPECT_EQ(environment->at("defaultBackgroundColor"), "0");
}

TEST_F(ProgramWindows, PageFilesComeFromTheEmbeddedTableWithThePolicyOnHtml) {
    const json index = program->request("http://nimb.localhost/index.html");
    ASSERT_TRUE(index["raised"]);
    EXPECT_EQ(index["network"], false);
    ASSERT_TRUE(index["response"].is_object()) << index.dump();
    const json& page = index["response"];
    EXPECT_EQ(page["status"], 200);
    EXPECT_EQ(header(page, "Content-Type").rfind("text/html", 0), 0u) << header(page, "Content-Type");
    const std::string policy = header(page, "Content-Security-Policy");
    EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << policy;
    const std::string html = from_base64(page["body"].get<std::string>());
    EXPECT_NE(html.find("<div id=\"root\">"), std::string::npos) << html;

    // Every path the table lacks answers the page itself, with its policy.
    struct Row {
        const char* path;
        bool html;
    };
    const Row rows[] = {
        {"/", true},
        {"/index", true},
        {"/index.html/", true},
        {"/no/such/page", true},
        {"/assets/index-00000000.js", true},
        {"/%69ndex.html", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const json answer = program->request(std::string(shell::testing::ORIGIN) + row.path);
        ASSERT_TRUE(answer["response"].is_object()) << answer.dump();
        EXPECT_EQ(answer["response"]["status"], 200);
        EXPECT_EQ(from_base64(answer["response"]["body"].get<std::string>()), html);
        EXPECT_EQ(header(answer["response"], "Content-Security-Policy"), policy);
    }

    // The page's own script: a script, without the policy of HTML answers, whatever query
    // its address carries.
    std::smatch found;
    ASSERT_TRUE(std::regex_search(html, found, std::regex(R"re(src="(/assets/index-[^"]+\.js)")re"))) << html;
    std::string script_body;
    for (const std::string query : {"", "?v=1", "?"}) {
        SCOPED_TRACE(query);
        const json script = program->request(std::string(shell::testing::ORIGIN) + found[1].str() + query);
        ASSERT_TRUE(script["response"].is_object());
        EXPECT_EQ(script["response"]["status"], 200);
        EXPECT_NE(header(script["response"], "Content-Type").find("javascript"), std::string::npos);
        EXPECT_EQ(header(script["response"], "Content-Security-Policy"), "<none>");
        const std::string body = from_base64(script["response"]["body"].get<std::string>());
        EXPECT_GT(body.size(), 1000u);
        if (query.empty()) script_body = body;
        EXPECT_EQ(body, script_body);
    }
}

TEST_F(ProgramWindows, TheAssetProtocolServesRangesOfFilesInTheDataFolderOnly) {
    const auto pets = data_dir() / "pets" / "cat";
    std::filesystem::create_directories(pets);
    const std::string bytes = "0123456789abcdef";
    std::ofstream(pets / "strip one.png", std::ios::binary) << bytes;
    const auto outside = data_dir().parent_path() / "nimb-outside.png";
    std::ofstream(outside, std::ios::binary) << bytes;
    const auto url = [](const std::filesystem::path& path) {
        std::string encoded;
        for (const unsigned char c : webshell::win32::narrow(path.wstring())) {
            if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
                encoded += static_cast<char>(c);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                encoded += hex;
            }
        }
        return "http://asset.localhost/" + encoded;
    };

    struct Row {
        const char* name;
        std::filesystem::path path;
        const char* range;
        int status;
        const char* body;
        const char* content_range;
    };
    const Row rows[] = {
        {"whole file", pets / "strip one.png", nullptr, 200, "0123456789abcdef", "<none>"},
        {"a range", pets / "strip one.png", "bytes=2-5", 206, "2345", "bytes 2-5/16"},
        {"an open range", pets / "strip one.png", "bytes=10-", 206, "abcdef", "bytes 10-15/16"},
        {"a suffix range", pets / "strip one.png", "bytes=-3", 206, "def", "bytes 13-15/16"},
        {"past the end", pets / "strip one.png", "bytes=16-20", 416, nullptr, "bytes */16"},
        {"outside the data folder", outside, nullptr, 403, nullptr, "<none>"},
        {"climbing out", pets / ".." / ".." / ".." / "nimb-outside.png", nullptr, 403, nullptr, "<none>"},
        {"missing", pets / "missing.png", nullptr, 404, nullptr, "<none>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        json headers = json::object();
        if (row.range) headers["Range"] = row.range;
        const json answer = program->request(url(row.path), headers);
        ASSERT_TRUE(answer["response"].is_object()) << answer.dump();
        EXPECT_EQ(answer["network"], false);
        const json& response = answer["response"];
        EXPECT_EQ(response["status"], row.status);
        if (row.body) {
            EXPECT_EQ(from_base64(response["body"].get<std::string>()), row.body);
        }
        EXPECT_EQ(header(response, "Content-Range"), row.content_range);
        // A file's bytes are inert whatever they hold: nothing guesses their type.
        if (row.body) {
            EXPECT_EQ(header(response, "X-Content-Type-Options"), "nosniff");
        }
    }
    std::filesystem::remove(outside);
}

TEST_F(ProgramWindows, ToDoCommandsKeepTheListInTheDataFolder) {
    EXPECT_EQ(program->invoke("load_todos"), json({{"value", json::array()}}));
    const json created = program->invoke("create_todo", {{"title", "feed the cat"}, {"reminderContentHidden", false}});
    ASSERT_TRUE(created.contains("value")) << created.dump();
    EXPECT_EQ(created["value"]["title"], "feed the cat");
    const json loaded = program->invoke("load_todos");
    ASSERT_EQ(loaded["value"].size(), 1u) << loaded.dump();
    EXPECT_EQ(loaded["value"][0]["title"], "feed the cat");
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "todos.json"));
    EXPECT_EQ(program->invoke("create_todo", {{"title", "   "}, {"reminderContentHidden", false}}).count("error"), 1u);
}

TEST_F(ProgramWindows, WindowModeAndMovesSizeAndPlaceTheRealWindow) {
    const RECT wa = program->work_area();
    ASSERT_TRUE(test_support::wait_until(
        [&] { return rect_is(*program, wa.right - MARGIN - 280, wa.bottom - MARGIN - 350, 280, 350); },
        standin::testing::HANG));
    const int anchor_x = wa.right - MARGIN - 280 / 2;
    const int bottom = wa.bottom - MARGIN;

    EXPECT_EQ(program->invoke("set_window_mode", {{"mode", "pet"}, {"scale", 1}}), json({{"value", nullptr}}));
    EXPECT_TRUE(rect_is(*program, anchor_x - 105, bottom - 230, 210, 230)) << describe(program->window_rect());

    // A panel keeps the bottom-centre unless an edge pushes it in.
    EXPECT_EQ(program->invoke("set_window_mode", {{"mode", "todo"}, {"scale", 1}}), json({{"value", nullptr}}));
    EXPECT_TRUE(rect_is(*program, wa.right - MARGIN - 340, bottom - 540, 340, 540)) << describe(program->window_rect());
    EXPECT_EQ(program->invoke("set_window_mode", {{"mode", "pet"}, {"scale", 1}}), json({{"value", nullptr}}));
    EXPECT_TRUE(rect_is(*program, anchor_x - 105, bottom - 230, 210, 230)) << describe(program->window_rect());

    // Each move is told to the web view, so its drop-downs open where the window now is.
    const int moves_before = program->page().call({{"op", "controller"}})["parentMoves"];
    const json moved = program->invoke("move_pet_window", {{"deltaX", -40}});
    EXPECT_EQ(moved, json({{"value", {{"hitBoundary", false}, {"x", anchor_x - 105 - 40}}}}));
    EXPECT_TRUE(rect_is(*program, anchor_x - 105 - 40, bottom - 230, 210, 230)) << describe(program->window_rect());
    EXPECT_GT(program->page().call({{"op", "controller"}})["parentMoves"].get<int>(), moves_before);
    const json to_edge = program->invoke("move_pet_window", {{"deltaX", 100000}});
    const int right_most = wa.right - 12 - 210;
    EXPECT_EQ(to_edge, json({{"value", {{"hitBoundary", true}, {"x", right_most}}}}));
    EXPECT_EQ(program->window_rect().left, right_most);

    EXPECT_EQ(program->invoke("set_window_mode", {{"mode", "Pet"}, {"scale", 1}}),
              json({{"error", "未知的桌宠窗口模式"}}));
}

// The styles of the mouse alone change, each with a frame change; no layered
// attributes are set, which would have the window manager draw the web view blank.
TEST_F(ProgramWindows, ClickThroughTurnsMouseInputOffAndOn) {
    constexpr LONG_PTR MARKS = WS_EX_TRANSPARENT | WS_EX_LAYERED;
    EXPECT_EQ(program->ex_style() & MARKS, 0);
    auto& page = program->page();
    for (const bool passthrough : {true, false, true, false}) {
        SCOPED_TRACE(passthrough);
        const std::size_t from = page.event_count();
        EXPECT_EQ(program->invoke("set_window_passthrough", {{"passthrough", passthrough}}),
                  json({{"value", nullptr}}));
        EXPECT_EQ(program->ex_style() & MARKS, passthrough ? MARKS : 0);
        EXPECT_TRUE(program->ex_style() & WS_EX_TOPMOST);
        const auto changed = page.wait_event("frame_changed", from);
        ASSERT_TRUE(changed);
        EXPECT_EQ(static_cast<LONG_PTR>(changed->at("exStyle").get<std::uint64_t>()) & MARKS, passthrough ? MARKS : 0);
        BYTE alpha = 0;
        DWORD flags = 0;
        EXPECT_FALSE(GetLayeredWindowAttributes(program->window(), nullptr, &alpha, &flags))
            << "alpha " << int(alpha) << " flags " << flags;
    }
}

// A capture hides the pet while the page's poll goes on asking for click-through. A
// window made layered while hidden is not drawn again when shown, so a hidden window
// keeps its styles and takes the state asked for last once it is shown again.
TEST(ProgramWindowsCapture, ClickThroughAskedForWhileHiddenWaitsForTheShow) {
    constexpr LONG_PTR MARKS = WS_EX_TRANSPARENT | WS_EX_LAYERED;
    // The selection ends when the test opens the gate. wine gives every process its own
    // SystemRoot whatever its parent asks, so powershell.exe there is the fake for a while.
    const std::filesystem::path powershell =
        std::filesystem::path(_wgetenv(L"SystemRoot")) / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    struct Replaced {
        std::filesystem::path path, kept;
        ~Replaced() {
            std::error_code ec;
            std::filesystem::copy_file(kept, path, std::filesystem::copy_options::overwrite_existing, ec);
            std::filesystem::remove(kept, ec);
        }
    } replaced{powershell, std::filesystem::temp_directory_path() /
                               ("nimb-powershell-" + std::to_string(GetCurrentProcessId()) + ".exe")};
    std::filesystem::copy_file(powershell, replaced.kept, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(shell::testing::this_program().parent_path() / NIMB_FAKE_POWERSHELL, powershell,
                               std::filesystem::copy_options::overwrite_existing);
    const std::wstring gate_name = L"nimb-capture-gate-" + std::to_wstring(GetCurrentProcessId());
    struct Gate {
        HANDLE event;
        // Open at the end, whatever failed: no selection outlives the test.
        ~Gate() {
            SetEvent(event);
            CloseHandle(event);
        }
    } gate{CreateEventW(nullptr, FALSE, FALSE, gate_name.c_str())};
    ASSERT_NE(gate.event, nullptr);
    shell::testing::StartOptions options;
    options.env = {{L"NIMB_FAKE_ANSWER", L"gate"}, {L"NIMB_FAKE_GATE", gate_name}};
    WindowsProgram program(options);
    program.wait_ready();
    auto& page = program.page();
    const auto visible = [&] { return IsWindowVisible(program.window()) != FALSE; };

    struct Row {
        const char* name;
        std::vector<bool> asked;  // while hidden
        LONG_PTR after;
    };
    const Row rows[] = {
        {"on", {true}, MARKS},
        {"on and off", {true, false}, 0},
        {"on, off and on", {true, false, true}, MARKS},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // On, so the capture has it to turn off first, on the shown window: one frame change.
        ASSERT_EQ(program.invoke("set_window_passthrough", {{"passthrough", true}}), json({{"value", nullptr}}));
        const std::size_t from = page.event_count();
        const long long capture = program.send("capture_screen_region");
        ASSERT_TRUE(test_support::wait_until([&] { return !visible(); }, standin::testing::HANG));
        for (const bool passthrough : row.asked) {
            EXPECT_EQ(program.invoke("set_window_passthrough", {{"passthrough", passthrough}}),
                      json({{"value", nullptr}}));
            EXPECT_EQ(program.ex_style() & MARKS, 0);
            EXPECT_FALSE(visible());
        }
        SetEvent(gate.event);
        EXPECT_EQ(program.answer_to(capture, from),
                  json({{"value", {{"copied", true}, {"saved", false}, {"path", nullptr}}}}));
        EXPECT_TRUE(visible());
        EXPECT_EQ(program.ex_style() & MARKS, row.after);
        const auto events = page.events();
        std::size_t changes = 0;
        for (std::size_t i = from; i < events.size(); ++i) {
            if (events[i]["event"] != "frame_changed") continue;
            ++changes;
            EXPECT_TRUE(events[i]["visible"]) << events[i].dump();
        }
        EXPECT_EQ(changes, row.after ? 2u : 1u);
    }
}

TEST_F(ProgramWindows, AWrongInvokeKeyIsRefusedBeforeAnyCommandRuns) {
    std::string one_off = program->key();
    one_off.back() = one_off.back() == '0' ? '1' : '0';
    std::string upper = program->key();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Row {
        const char* name;
        json key;
        const char* error;
    };
    const Row rows[] = {
        {"a guess", "guess", "invalid invoke key"},
        {"one digit off", one_off, "invalid invoke key"},
        {"in other case", upper, "invalid invoke key"},
        {"a prefix", program->key().substr(0, 47), "invalid invoke key"},
        {"a number", 12, "invalid invoke key"},
        {"no key", json(), "invalid invoke key"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        json request = {{"cmd", "create_todo"},
                        {"args", {{"title", "not from our page"}, {"reminderContentHidden", false}}}};
        if (!row.key.is_null()) request["key"] = row.key;
        EXPECT_EQ(program->invoke_raw(request), json({{"error", row.error}}));
    }
    EXPECT_EQ(program->invoke("load_todos"), json({{"value", json::array()}}));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "todos.json"));
}

// Posts a message with id 7 as the page would, then a call of our own page; true when
// the message got no answer before that call's (the program takes messages in order).
bool dropped(WindowsProgram& program, json message, std::string_view source = shell::testing::PAGE) {
    auto& page = program.page();
    const std::size_t from = page.event_count();
    page.call({{"op", "message"}, {"source", source}, std::move(message)});
    EXPECT_EQ(program.invoke("shell|app_version"), json({{"value", "0.1.7"}}));
    const auto events = page.events();
    for (std::size_t i = from; i < events.size(); ++i) {
        const json& posted = events[i].value("json", json());
        if (events[i]["event"] == "post" && posted.is_object() && posted.value("id", 0) == 7) return false;
    }
    return true;
}

TEST_F(ProgramWindows, OnlyThePagesOwnTopFrameReachesTheCommands) {
    const json request = {{"id", 7},
                          {"cmd", "create_todo"},
                          {"key", program->key()},
                          {"args", {{"title", "from elsewhere"}, {"reminderContentHidden", false}}}};
    for (const char* source : {"https://evil.example/index.html", "http://nimb.localhost.evil.example/",
                               "http://asset.localhost/x", "about:blank", "http://nimb.localhost:80@evil.example/"}) {
        SCOPED_TRACE(source);
        EXPECT_TRUE(dropped(*program, {"string", WindowsProgram::call_text(request, 7)}, source));
    }
    // Not a string: the bridge never posts one.
    EXPECT_TRUE(dropped(*program, {"json", request}));
    // A sub-frame's message never reaches the host's handler.
    const json delivered =
        program->page().call({{"op", "message"}, {"string", WindowsProgram::call_text(request, 7)}, {"frame", "sub"}});
    EXPECT_EQ(delivered["handlers"], 0);
    EXPECT_EQ(program->invoke("load_todos"), json({{"value", json::array()}}));
}

// What the bridge posts with its call's number first is answered, also when it cannot
// be read whole: over the size cap, or with a lone surrogate that the page's
// JSON.stringify writes and no JSON reader takes.
TEST_F(ProgramWindows, AMessageThatCannotBeReadIsStillAnswered) {
    constexpr std::size_t CAP = 16 * 1024 * 1024;
    const std::string head = R"({"key":")" + program->key() + R"(","doc":")" + std::string(shell::testing::DOC) +
                             R"(","id":7,"cmd":"load_todos","args":{"pad":")";
    const std::string tail = R"("}})";
    struct Row {
        const char* name;
        std::string message;
        json answer;
    };
    const Row rows[] = {
        {"at the cap", head + std::string(CAP - head.size() - tail.size(), 'x') + tail, {{"value", json::array()}}},
        {"over the cap",
         head + std::string(CAP + 1 - head.size() - tail.size(), 'x') + tail,
         {{"error", "request too large"}}},
        {"a lone surrogate", head + R"(\ud83d)" + tail, {{"error", "malformed request"}}},
    };
    auto& page = program->page();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t from = page.event_count();
        page.call({{"op", "message"}, {"string", row.message}});
        const auto answer = page.wait_event(
            [](const json& event) {
                return event["event"] == "post" && event["json"].is_object() && event["json"].value("id", 0) == 7;
            },
            from);
        ASSERT_TRUE(answer);
        json body = answer->at("json");
        body.erase("id");
        body.erase("doc");
        EXPECT_EQ(body, row.answer);
    }
    // Not from the bridge, and no number to answer.
    EXPECT_TRUE(dropped(*program, {"string", "[7]"}));
}

TEST_F(ProgramWindows, ThePageCannotLeaveOpenWindowsOrDownload) {
    auto& page = program->page();
    struct Row {
        const char* uri;
        const char* frame;
        bool cancelled;
    };
    const Row navigations[] = {
        {"https://evil.example/", "main", true},
        {"http://nimb.localhost.evil.example/", "main", true},
        {"http://asset.localhost/C%3A%5Cx.html", "main", true},
        {"file:///C:/windows/win.ini", "main", true},
        {"http://nimb.localhost/index.html", "main", false},
        {"http://nimb.localhost/index.html", "sub", true},
        {"https://evil.example/", "sub", true},
    };
    for (const auto& row : navigations) {
        SCOPED_TRACE(std::string(row.frame) + " " + row.uri);
        EXPECT_EQ(page.call({{"op", "navigate"}, {"uri", row.uri}, {"frame", row.frame}})["cancelled"], row.cancelled);
    }
    const json window = page.call({{"op", "new_window"}, {"uri", "https://evil.example/"}});
    EXPECT_EQ(window["handled"], true);
    EXPECT_EQ(window["newWindow"], false);
    const json own_window = page.call({{"op", "new_window"}, {"uri", "http://nimb.localhost/index.html"}});
    EXPECT_EQ(own_window["handled"], true);
    EXPECT_EQ(page.call({{"op", "download"}, {"uri", "http://nimb.localhost/assets/x.bin"}})["cancelled"], true);
    EXPECT_EQ(page.call({{"op", "download"}, {"uri", "https://evil.example/x.exe"}})["cancelled"], true);
}

TEST_F(ProgramWindows, ManyCallsInFlightAreEachAnsweredOnceWithTheirOwnAnswer) {
    struct Kind {
        const char* command;
        json args;
        json answer;
    };
    const Kind kinds[] = {
        {"load_todos", json::object(), {{"value", json::array()}}},
        {"shell|app_version", json::object(), {{"value", "0.1.7"}}},
        {"check_app_update",
         json::object(),
         {{"value",
           {{"configured", false},
            {"available", false},
            {"currentVersion", "0.1.7"},
            {"version", nullptr},
            {"notes", nullptr},
            {"date", nullptr}}}}},
        {"load_desktop_state", json::object(), {{"value", {{"pet", nullptr}, {"claimedAt", nullptr}}}}},
        {"create_todo",
         {{"reminderContentHidden", false}},
         {{"error", "command `create_todo` is missing the argument `title`"}}},
        {"no_such_command", json::object(), {{"error", "command `no_such_command` not found"}}},
    };
    constexpr int COPIES = 40;
    auto& page = program->page();
    const std::size_t from = page.event_count();
    std::map<long long, const Kind*> sent;
    long long id = 1000;
    for (int copy = 0; copy < COPIES; ++copy) {
        for (const auto& kind : kinds) {
            sent[++id] = &kind;
            program->post_call({{"cmd", kind.command}, {"key", program->key()}, {"args", kind.args}}, id);
        }
    }
    // Re-asked over the events from `from` at each arrival, until every call has its answer.
    std::set<long long> seen;
    const auto all_answered = [&](const json& event) {
        if (event["event"] == "post" && event["json"].is_object() && event["json"].contains("id")) {
            seen.insert(event["json"]["id"].get<long long>());
        }
        return seen.size() >= sent.size();
    };
    ASSERT_TRUE(page.wait_event(all_answered, from));
    std::map<long long, int> answers;
    for (const auto& event : page.events()) {
        if (event["event"] != "post" || !event["json"].contains("id")) continue;
        const long long answered = event["json"]["id"];
        if (!sent.contains(answered)) continue;
        ++answers[answered];
        json body = event["json"];
        body.erase("id");
        body.erase("doc");
        EXPECT_EQ(body, sent[answered]->answer) << sent[answered]->command;
    }
    for (const auto& [call, count] : answers) EXPECT_EQ(count, 1) << call;
    EXPECT_EQ(answers.size(), sent.size());
}

TEST_F(ProgramWindows, ClosingTheWindowExitsWithZero) {
    program->invoke_raw({{"cmd", "shell|window_close"}, {"key", program->key()}, {"args", json::object()}});
    EXPECT_EQ(program->wait_exit_code(), 0);
    EXPECT_TRUE(program->page().wait_event("closed"));
}

// The pet service's answers for a claim of `pack` (the claim's held until `answers`
// opens, when there is one), and a start of the program that claims from it.
shell::testing::StartOptions serving_pack(test_support::WinsockHttpServer& service, const petpacks::testing::Pack& pack,
                                          std::shared_ptr<test_support::Gate> answers = nullptr) {
    service.answer(petpacks::testing::CLAIM_PATH, {200, petpacks::testing::envelope_of(pack, service.origin()),
                                                   "application/json", std::move(answers)});
    for (const auto& file : pack.files) {
        service.answer(petpacks::testing::file_route(file.path), {200, file.content, "application/octet-stream"});
    }
    shell::testing::StartOptions options;
    options.env = {{L"QUORVEL_API_BASE_URL", webshell::win32::widen(service.origin() + "/")}};
    return options;
}

// A claim from the page against a pet service on loopback over plain HTTP: progress on
// the page's channel in the order sent, then the answer; the pack on disk in the data
// folder.
TEST(ProgramWindowsClaim, InstallsThePackWithItsProgressInOrder) {
    test_support::WinsockHttpServer service;
    petpacks::testing::PackOptions pack_options;
    pack_options.file_count = 4;
    const auto pack = petpacks::testing::make_pack(pack_options);
    WindowsProgram program(serving_pack(service, pack));
    program.wait_ready();

    const std::size_t from = program.page().event_count();
    const json claimed = program.invoke("claim_pet", {{"claimCode", "abcd-efgh-jkmn"}, {"onEvent", "nimb-channel:1"}});
    ASSERT_TRUE(claimed.contains("value")) << claimed.dump() << "\n" << json(service.paths_requested()).dump();
    EXPECT_EQ(claimed["value"]["pet"]["petKey"], pack.pet_key);
    EXPECT_TRUE(claimed["value"]["claimedAt"].is_number_unsigned());

    // Every message of the channel came before the answer, in the order sent.
    std::vector<json> messages;
    bool after_the_answer = false;
    bool answered = false;
    const auto events = program.page().events();
    for (std::size_t i = from; i < events.size(); ++i) {
        const json& posted = events[i].value("json", json());
        if (events[i]["event"] != "post" || !posted.is_object()) continue;
        if (posted.contains("id")) {
            answered = true;
        } else if (posted.value("channel", "") == "1") {
            after_the_answer = after_the_answer || answered;
            messages.push_back(posted["message"]);
        }
    }
    EXPECT_FALSE(after_the_answer);
    ASSERT_EQ(messages.size(), pack.files.size() + 4) << json(messages).dump();
    std::vector<std::string> texts;
    for (const auto& message : messages) texts.push_back(message["message"]);
    std::vector<std::string> expected = {"正在验证领取码…"};
    for (std::size_t done = 0; done <= pack.files.size(); ++done) {
        expected.push_back("正在下载桌宠资源 " + std::to_string(done) + "/" + std::to_string(pack.files.size()));
    }
    expected.push_back("正在搭建本地小窝…");
    expected.push_back("桌宠领取完成");
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(messages.back()["phase"], "completed");

    const auto installed = data_dir() / "pets" / pack.pet_key / pack.resource_version.get<std::string>();
    for (const auto& file : pack.files) {
        std::ifstream in(installed / file.path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), file.content) << file.path;
    }
    EXPECT_EQ(program.invoke("load_desktop_state"), json({{"value", claimed["value"]}}));
    // The document that claimed is still shown: nothing loads it again.
    EXPECT_EQ(count_events(program.page().events(), "navigate", from), 0u);
}

TEST(ProgramWindowsRestart, StartsANewProcessOfTheProgramAndExitsZero) {
    shell::testing::StartOptions options;
    options.args = {L"--alpha", L"two words"};
    WindowsProgram program(options);
    program.wait_ready();
    auto& page = program.page();
    page.call({{"op", "message"},
               {"string", WindowsProgram::call_text(
                              {{"cmd", "restart_app"}, {"key", program.key()}, {"args", json::object()}}, 1)}});
    EXPECT_EQ(program.wait_exit_code(), 0);
    // The old program let its browser process go before it left, so the new one's web
    // view was made at the first try from a profile no one held.
    bool closed = false;
    bool exited_after_close = false;
    for (const auto& event : page.events()) {
        closed = closed || event["event"] == "closed";
        exited_after_close = exited_after_close || (closed && event["event"] == "browser_exited");
    }
    EXPECT_TRUE(exited_after_close);
    const auto next = program.ready(1);
    EXPECT_EQ(count_events(next->events(), "controller_failed"), 0u);
    const auto hello = next->wait_event("environment");
    ASSERT_TRUE(hello);
    EXPECT_NE(hello->at("pid").get<DWORD>(), program.pid());
    // The same file with the same arguments.
    EXPECT_EQ(hello->at("commandLine"),
              webshell::win32::narrow(webshell::win32::command_line(shell::testing::program_beside("standin").wstring(),
                                                                    {L"--alpha", L"two words"})));
    // The new process ends as its page asks, so the test leaves nothing running.
    const auto script = next->wait_event("script");
    std::smatch found;
    const std::string text = script->at("script");
    ASSERT_TRUE(std::regex_search(text, found, std::regex(R"re(const key = "([0-9a-f]+)";)re")));
    EXPECT_NE(found[1].str(), program.key());
    next->call(
        {{"op", "message"},
         {"string", WindowsProgram::call_text(
                        {{"cmd", "shell|window_close"}, {"key", found[1].str()}, {"args", json::object()}}, 1)}});
    EXPECT_TRUE(next->wait_closed());
}

// A request of our origins that the program fails to serve still gets its answer: one
// left unanswered would go on to the network, to whatever listens on loopback port 80.
TEST_F(ProgramWindows, EveryRequestOfOurOriginsIsAnsweredEvenWhenServingFails) {
    const std::string page = "http://nimb.localhost/index.html";
    const std::string asset = "http://asset.localhost/C%3A%5Cnowhere.png";
    struct Row {
        const char* failing;
        const std::string* uri;
    };
    const Row rows[] = {
        {"get_Request", &page},
        {"get_Request", &asset},
        {"GetDeferral", &page},
        {"GetDeferral", &asset},
        {"CreateWebResourceResponse", &page},
        {"CreateWebResourceResponse", &asset},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.failing) + " " + *row.uri);
        program->page().call({{"op", "fail"}, {"call", row.failing}});
        const json answer = program->request(*row.uri);
        ASSERT_TRUE(answer["raised"]);
        EXPECT_EQ(answer["network"], false);
        ASSERT_TRUE(answer["response"].is_object()) << answer.dump();
        EXPECT_EQ(answer["response"]["status"], 500);
    }
    // And the next request is served as ever.
    EXPECT_EQ(program->request(page)["response"]["status"], 200);
}

// The window's scale is its DPI alone: the runtime's own would add the user's text size
// (here 150 %), which the window's size and the page's hit test do not know.
TEST(ProgramWindowsScale, TheWebViewTakesTheWindowsDpiScaleAndFollowsItsChanges) {
    class TextSize {
    public:
        explicit TextSize(DWORD percent) {
            RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &m_key, nullptr);
            RegSetValueExW(m_key, L"TextScaleFactor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&percent),
                           sizeof percent);
        }
        ~TextSize() {
            RegDeleteValueW(m_key, L"TextScaleFactor");
            RegCloseKey(m_key);
        }

    private:
        HKEY m_key = nullptr;
    };
    const TextSize text_size(150);
    WindowsProgram program;
    program.wait_ready();
    auto& page = program.page();
    const auto controller = [&] { return page.call({{"op", "controller"}}); };
    EXPECT_EQ(controller()["rasterizationScale"], 1.0);
    EXPECT_EQ(controller()["detectsMonitorScale"], false);

    // The system moves the window onto a monitor at 144 DPI, where it suggests.
    page.call({{"op", "dpi_changed"}, {"dpi", 144}, {"rect", {100, 120, 520, 645}}});
    EXPECT_EQ(controller()["rasterizationScale"], 1.5);
    EXPECT_TRUE(rect_is(program, 100, 120, 420, 525)) << describe(program.window_rect());

    // A walk step of the program's own crosses back to 96 DPI: the window stays where the
    // step put it, at its logical size, not where the system suggests.
    page.call({{"op", "dpi_changed"}, {"dpi", 96}, {"rect", {900, 700, 1180, 1050}}, {"duringMove", true}});
    const json moved = program.invoke("move_pet_window", {{"deltaX", 40}});
    ASSERT_TRUE(moved.contains("value")) << moved.dump();
    const int x = moved["value"]["x"];
    EXPECT_TRUE(rect_is(program, x, 120, 280, 350)) << describe(program.window_rect()) << " after a step to " << x;
    EXPECT_EQ(controller()["rasterizationScale"], 1.0);
}

// After a restart the instance before may still be leaving its profile, or after a kill
// its browser process may linger: the new one asks for its web view again from a new
// environment until it can have it, within a bound. A browser process of a killed
// instance refuses the profile as one with other options does (ERROR_INVALID_STATE),
// at the web view or already at the first environment.
json killed_instances_browser() {
    return {{"pid", 1}, {"state", "running"}, {"arguments", ""}, {"browser", GetCurrentProcessId()}};
}

json refusing_environments(json marker, const char* which = "environment") {
    marker["refuses"] = which;
    return marker;
}

TEST(ProgramWindowsProfile, ANewInstanceWaitsForTheBrowserProcessBeforeItToLetGo) {
    struct Row {
        const char* name;
        json marker;
        const char* refusal;
        HRESULT failure;
    };
    const Row rows[] = {
        {"the instance before still leaving",
         {{"pid", 1}, {"state", "exiting"}, {"arguments", ""}},
         "controller_failed",
         E_UNEXPECTED},
        {"a killed instance's browser process", killed_instances_browser(), "controller_failed",
         HRESULT_FROM_WIN32(ERROR_INVALID_STATE)},
        {"a killed instance's browser process refusing the environment",
         refusing_environments(killed_instances_browser()), "environment_failed",
         HRESULT_FROM_WIN32(ERROR_INVALID_STATE)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ec;
        std::filesystem::remove_all(profile_dir().parent_path(), ec);
        const auto marker = shell::testing::hold_profile(row.marker);
        shell::testing::StartOptions options;
        options.fresh_data = false;
        WindowsProgram program(options);
        auto page = program.connection(0);
        const auto failed = page->wait_event(row.refusal);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->at("hresult"), static_cast<unsigned long>(row.failure));
        // The browser process before has gone.
        std::filesystem::remove(marker);
        program.wait_ready();
        EXPECT_GE(count_events(program.page().events(), "environment"), 2u);
        EXPECT_EQ(program.request("http://nimb.localhost/index.html")["response"]["status"], 200);
        EXPECT_EQ(program.invoke("shell|app_version"), json({{"value", "0.1.7"}}));
    }
}

// The start's first environment and its web view share one bound: a start asks again
// for no longer than it, and the refusal it ends with names the runtime's own reason
// (ERROR_INVALID_STATE), which does not tell a held profile from other options.
TEST(ProgramWindowsProfile, ANewInstanceGivesUpOnAProfileThatStaysHeld) {
    constexpr char NO_WEB_VIEW[] = "the shell's setup failed: cannot create the web view";
    constexpr char NO_ENVIRONMENT[] =
        "running the application failed: the WebView2 runtime refused the web view's environment: ";
    constexpr char NO_RENEWED_ENVIRONMENT[] =
        "the shell's setup failed: cannot create the web view: the WebView2 runtime refused the web view's "
        "environment: ";
    // The bound, and a retry's turn past it with time to spare on a busy machine.
    constexpr ULONGLONG LAST_TRY_BEFORE_MS = 5000 + 1500;
    static constexpr char INVALID_STATE[] = "(0x8007139F)";
    struct Row {
        const char* name;
        json marker;
        const char* refusal;
        const char* message;
        // The runtime's code, in the line.
        const char* code = INVALID_STATE;
    };
    const Row rows[] = {
        {"a browser process that never lets go",
         {{"pid", 1}, {"state", "exiting"}, {"arguments", ""}},
         "controller_failed",
         NO_WEB_VIEW,
         "(0x8000FFFF)"},
        {"a killed instance's browser process that stays", killed_instances_browser(), "controller_failed",
         NO_WEB_VIEW},
        {"another instance with other options",
         {{"pid", GetCurrentProcessId()}, {"state", "running"}, {"arguments", "--other"}},
         "controller_failed",
         NO_WEB_VIEW},
        {"a killed instance's browser process that stays refusing the environment",
         refusing_environments(killed_instances_browser()), "environment_failed", NO_ENVIRONMENT},
        {"another instance with other options refusing the environment",
         refusing_environments({{"pid", GetCurrentProcessId()}, {"state", "running"}, {"arguments", "--other"}}),
         "environment_failed", NO_ENVIRONMENT},
        // The first environment is made but not its web view; every one asked for after it
        // is refused, and the end names why.
        {"a killed instance's browser process that stays refusing renewed environments",
         refusing_environments(killed_instances_browser(), "renewed environment"), "environment_failed",
         NO_RENEWED_ENVIRONMENT},
        // Four of the five seconds go to the environment, the rest to the web view.
        {"a killed instance's browser process that stays refusing environments for 4 s",
         [] {
             json marker = refusing_environments(killed_instances_browser());
             marker["refusesForMs"] = 4000;
             return marker;
         }(),
         "controller_failed", NO_WEB_VIEW},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ec;
        std::filesystem::remove_all(profile_dir().parent_path(), ec);
        shell::testing::hold_profile(row.marker);
        shell::testing::StartOptions options;
        options.fresh_data = false;
        const auto started = std::chrono::steady_clock::now();
        WindowsProgram program(options);
        EXPECT_EQ(program.wait_exit_code(), 101);
        // Asked again and again for the whole bound, not given up at once.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_NE(program.output().find(row.message), std::string::npos) << program.output();
        EXPECT_NE(program.output().find(row.code), std::string::npos) << program.output();
        const auto events = program.connection(0)->events();
        EXPECT_GT(count_events(events, row.refusal), 1u);
        ULONGLONG last_try = 0;
        for (const auto& event : events) {
            if (event["event"] == "controller_failed" || event["event"] == "environment_failed") {
                last_try = event["at"].get<ULONGLONG>();
            }
        }
        EXPECT_LT(last_try, LAST_TRY_BEFORE_MS);
    }
}

// A renderer that went away leaves the window blank, perhaps still click-through: the
// page is loaded again (with its bridge) and the window takes the mouse, as the new
// page's poll expects. A lost browser process ends the program as a failed start does;
// processes the runtime brings back by itself change nothing, and an unresponsive
// renderer leaves a click-through window as it is.
TEST(ProgramWindowsProcesses, ALostRendererReloadsThePageAndALostBrowserEndsTheProgram) {
    struct Row {
        const char* kind;
        bool reloads;
        int exit_code;  // -1: the program goes on
    };
    const Row rows[] = {
        {"render", true, -1},
        {"gpu", false, -1},
        {"unresponsive", false, -1},
        {"browser", false, 101},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        WindowsProgram program;
        program.wait_ready();
        auto& page = program.page();
        ASSERT_EQ(program.invoke("set_window_passthrough", {{"passthrough", true}}), json({{"value", nullptr}}));
        const std::size_t from = page.event_count();
        if (row.exit_code >= 0) {
            // The program ends while the stand-in raises the event, before its answer.
            EXPECT_THROW(page.call({{"op", "process_failed"}, {"kind", row.kind}}), std::runtime_error);
            EXPECT_EQ(program.wait_exit_code(), row.exit_code);
            EXPECT_NE(program.output().find("the web view's browser process ended"), std::string::npos)
                << program.output();
            continue;
        }
        page.call({{"op", "process_failed"}, {"kind", row.kind}});
        // The answer comes after any navigation the failure started.
        EXPECT_EQ(program.invoke("shell|app_version"), json({{"value", "0.1.7"}}));
        std::optional<json> reload;
        const auto events = page.events();
        for (std::size_t i = from; i < events.size(); ++i) {
            if (events[i]["event"] == "navigate") reload = events[i];
        }
        EXPECT_EQ(reload.has_value(), row.reloads);
        if (reload) {
            EXPECT_EQ(reload->at("uri"), "http://nimb.localhost/index.html");
            EXPECT_EQ(reload->at("scripts"), 1);
        }
        EXPECT_EQ(program.ex_style() & WS_EX_TRANSPARENT, row.reloads ? 0 : WS_EX_TRANSPARENT);
    }
}

// A renderer that keeps failing is not brought back for good: three exits within a
// minute each load the page again, the fourth ends the program as a lost browser does.
TEST(ProgramWindowsProcesses, ARendererLostPastTheBoundEndsTheProgramWith101) {
    WindowsProgram program;
    program.wait_ready();
    auto& page = program.page();
    for (int exit = 1; exit <= 3; ++exit) {
        SCOPED_TRACE(exit);
        const std::size_t from = page.event_count();
        page.call({{"op", "process_failed"}, {"kind", "render"}});
        const auto reload = page.wait_event("navigate", from);
        ASSERT_TRUE(reload);
        EXPECT_EQ(reload->at("reload"), true);
        EXPECT_EQ(program.invoke("shell|app_version"), json({{"value", "0.1.7"}}));
    }
    // The program ends while the stand-in raises the event, before its answer.
    EXPECT_THROW(page.call({{"op", "process_failed"}, {"kind", "render"}}), std::runtime_error);
    EXPECT_EQ(program.wait_exit_code(), 101);
    EXPECT_NE(program.output().find("the web view's page was lost 4 times within 60 s: it is not loaded again"),
              std::string::npos)
        << program.output();
}

// A renderer reported unresponsive lets clicks through, so a hung page with a panel
// open does not keep catching them where the panel is; once the page speaks again it
// has its own click-through back, which its poll would not send again.
TEST(ProgramWindowsProcesses, AnUnresponsiveRendererLetsClicksThroughUntilThePageSpeaksAgain) {
    constexpr LONG_PTR MARKS = WS_EX_TRANSPARENT | WS_EX_LAYERED;
    for (const bool wish : {false, true}) {
        SCOPED_TRACE(wish);
        WindowsProgram program;
        program.wait_ready();
        auto& page = program.page();
        ASSERT_EQ(program.invoke("set_window_passthrough", {{"passthrough", wish}}), json({{"value", nullptr}}));
        // Reported again every few seconds while the page does not answer.
        for (int report = 0; report < 2; ++report) {
            page.call({{"op", "process_failed"}, {"kind", "unresponsive"}});
            EXPECT_EQ(program.ex_style() & MARKS, MARKS);
        }
        const json cursor = program.invoke("get_window_cursor_position");
        EXPECT_TRUE(cursor.contains("value")) << cursor;
        EXPECT_EQ(program.ex_style() & MARKS, wish ? MARKS : 0);
    }
}

// A claim of the document `doc` waits at the pet service while the renderer is lost: the
// page is loaded again with the claim still under way.
void lose_renderer_during_claim(WindowsProgram& program, test_support::WinsockHttpServer& service,
                                std::string_view doc) {
    program.post_call({{"key", program.key()},
                       {"cmd", "claim_pet"},
                       {"args", {{"claimCode", "ABCD-EFGH-JKMN"}, {"onEvent", "nimb-channel:1"}}}},
                      1, doc);
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            const auto paths = service.paths_requested();
            return std::find(paths.begin(), paths.end(), petpacks::testing::CLAIM_PATH) != paths.end();
        },
        standin::testing::HANG));
    const std::size_t lost_at = program.page().event_count();
    program.page().call({{"op", "process_failed"}, {"kind", "render"}});
    ASSERT_TRUE(program.page().wait_event(is_reload, lost_at));
}

// After a renderer exit the page is loaded again, and the new document's bridge numbers
// its calls from 1 again. A call of the lost document still under way (a claim waiting for
// the pet service) is answered, when it ends, to that document by name, as is its
// progress; the new document's call of the same number gets its own answer.
TEST(ProgramWindowsProcesses, AnswersOfADocumentLostWithItsRendererReachOnlyThatDocument) {
    test_support::WinsockHttpServer service;
    auto service_answers = std::make_shared<test_support::Gate>();
    service.answer(petpacks::testing::CLAIM_PATH,
                   {200, R"({"code":400,"message":"","data":null})", "application/json", service_answers});
    shell::testing::StartOptions options;
    options.env = {{L"QUORVEL_API_BASE_URL", webshell::win32::widen(service.origin() + "/")}};
    WindowsProgram program(options);
    program.wait_ready();
    auto& page = program.page();
    constexpr std::string_view LOST = "0000000000000001";
    constexpr std::string_view FOUND = "0000000000000002";

    const std::size_t from = page.event_count();
    ASSERT_NO_FATAL_FAILURE(lose_renderer_during_claim(program, service, LOST));
    const std::size_t asked = page.event_count();
    program.post_call({{"key", program.key()}, {"cmd", "load_todos"}, {"args", json::object()}}, 1, FOUND);
    EXPECT_EQ(program.answer_to(1, FOUND, asked), json({{"value", json::array()}}));
    service_answers->open();
    EXPECT_EQ(program.answer_to(1, LOST, from), json({{"error", "领取码无效或已失效"}}));

    // Everything posted for a call or a channel names the document it belongs to.
    std::vector<json> lost, found;
    for (const auto& event : page.events()) {
        const json& posted = event.value("json", json());
        if (event["event"] != "post" || !posted.is_object()) continue;
        (posted.value("doc", "") == LOST ? lost : found).push_back(posted);
    }
    ASSERT_EQ(found.size(), 1u) << json(found).dump();
    EXPECT_EQ(found[0], json({{"doc", FOUND}, {"id", 1}, {"value", json::array()}}));
    ASSERT_EQ(lost.size(), 2u) << json(lost).dump();
    EXPECT_EQ(lost[0]["channel"], "1");
    EXPECT_EQ(lost[0]["message"]["phase"], "validating");
    EXPECT_EQ(lost[1], json({{"doc", LOST}, {"id", 1}, {"error", "领取码无效或已失效"}}));
}

// A claim that ends well after its document was lost with its renderer has recorded the
// pet, but the document shown read the state before that: the page is loaded again, once,
// and not counted as a lost page (two more renderer exits within the minute still reload).
TEST(ProgramWindowsProcesses, AClaimThatOutlivesItsDocumentLoadsThePageAgainUncounted) {
    test_support::WinsockHttpServer service;
    auto service_answers = std::make_shared<test_support::Gate>();
    petpacks::testing::PackOptions pack_options;
    pack_options.file_count = 2;
    const auto pack = petpacks::testing::make_pack(pack_options);
    WindowsProgram program(serving_pack(service, pack, service_answers));
    program.wait_ready();
    auto& page = program.page();
    constexpr std::string_view LOST = "0000000000000001";
    constexpr std::string_view FOUND = "0000000000000002";
    constexpr std::string_view RELOADED = "0000000000000003";
    const json state_call = {{"key", program.key()}, {"cmd", "load_desktop_state"}, {"args", json::object()}};

    const std::size_t from = page.event_count();
    ASSERT_NO_FATAL_FAILURE(lose_renderer_during_claim(program, service, LOST));
    const std::size_t asked = page.event_count();
    program.post_call(state_call, 1, FOUND);
    EXPECT_EQ(program.answer_to(1, FOUND, asked)["value"]["pet"], nullptr);

    const std::size_t answered_from = page.event_count();
    service_answers->open();
    EXPECT_EQ(program.answer_to(1, LOST, from)["value"]["pet"]["petKey"], pack.pet_key);
    ASSERT_TRUE(page.wait_event(is_reload, answered_from));
    const std::size_t reloaded_at = page.event_count();
    program.post_call(state_call, 1, RELOADED);
    EXPECT_EQ(program.answer_to(1, RELOADED, reloaded_at)["value"]["pet"]["petKey"], pack.pet_key);
    EXPECT_EQ(count_events(page.events(), "navigate", answered_from), 1u);

    for (int exit = 2; exit <= 3; ++exit) {
        SCOPED_TRACE(exit);
        const std::size_t exit_at = page.event_count();
        page.call({{"op", "process_failed"}, {"kind", "render"}});
        EXPECT_TRUE(page.wait_event(is_reload, exit_at));
    }
    EXPECT_EQ(program.invoke("shell|app_version"), json({{"value", "0.1.7"}}));
}

// A renderer reported unresponsive for 30 s on end is ended by its id, which the
// environment's process list gives, and its loss loads the page again, counted as any
// other: after it the third renderer exit within the minute is the fourth loss and ends
// the program. Without the process list the page is loaded again instead; there the
// runtime reports the hang once only, and the program looks again by itself when the span
// is over. The product's own span is waited for, by two programs hung at once.
TEST(ProgramWindowsProcesses, ARendererHungForGoodIsEndedByItsIdAndCountedAsLost) {
    constexpr auto HUNG_SPAN = std::chrono::seconds(30);
    WindowsProgram ended;
    ended.wait_ready();
    shell::testing::StartOptions options;
    options.fresh_data = false;
    WindowsProgram reloaded(options);
    reloaded.wait_ready();
    reloaded.page().call({{"op", "fail"}, {"call", "GetProcessInfos"}});

    const std::size_t ended_from = ended.page().event_count();
    const std::size_t reloaded_from = reloaded.page().event_count();
    const auto hung_at = std::chrono::steady_clock::now();
    const json renderer = ended.page().call({{"op", "hang"}})["renderer"];
    reloaded.page().call({{"op", "hang"}, {"every", 120'000}});
    EXPECT_EQ(ended.ex_style() & WS_EX_TRANSPARENT, WS_EX_TRANSPARENT);

    const auto exited = ended.page().wait_event("renderer_exited", ended_from);
    ASSERT_TRUE(exited);
    EXPECT_GE(std::chrono::steady_clock::now() - hung_at, HUNG_SPAN);
    EXPECT_EQ(exited->at("pid"), renderer);
    EXPECT_NE(exited->at("next"), renderer);
    EXPECT_GT(count_events(ended.page().events(), "unresponsive_reported", ended_from), 2u);
    ASSERT_TRUE(ended.page().wait_event(is_reload, ended_from));
    EXPECT_EQ(ended.invoke("shell|app_version"), json({{"value", "0.1.7"}}));
    // The new document takes the mouse, as a first one does.
    EXPECT_EQ(ended.ex_style() & WS_EX_TRANSPARENT, 0);

    ASSERT_TRUE(reloaded.page().wait_event(is_reload, reloaded_from));
    EXPECT_GE(std::chrono::steady_clock::now() - hung_at, HUNG_SPAN);
    EXPECT_EQ(reloaded.invoke("shell|app_version"), json({{"value", "0.1.7"}}));
    EXPECT_EQ(count_events(reloaded.page().events(), "renderer_exited", reloaded_from), 0u);
    EXPECT_EQ(count_events(reloaded.page().events(), "unresponsive_reported", reloaded_from), 1u);

    for (int exit = 2; exit <= 3; ++exit) {
        SCOPED_TRACE(exit);
        const std::size_t exit_at = ended.page().event_count();
        ended.page().call({{"op", "process_failed"}, {"kind", "render"}});
        ASSERT_TRUE(ended.page().wait_event(is_reload, exit_at));
    }
    // The program ends while the stand-in raises the event, before its answer.
    EXPECT_THROW(ended.page().call({{"op", "process_failed"}, {"kind", "render"}}), std::runtime_error);
    EXPECT_EQ(ended.wait_exit_code(), 101);
    EXPECT_NE(ended.output().find("the web view's page was lost 4 times within 60 s: it is not loaded again"),
              std::string::npos)
        << ended.output();
}

// What the browser brings beyond the page is off: its accelerator keys, autofill,
// saved passwords, pinch zoom and swipe navigation, its status bar and reputation
// lookups, and its own pop-ups; and focus given to the window goes on into the page.
TEST_F(ProgramWindows, TheBrowsersOwnFeaturesAreOffAndFocusGoesIntoThePage) {
    const json settings = program->page().call({{"op", "web_view"}})["settings"];
    for (const char* name :
         {"AreBrowserAcceleratorKeysEnabled", "IsGeneralAutofillEnabled", "IsPasswordAutosaveEnabled",
          "IsStatusBarEnabled", "IsReputationCheckingRequired", "AreDefaultContextMenusEnabled", "IsZoomControlEnabled",
          "AreDevToolsEnabled", "IsPinchZoomEnabled", "IsSwipeNavigationEnabled"}) {
        EXPECT_EQ(settings.value(name, true), false) << name;
    }
    const auto environment = program->page().wait_event("environment");
    ASSERT_TRUE(environment);
    const json& options = environment->at("options");
    ASSERT_TRUE(options.is_object()) << environment->dump();
    const std::string arguments = options.value("additionalBrowserArguments", "");
    for (const char* feature : {"msWebOOUI", "msPdfOOUI", "msSmartScreenProtection"}) {
        EXPECT_NE(arguments.find(feature), std::string::npos) << arguments;
    }
    EXPECT_TRUE(
        std::regex_match(options.value("targetCompatibleBrowserVersion", ""), std::regex(R"(\d+\.0\.\d+\.\d+)")))
        << options.dump();

    // A window of the test's takes the focus, then the user comes back to the pet.
    HWND other = CreateWindowExW(0, L"STATIC", L"elsewhere", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(other);
    SetForegroundWindow(other);
    const std::size_t from = program->page().event_count();
    SetForegroundWindow(program->window());
    DestroyWindow(other);
    const auto focus = program->page().wait_event("move_focus", from);
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->at("reason"), "programmatic");
}

// A pet left where no monitor is any more (one was unplugged) is placed on the nearest.
TEST_F(ProgramWindows, AWindowOffEveryMonitorIsPlacedOnTheNearestOne) {
    SetWindowPos(program->window(), nullptr, -30000, -30000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_EQ(program->window_rect().left, -30000);
    EXPECT_EQ(program->invoke("set_window_mode", {{"mode", "pet"}, {"scale", 1}}), json({{"value", nullptr}}));
    const RECT wa = program->work_area();
    const RECT r = program->window_rect();
    EXPECT_TRUE(r.left >= wa.left + MARGIN && r.top >= wa.top + MARGIN && r.right <= wa.right && r.bottom <= wa.bottom)
        << describe(r) << " in work area " << describe(wa);
}

// The primary button is the one the user has made primary: the physical right button for
// a left-handed user, whose drag of the pet ends when that one is let go. Asked again
// until it shows: wine answers a process a button state it read less than 50 ms before.
TEST(ProgramWindowsPointer, ThePrimaryButtonFollowsTheSwapSetting) {
    class Swap {
    public:
        explicit Swap(bool swapped) {
            SystemParametersInfoW(SPI_SETMOUSEBUTTONSWAP, swapped, nullptr, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
        }
        ~Swap() { SystemParametersInfoW(SPI_SETMOUSEBUTTONSWAP, FALSE, nullptr, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE); }
    };
    const auto press = [](DWORD flags) {
        INPUT input{};
        input.type = INPUT_MOUSE;
        input.mi.dwFlags = flags;
        SendInput(1, &input, sizeof input);
    };
    struct Row {
        bool swapped;
        const char* physical;
        DWORD down;
        DWORD up;
    };
    const Row rows[] = {
        {false, "left", MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP},
        {true, "right", MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.swapped ? "swapped, " : "unswapped, ") + row.physical);
        const Swap swap(row.swapped);
        WindowsProgram program;
        program.wait_ready();
        const auto primary_is = [&](bool down) {
            return test_support::wait_until(
                [&] {
                    return program.invoke("is_primary_mouse_button_down") == json({{"value", down}});
                },
                standin::testing::HANG);
        };
        EXPECT_TRUE(primary_is(false));
        press(row.down);
        EXPECT_TRUE(primary_is(true));
        press(row.up);
        EXPECT_TRUE(primary_is(false));
    }
}

// The program's file as Explorer and the shell read it: its version block, the paw at
// every size of its icon group (the same pictures as the Linux icons), and a manifest
// that asks for the common controls 6.0 and nothing else.
TEST(ProgramWindowsResources, TheProgramCarriesItsVersionIconsAndManifest) {
    const std::wstring file = shell::testing::program_beside("standin").wstring();
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(module);
    const auto resource = [&](LPCWSTR type, LPCWSTR name) -> std::string_view {
        HRSRC found = FindResourceW(module, name, type);
        if (!found) return {};
        return {static_cast<const char*>(LockResource(LoadResource(module, found))), SizeofResource(module, found)};
    };
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // The icon group: its directory of images, each a 32-bit PNG.
    const std::string_view group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
    ASSERT_GE(group.size(), 6u);
    const auto word = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(group[at]) |
                                     (static_cast<unsigned char>(group[at + 1]) << 8));
    };
    const unsigned count = word(4);
    ASSERT_EQ(group.size(), 6u + 14u * count);
    std::map<unsigned, std::string_view> images;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t at = 6 + 14 * i;
        const unsigned size = static_cast<unsigned char>(group[at]) == 0 ? 256 : static_cast<unsigned char>(group[at]);
        EXPECT_EQ(word(at + 6), 32u) << size;
        images[size] = resource(RT_ICON, MAKEINTRESOURCEW(word(at + 12)));
        EXPECT_TRUE(images[size].starts_with("\x89PNG\r\n\x1a\n")) << size;
    }
    std::vector<unsigned> sizes;
    for (const auto& [size, png] : images) sizes.push_back(size);
    EXPECT_EQ(sizes, (std::vector<unsigned>{16, 24, 32, 48, 64, 256}));
    const auto icons = shell::testing::this_program().parent_path() / "icons";
    EXPECT_EQ(images[32], read(icons / "icon-32.png"));
    EXPECT_EQ(images[256], read(icons / "icon-128@2x.png"));
    for (const int size : {16, 32, 256}) {
        HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, 0));
        EXPECT_TRUE(icon) << size;
        if (icon) DestroyIcon(icon);
    }

    const std::string_view manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
    EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls")"), std::string_view::npos) << manifest;
    EXPECT_NE(manifest.find(R"(version="6.0.0.0")"), std::string_view::npos) << manifest;
    std::size_t identities = 0;
    for (auto at = manifest.find("<assemblyIdentity"); at != std::string_view::npos;
         at = manifest.find("<assemblyIdentity", at + 1)) {
        ++identities;
    }
    EXPECT_EQ(identities, 1u) << manifest;
    FreeLibrary(module);

    DWORD handle = 0;
    std::vector<char> info(GetFileVersionInfoSizeW(file.c_str(), &handle));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00070000u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00070000u);
    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
            return L""s;
        return std::wstring(value);
    };
    EXPECT_EQ(text(L"FileDescription"), L"ZorblinNimb");
    EXPECT_EQ(text(L"ProductName"), L"ZorblinNimb");
    EXPECT_EQ(text(L"FileVersion"), L"0.1.7");
    EXPECT_EQ(text(L"ProductVersion"), L"0.1.7");
}

// The running window carries the paw, in the taskbar's and Alt-Tab's sizes.
TEST_F(ProgramWindows, TheWindowClassCarriesTheProgramsIcon) {
    const json window = program->page().call({{"op", "parent_window"}});
    EXPECT_EQ(window["classIcon"], true) << window.dump();
    EXPECT_EQ(window["classSmallIcon"], true) << window.dump();
}

TEST(ProgramWindowsStart, WithoutAWebViewRuntimeTheProgramSaysSoAndExits101) {
    shell::testing::StartOptions options;
    options.loader = "sdk-loader";
    WindowsProgram program(options);
    EXPECT_EQ(program.wait_exit_code(), 101);
    EXPECT_NE(program.output().find("running the application failed: no WebView2 runtime"), std::string::npos)
        << program.output();
}

}  // namespace
