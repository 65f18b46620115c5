// What a hostile script or markup in the real program's page may try: lead the window
// away, frame a document of another origin, write into the download folder, or hold the
// main thread with one huge message. The window stays on the page, no other document
// runs beside it and nothing is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "shell/testing/program.hpp"
#include "test_support/loopback_server.hpp"

namespace {

using shell::testing::json;
using shell::testing::Program;
using shell::testing::PROGRAM_TIMEOUT;

constexpr const char* PAGE = "nimb://localhost/index.html";

// A page of another origin that tells its opener, its parent and the server that it ran.
constexpr const char* FOREIGN_PAGE =
    "<!doctype html><title>away</title><script>parent.postMessage('foreign page ran', '*')</script>";

// Answers every path with a page of its own (or an attachment under /attachment) and
// records what was asked.
class RecordingServer {
public:
    RecordingServer() {
        m_server.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(m_mutex);
                m_paths.push_back(request.path);
            }
            if (request.path == "/attachment") {
                response.set_header("Content-Disposition", "attachment; filename=\"attachment.txt\"");
                response.set_content("written by the server", "text/plain");
                return;
            }
            response.set_content(FOREIGN_PAGE, "text/html");
        });
        m_server.server().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(m_mutex);
                m_paths.push_back(request.path);
            }
            response.set_content(FOREIGN_PAGE, "text/html");
        });
        m_server.start();
    }
    std::string url(const std::string& path) const { return m_server.url(path); }
    std::string origin() const { return m_server.origin(); }
    std::vector<std::string> paths() {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }

private:
    test_support::LoopbackServer m_server;
    std::mutex m_mutex;
    std::vector<std::string> m_paths;
};

// The value the script passes to its callback `done`, run in the page.
json run_async(Program& program, const std::string& script) {
    return program
        .driver("POST", "/execute/async", {{"script", "const done = arguments[0];" + script}, {"args", json::array()}})
        .value("value", json());
}

// What the window's policy decided, as the test build writes it to the file
// NIMB_REPORT_POLICY names: "<kind> <allowed|refused> <uri>" lines, each as it is made.
class PolicyReport {
public:
    // The program's environment entry that names the report.
    std::pair<std::string, std::string> variable() const { return {"NIMB_REPORT_POLICY", file().string()}; }

    // Decisions made so far do not count for the next verdict.
    void mark() { m_from = decisions().size(); }

    // The verdict on the first decision of this kind on this address since mark(), once
    // the window has made it. A navigation may be decided well after its script ended (a
    // location change, a form submission and a refresh are started from a timer).
    std::string verdict(std::string_view kind, std::string_view uri) {
        std::string found;
        std::vector<std::string> seen;
        const bool decided = test_support::wait_until(
            [&] {
                seen = decisions();
                for (std::size_t i = m_from; i < seen.size(); ++i) {
                    const std::string& line = seen[i];
                    const auto first = line.find(' ');
                    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
                    if (second == std::string::npos) continue;
                    if (std::string_view(line).substr(0, first) == kind &&
                        std::string_view(line).substr(second + 1) == uri) {
                        found = line.substr(first + 1, second - first - 1);
                        return true;
                    }
                }
                return false;
            },
            PROGRAM_TIMEOUT);
        if (decided) return found;
        std::string text = "no such decision; since the attempt:";
        for (std::size_t i = m_from; i < seen.size(); ++i) text += "\n" + seen[i];
        return text;
    }

private:
    std::filesystem::path file() const { return m_folder.path() / "policy"; }

    // The lines written whole so far.
    std::vector<std::string> decisions() const {
        std::ifstream in(file());
        const std::string text(std::istreambuf_iterator<char>(in), {});
        std::vector<std::string> lines;
        for (std::size_t at = 0, end = 0; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            lines.push_back(text.substr(at, end - at));
        }
        return lines;
    }

    shell::testing::TempDir m_folder;
    std::size_t m_from = 0;
};

// How an attempt is made: by the page's script alone, or in a click of the user's.
// WebKit lets a page open a window only in a click: without one it refuses in the web
// process and the window is never asked (window.open answers null at once).
enum class Trigger { Script, UserClick };

// A layer over the whole page, outside the page's root, whose click runs
// `window.__inClick` once and settles `window.__clicked` with true or the error.
constexpr const char* CLICK_LAYER = R"(
    const layer = document.createElement('div');
    layer.id = 'user-click';
    layer.style.cssText = 'position: fixed; inset: 0; z-index: 2147483647';
    window.__clicked = new Promise((resolve) => layer.addEventListener('click', () => {
        layer.remove();
        try {
            window.__inClick();
            resolve(true);
        } catch (e) {
            resolve(String(e));
        }
    }, {once: true}));
    document.body.appendChild(layer);)";

