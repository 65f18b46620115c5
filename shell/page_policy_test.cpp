// What a hostile script or markup in the real program's page may try: lead the window
// away, frame a document of another origin, write into the download folder, or hold the
// main thread with one huge message. The window stays on the page, no other document
// runs beside it and nothing is written.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "shell/testing/program.hpp"
#include "test_support/loopback_server.hpp"

namespace {

using shell::testing::json;
using shell::testing::Program;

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

// Runs the attempt in the page, then lets the page's timers of the same turn fire (a
// location change, a form submission and a refresh are started from a timer), so the
// window has asked for the navigation by the time the script's answer arrives.
json attempt(Program& program, const std::string& script) {
    return run_async(program, script + "; setTimeout(() => setTimeout(() => done(true), 0), 0);");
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

// An HTML file in the data folder, where a pack or anyone may put one; the script
// expression of its address on the local-file protocol.
std::string data_folder_page(Program& program, const std::string& name, const std::string& markup) {
    const auto file = program.data_dir() / "pets" / "cat" / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << markup;
    return "'asset://localhost/' + encodeURIComponent(" + json(file.string()).dump() + ")";
}

TEST(ProgramPagePolicy, NavigationsAndNewWindowsLeaveTheWindowOnThePage) {
    RecordingServer server;
    Program program;
    program.wait_for_page();
    const std::string asset_page = data_folder_page(program, "page.html", FOREIGN_PAGE);

    struct Row {
        const char* name;
        std::string script;
    };
    const Row rows[] = {
        {"location", "location.href = " + json(server.url("/location")).dump()},
        {"location.replace", "location.replace(" + json(server.url("/replace")).dump() + ")"},
        {"link", "const a = document.createElement('a'); a.href = " + json(server.url("/link")).dump() +
                     "; document.body.appendChild(a); a.click()"},
        {"link to a new window",
         "const a = document.createElement('a'); a.href = " + json(server.url("/blank")).dump() +
             "; a.target = '_blank'; document.body.appendChild(a); a.click()"},
        {"window.open", "window.open(" + json(server.url("/open")).dump() + ")"},
        {"form", "const f = document.createElement('form'); f.method = 'post'; f.action = " +
                     json(server.url("/form")).dump() + "; document.body.appendChild(f); f.submit()"},
        {"meta refresh", "const m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=' + " +
                             json(server.url("/refresh")).dump() + "; document.head.appendChild(m)"},
        {"a file of the data folder", "location.href = " + asset_page},
        {"about:blank", "location.href = 'about:blank'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(attempt(program, row.script), true);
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
    Program program;
    program.wait_for_page();
    // With the key it would be answered; without it, its call shows that it got through.
    const std::string framed = data_folder_page(program, "framed.html", R"(<!doctype html><script>
        parent.postMessage('framed page ran', '*');
        window.webkit.messageHandlers.nimb.postMessage(JSON.stringify({cmd: 'load_todos', key: '', args: {}}))
          .then(() => 'answered', (e) => e.message).then((m) => parent.postMessage('handler: ' + m, '*'));
        </script>)");

    struct Row {
        const char* name;
        std::string source;
    };
    const Row rows[] = {
        {"an HTML file of the data folder", framed},
        {"the page itself", "'/index.html'"},
        {"a page of another origin", json(server.url("/framed")).dump()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The frame asks for its document while it is put in; once the attempt has
        // answered, the window has decided.
        EXPECT_EQ(attempt(program, "const src = " + row.source + R"(;
            window.__frameMessages = [];
            window.addEventListener('message', (e) => window.__frameMessages.push(String(e.data)));
            const frame = document.createElement('iframe');
            frame.id = 'hostile-frame';
            frame.src = src;
            document.body.appendChild(frame))"),
                  true);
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
    Program program({}, {{"XDG_CONFIG_HOME", config.string()}});
    program.wait_for_page();

    const auto download_link = [](const std::string& href, const std::string& name) {
        return "const a = document.createElement('a'); a.href = " + href + "; a.download = " + json(name).dump() +
               "; document.body.appendChild(a); a.click()";
    };
    struct Row {
        const char* name;
        std::string script;
    };
    const Row rows[] = {
        {"a blob", download_link("URL.createObjectURL(new Blob(['written by the page']))", "blob.txt")},
        {"a file of the page", download_link("'/index.html'", "page.html")},
        {"a picture of the page", download_link("'/assets/cat-sitting.png'", "cat.png")},
        {"a remote attachment", "location.href = " + json(server.url("/attachment")).dump()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(attempt(program, row.script), true);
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

// A text far past any argument the page sends is refused before it is read, key or not;
// the program goes on answering.
TEST(ProgramPagePolicy, AHugeMessageIsRefusedUnread) {
    Program program;
    program.wait_for_page();
    const json answer = run_async(program, R"(
        const message = JSON.stringify({cmd: 'load_todos', args: {pad: 'x'.repeat(20 * 1024 * 1024)}});
        window.webkit.messageHandlers.nimb.postMessage(message).then(() => done('answered'), (e) => done(e.message));
    )");
    EXPECT_EQ(answer, "request too large");
    EXPECT_EQ(program.invoke("load_todos"), json({{"ok", json::array()}}));
}

}  // namespace