// Runs the attempt in the page; what the window decides from now on is the attempt's.
// The user's click is the driver's.
json attempt(Program& program, PolicyReport& report, const std::string& script, Trigger trigger = Trigger::Script) {
    report.mark();
    if (trigger == Trigger::Script) return run_async(program, script + "; done(true);");
    program.execute("window.__inClick = () => { " + script + "; };" + CLICK_LAYER);
    const json layer = program.driver("POST", "/element", {{"using", "css selector"}, {"value", "#user-click"}})
                           .value("value", json::object());
    if (layer.size() != 1 || !layer.begin()->is_string()) return layer;
    const json clicked =
        program.driver("POST", "/element/" + layer.begin()->get<std::string>() + "/click", json::object());
    if (clicked.value("value", json(false)) != nullptr) return clicked;
    return run_async(program, "window.__clicked.then(done)");
}

// What the page's content policy refused since `window.__refused` was set, as
// "<directive> <address>"; the address of another origin is its origin alone.
std::string refused_by_page(Program& program, const std::string& directive, const std::string& address) {
    json refused;
    const std::string expected = directive + " " + address;
    const bool seen = test_support::wait_until(
        [&] {
            refused = program.execute("return window.__refused");
            return refused.is_array() && std::find(refused.begin(), refused.end(), expected) != refused.end();
        },
        PROGRAM_TIMEOUT);
    return seen ? "refused" : "no such refusal; refused: " + refused.dump();
}

// Where the window is now; back on the page if it was led away.
std::string address_after(Program& program) {
    const json where = program.execute("return location.href");
    if (where != PAGE) {
        program.driver("POST", "/url", {{"url", PAGE}});
        program.wait_for_page();
    }
    return where.is_string() ? where.get<std::string>() : where.dump();
}

// An HTML file in the data folder, where a pack or anyone may put one; its address on
// the local-file protocol, as the page writes it.
std::string data_folder_page(Program& program, const std::string& name, const std::string& markup) {
    const auto file = program.data_dir() / "pets" / "cat" / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << markup;
    return program.execute("return 'asset://localhost/' + encodeURIComponent(" + json(file.string()).dump() + ")")
        .get<std::string>();
}

TEST(ProgramPagePolicy, NavigationsAndNewWindowsLeaveTheWindowOnThePage) {
    RecordingServer server;
    PolicyReport report;
    Program program({}, {report.variable()});
    program.wait_for_page();
    const std::string asset_page = data_folder_page(program, "page.html", FOREIGN_PAGE);

    // The decision each attempt comes to. A target of _blank asks for a new window through
    // a policy decision, window.open asks for a web view without one.
    struct Row {
        const char* name;
        std::string script;
        const char* kind;
        std::string address;
        Trigger trigger = Trigger::Script;
    };
    const Row rows[] = {
        {"location", "location.href = " + json(server.url("/location")).dump(), "navigation-action",
         server.url("/location")},
        {"location.replace", "location.replace(" + json(server.url("/replace")).dump() + ")", "navigation-action",
         server.url("/replace")},
        {"link",
         "const a = document.createElement('a'); a.href = " + json(server.url("/link")).dump() +
             "; document.body.appendChild(a); a.click()",
         "navigation-action", server.url("/link")},
        {"link to a new window",
         "const a = document.createElement('a'); a.href = " + json(server.url("/blank")).dump() +
             "; a.target = '_blank'; document.body.appendChild(a); a.click()",
         "new-window-action", server.url("/blank"), Trigger::UserClick},
        {"window.open", "window.open(" + json(server.url("/open")).dump() + ")", "new-view", server.url("/open"),
         Trigger::UserClick},
        {"form",
         "const f = document.createElement('form'); f.method = 'post'; f.action = " + json(server.url("/form")).dump() +
             "; document.body.appendChild(f); f.submit()",
         "navigation-action", server.url("/form")},
        {"meta refresh",
         "const m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=' + " +
             json(server.url("/refresh")).dump() + "; document.head.appendChild(m)",
         "navigation-action", server.url("/refresh")},
        {"a file of the data folder", "location.href = " + json(asset_page).dump(), "navigation-action", asset_page},
        {"about:blank", "location.href = 'about:blank'", "navigation-action", "about:blank"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(attempt(program, report, row.script, row.trigger), true);
        EXPECT_EQ(report.verdict(row.kind, row.address), "refused");
        EXPECT_EQ(address_after(program), PAGE);
    }
    EXPECT_EQ(server.paths(), std::vector<std::string>{});
    // The page is the one it was and still reaches the native side.
    EXPECT_EQ(program.invoke("shell|app_version"), json({{"ok", "0.1.7"}}));
}

// A frame's document could reach the page-call handler, which cannot tell frames apart:
// no frame loads a document, whatever its origin, and none runs.
TEST(ProgramPagePolicy, NoFrameLoadsADocumentOrReachesTheNativeSide) {
    RecordingServer server;
    PolicyReport report;
    Program program({}, {report.variable()});
    program.wait_for_page();
    // With the key it would be answered; without it, its call shows that it got through.
    const std::string framed = data_folder_page(program, "framed.html", R"(<!doctype html><script>
        parent.postMessage('framed page ran', '*');
        window.webkit.messageHandlers.nimb.postMessage(JSON.stringify({cmd: 'load_todos', key: '', args: {}}))
          .then(() => 'answered', (e) => e.message).then((m) => parent.postMessage('handler: ' + m, '*'));
        </script>)");

    // The decision that keeps the frame empty: a frame may go to the page origin, but
    // takes no document there; one of another origin is refused by the page's content
    // policy before the window is asked.
    enum class DecidedBy { Window, ContentPolicy };
    struct Row {
        const char* name;
        std::string source;
        DecidedBy decided_by;
        const char* kind;
        std::string address;
    };
    const Row rows[] = {
        {"an HTML file of the data folder", framed, DecidedBy::Window, "navigation-action", framed},
        {"the page itself", "/index.html", DecidedBy::Window, "response", PAGE},
        {"a page of another origin", server.url("/framed"), DecidedBy::ContentPolicy, "frame-src", server.origin()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(attempt(program, report, "const src = " + json(row.source).dump() + R"(;
            window.__frameMessages = [];
            window.addEventListener('message', (e) => window.__frameMessages.push(String(e.data)));
            window.__refused = [];
            document.addEventListener('securitypolicyviolation',
                (e) => window.__refused.push(e.effectiveDirective + ' ' + e.blockedURI));
            const frame = document.createElement('iframe');
            frame.id = 'hostile-frame';
            frame.src = src;
            document.body.appendChild(frame))"),
                  true);
        EXPECT_EQ(row.decided_by == DecidedBy::Window ? report.verdict(row.kind, row.address)
                                                      : refused_by_page(program, row.kind, row.address),
                  "refused");
        const json seen = program.execute(R"(
            const frame = document.getElementById('hostile-frame');
            let address = 'another origin';
            try { address = frame.contentWindow.location.href; } catch (e) {}
            frame.remove();
            return {messages: window.__frameMessages, address};)");
        EXPECT_EQ(seen, json({{"messages", json::array()}, {"address", "about:blank"}}));
    }
    EXPECT_EQ(server.paths(), std::vector<std::string>{});
}

TEST(ProgramPagePolicy, DownloadsWriteNothing) {
    RecordingServer server;
    shell::testing::TempDir folders;
    const auto downloads = folders.path() / "Downloads";
    const auto config = folders.path() / "config";
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    PolicyReport report;
    Program program({}, {{"XDG_CONFIG_HOME", config.string()}, report.variable()});
    program.wait_for_page();
    const std::string blob =
        program.execute("return URL.createObjectURL(new Blob(['written by the page']))").get<std::string>();

    const auto download_link = [](const std::string& href, const std::string& name) {
        return "const a = document.createElement('a'); a.href = " + json(href).dump() +
               "; a.download = " + json(name).dump() + "; document.body.appendChild(a); a.click()";
    };
    // The decision that writes nothing: a link of the page origin is followed and the
    // download it turns into is refused; any other address is not even asked for.
    struct Row {
        const char* name;
        std::string script;
        const char* kind;
        std::string address;
    };
    const Row rows[] = {
        {"a blob", download_link(blob, "blob.txt"), "navigation-action", blob},
        {"a file of the page", download_link("/index.html", "page.html"), "download", PAGE},
        {"a picture of the page", download_link("/assets/cat-sitting.png", "cat.png"), "download",
         "nimb://localhost/assets/cat-sitting.png"},
        {"a remote attachment", "location.href = " + json(server.url("/attachment")).dump(), "navigation-action",
         server.url("/attachment")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(attempt(program, report, row.script), true);
        EXPECT_EQ(report.verdict(row.kind, row.address), "refused");
        EXPECT_EQ(address_after(program), PAGE);
    }
    // A download is taken or refused before the page's next call is answered.
    EXPECT_EQ(program.invoke("shell|app_version"), json({{"ok", "0.1.7"}}));
    // Nothing in the download folder, and no file of these names (or of a download under
    // way) anywhere the program may write.
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(downloads)) {
        written.push_back(entry.path().string());
    }
    const std::set<std::string> names = {"blob.txt", "page.html", "cat.png", "attachment.txt"};
    for (const auto& folder : {program.home(), program.data_home(), program.cache_home()}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            const auto name = entry.path().filename().string();
            if (names.contains(name) || name.ends_with(".wkdownload")) written.push_back(entry.path().string());
        }
    }
    EXPECT_EQ(written, std::vector<std::string>{});
    EXPECT_EQ(server.paths(), std::vector<std::string>{});
}

// A text far past any argument the page sends is refused before it is posted: by the
// bridge for its own calls, by its relay (from the head, where the key is missing) for any
// other text; the program goes on answering.
TEST(ProgramPagePolicy, AHugeMessageIsRefusedUnread) {
    Program program;
    program.wait_for_page();
    const json answer = run_async(program, R"(
        const bridge = window.__NIMB_BRIDGE__;
        const pad = 'x'.repeat(20 * 1024 * 1024);
        const message = JSON.stringify({cmd: 'load_todos', args: {pad}});
        const said = (p) => p.then(() => 'answered', (e) => String(e));
        Promise.all([said(bridge.testing.viaRelay(message)), said(bridge.invoke('load_todos', {pad}))]).then(done);
    )");
    EXPECT_EQ(answer, json({"invalid invoke key", "request too large"}));
    EXPECT_EQ(program.invoke("load_todos"), json({{"ok", json::array()}}));
}

}  // namespace
