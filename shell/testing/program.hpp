// Drives the real program in tests: starts it through WebKitWebDriver (the test build
// lets the driver automate the window `main`), runs scripts in its page and reads the
// X window with the X tools. Needs DISPLAY and the test build of the program.
#pragma once

#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support/processes.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace shell::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::children_of;
using test_support::command_line;

// The suite's limit for one step of the driver or the program, which only a hang reaches,
// also on a machine whose every processor is busy.
inline constexpr std::chrono::seconds PROGRAM_TIMEOUT{60};

inline std::string program_path() {
    if (const char* p = std::getenv("NIMB_PROGRAM")) return p;
    return NIMB_DEFAULT_PROGRAM;
}

// Runs a shell command and returns what it printed.
inline std::string sh(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
    return out;
}

inline int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

class TempDir : public test_support::TempDir {
public:
    TempDir() : test_support::TempDir("nimb-program") {}
};

// Ends one process through a descriptor of it, so a reused process id is never hit:
// SIGTERM, then SIGKILL if it is still there after `grace`. Returns once it has ended.
inline void end_process(int pidfd, std::chrono::milliseconds grace = std::chrono::seconds(10)) {
    if (pidfd < 0) return;
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
    pollfd ended{pidfd, POLLIN, 0};
    if (::poll(&ended, 1, static_cast<int>(grace.count())) == 0) {
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        ::poll(&ended, 1, -1);
    }
}

inline int open_process(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The web process below the program (under the sandbox's own processes, where it runs
// in one); -1 when there is none.
inline pid_t web_process_below(pid_t program) {
    std::vector<pid_t> todo{program};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        if (test_support::read_proc_file("/proc/" + std::to_string(pid) + "/comm") == "WebKitWebProces\n") return pid;
        for (const pid_t child : children_of(pid)) todo.push_back(child);
    }
    return -1;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// How a Program is started beyond its arguments and variables.
struct Launch {
    // Words run first, given the program and its arguments after them (a namespace of its
    // own to run in, say); they must end by running it in their own process.
    std::vector<std::string> prefix = {};
    // Variables taken out of the program's environment.
    std::vector<std::string> unset = {};
    // Where the program's standard error goes; empty: where the driver's goes.
    fs::path stderr_file = {};
};

// A text as one word of a shell command.
inline std::string shell_word(const std::string& text) {
    std::string word = "'";
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// One running program with a WebDriver session on its window. It ends and finds only
// the processes it started, by their ids: the driver, the program, and programs the
// program started (this test process adopts them when their parent ends).
class Program {
public:
    // args are passed to the program; its home, data, config and cache folders are private to it.
    // Whatever fails on the way, what was started so far is ended before the error leaves.
    explicit Program(std::vector<std::string> args = {}, std::vector<std::pair<std::string, std::string>> env = {},
                     Launch launch = {})
        : m_args(std::move(args)), m_launch(std::move(launch)) {
        try {
            start(env);
        } catch (...) {
            stop();
            throw;
        }
    }

    ~Program() { stop(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The program the driver started.
    pid_t pid() const { return m_pid; }
    // Programs started by the program that outlived it (as a restart does), now children
    // of this test process.
    std::vector<pid_t> restarted() const {
        std::vector<pid_t> found;
        const std::string prefix = program_path() + std::string(1, '\0');
        for (const pid_t child : children_of(getpid())) {
            if (command_line(child).starts_with(prefix)) found.push_back(child);
        }
        return found;
    }

    fs::path home() const { return m_home.path() / "home"; }
    fs::path data_home() const { return m_home.path() / "data"; }
    fs::path config_home() const { return m_home.path() / "config"; }
    fs::path cache_home() const { return m_home.path() / "cache"; }
    fs::path data_dir() const { return data_home() / "com.quorvel.nimb"; }
    fs::path exit_file() const { return m_home.path() / "exit-code"; }
    fs::path pid_file() const { return m_home.path() / "program.pid"; }

    // The value the script returns, run in the page.
    json execute(const std::string& script) {
        auto r = request("POST", "/session/" + m_session + "/execute/sync",
                         json{{"script", script}, {"args", json::array()}}.dump());
        return r ? (*r)["value"] : json();
    }

    // Calls a command through the page's bridge: {"ok": value} or {"error": text}.
    json invoke(const std::string& command, const json& args = json::object()) {
        const std::string script =
            "const done = arguments[0]; window.__NIMB_BRIDGE__.invoke(" + json(command).dump() + ", " + args.dump() +
            ").then(v => done({ok: v === undefined ? null : v}), e => done({error: String(e)}));";
        auto r = request("POST", "/session/" + m_session + "/execute/async",
                         json{{"script", script}, {"args", json::array()}}.dump());
        return r ? (*r)["value"] : json();
    }

    // A WebDriver command of this session, e.g. ("POST", "/element", {...}).
    json driver(const std::string& method, const std::string& path, const json& body) {
        auto r = request(method, "/session/" + m_session + path, body.dump());
        return r ? *r : json();
    }

    // Waits until the page's script has run and its start-up loads have settled (the
    // stage says it is ready), and the effects of that render have sent their calls: the
    // window mode the page chose then would otherwise arrive after a test's own. React
    // flushes those effects in a task posted by a message channel, so one posted after
    // it runs later.
    void wait_for_page() {
        const bool ready = test_support::wait_until(
            [&] {
                return execute(
                           "const root = document.getElementById('root');"
                           " return !!window.__NIMB_BRIDGE__ && !!root && root.childElementCount > 0 &&"
                           " !!document.querySelector('.desktop-stage.is-ready')") == true;
            },
            PROGRAM_TIMEOUT);
        if (!ready) throw std::runtime_error("the page did not load");
        const std::string settle =
            "const done = arguments[0]; const channel = new MessageChannel();"
            " channel.port1.onmessage = () => requestAnimationFrame(() => done(true)); channel.port2.postMessage(0);";
        auto r = request("POST", "/session/" + m_session + "/execute/async",
                         json{{"script", settle}, {"args", json::array()}}.dump());
        if (!r || (*r)["value"] != true) throw std::runtime_error("the page did not settle");
    }

    std::string window_id() {
        std::string id;
        if (!test_support::wait_until(
                [&] { return !(id = sh("xdotool search --name '^ZorblinNimb$' 2>/dev/null | head -n 1")).empty(); },
                PROGRAM_TIMEOUT)) {
            throw std::runtime_error("no window");
        }
        while (!id.empty() && (id.back() == '\n')) id.pop_back();
        return id;
    }

    Geometry geometry() {
        const std::string info = sh("xwininfo -id " + window_id());
        Geometry g;
        auto field = [&](const char* name) {
            std::smatch m;
            std::regex re(std::string(name) + R"(:\s+(-?\d+))");
            return std::regex_search(info, m, re) ? std::stoi(m[1]) : -1;
        };
        g.x = field("Absolute upper-left X");
        g.y = field("Absolute upper-left Y");
        g.width = field("Width");
        g.height = field("Height");
        return g;
    }

    // Waits until the window's geometry satisfies pred (X applies changes asynchronously).
    template <class Pred>
    Geometry wait_geometry(Pred pred) {
        Geometry g;
        (void)test_support::wait_until([&] { return pred(g = geometry()); }, PROGRAM_TIMEOUT);
        return g;
    }

    std::optional<int> wait_exit_code(std::chrono::seconds limit = std::chrono::seconds(15)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(exit_file());
            int code = -1;
            if (in >> code) return code;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

private:
    void start(const std::vector<std::pair<std::string, std::string>>& env) {
        // Orphans of what we start become our children, so nothing outlives the test unseen.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        m_port = free_port();
        for (const auto& dir : {home(), data_home(), config_home(), cache_home()}) fs::create_directories(dir);
        // Everything the driver's process needs is made before the fork: the test runs
        // threads (servers), and a child that allocates or sets variables after the fork
        // may wait forever for a lock another thread held at that moment.
        std::map<std::string, std::string> driver_environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const auto equals = entry.find('=');
            if (equals != std::string::npos) driver_environment[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        for (const auto& [name, value] : private_environment()) driver_environment[name] = value;
        std::vector<std::string> driver_entries;
        for (const auto& [name, value] : driver_environment) driver_entries.push_back(name + "=" + value);
        std::vector<char*> driver_envp;
        for (auto& entry : driver_entries) driver_envp.push_back(entry.data());
        driver_envp.push_back(nullptr);
        std::string driver_name = "WebKitWebDriver";
        std::string port = "--port=" + std::to_string(m_port);
        char* driver_argv[] = {driver_name.data(), port.data(), nullptr};
        m_driver = fork();
        if (m_driver == 0) {
            setpgid(0, 0);
            execvpe(driver_argv[0], driver_argv, driver_envp.data());
            _exit(127);
        }
        // The wrapper records the program's id before it runs and its exit code after,
        // which the driver does not tell.
        m_wrapper = m_home.path() / "start.sh";
        std::ofstream wrapper(m_wrapper);
        wrapper << "#!/bin/sh\n";
        for (const auto& [name, value] : private_environment()) wrapper << "export " << name << "='" << value << "'\n";
        for (const auto& [name, value] : env) wrapper << "export " << name << "='" << value << "'\n";
        for (const auto& name : m_launch.unset) wrapper << "unset " << name << "\n";
        wrapper << "sh -c 'echo $$ > \"$0\"; exec \"$@\"' '" << pid_file().string() << "'";
        for (const auto& word : m_launch.prefix) wrapper << " " << shell_word(word);
        wrapper << " \"" << program_path() << "\" \"$@\"";
        if (!m_launch.stderr_file.empty()) wrapper << " 2> " << shell_word(m_launch.stderr_file.string());
        wrapper << "\necho $? > '" << exit_file().string() << "'\n";
        wrapper.close();
        fs::permissions(m_wrapper, fs::perms::owner_all);
        // The driver answers once it listens; a session is asked for once, as each request
        // starts a program.
        if (!test_support::wait_until([&] { return request("GET", "/status", "").has_value(); }, PROGRAM_TIMEOUT)) {
            throw std::runtime_error("WebDriver did not listen");
        }
        json capabilities = {
            {"capabilities",
             {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", m_wrapper.string()}, {"args", m_args}}}}}}}};
        // The driver waits for a program that has ended as long as for one that starts slowly.
        m_abort_when_ended = true;
        const auto session = request("POST", "/session", capabilities.dump());
        m_abort_when_ended = false;
        if (std::ifstream code(exit_file()); !session && code) {
            throw std::runtime_error("the program ended before its session began, exit code " +
                                     std::string(std::istreambuf_iterator<char>(code), {}));
        }
        if (!session || !session->contains("value") || !(*session)["value"].contains("sessionId")) {
            throw std::runtime_error("no WebDriver session: " + (session ? session->dump() : std::string("no answer")));
        }
        m_session = (*session)["value"]["sessionId"].get<std::string>();
        // The session runs in the program, so it has written its id by now.
        std::ifstream pid_in(pid_file());
        if (!(pid_in >> m_pid)) throw std::runtime_error("the program did not record its id");
        m_pidfd = open_process(m_pid);
    }

    // Ends what start() started, as far as it got. Runs once.
    void stop() {
        if (!m_session.empty()) request("DELETE", "/session/" + m_session, "");
        m_session.clear();
        // A program that started without a session has recorded its id all the same.
        if (m_pidfd < 0) {
            std::ifstream pid_in(pid_file());
            if (pid_t pid = -1; pid_in >> pid && pid > 0) m_pidfd = open_process(pid);
        }
        end_process(m_pidfd);
        if (m_pidfd >= 0) ::close(m_pidfd);
        m_pidfd = -1;
        if (m_driver > 0) {
            kill(-m_driver, SIGTERM);
            waitpid(m_driver, nullptr, 0);
        }
        m_driver = -1;
        // What we adopted: a restarted program, or a wrapper whose driver went first.
        for (const pid_t child : adopted()) {
            const int pidfd = open_process(child);
            end_process(pidfd);
            if (pidfd >= 0) ::close(pidfd);
            waitpid(child, nullptr, 0);
        }
        // The next program must not find this one's window.
        (void)test_support::wait_until([] { return sh("xdotool search --name '^ZorblinNimb$' 2>/dev/null").empty(); },
                                       std::chrono::seconds(5));
    }

    std::vector<std::pair<std::string, std::string>> private_environment() const {
        return {{"HOME", home().string()},
                {"XDG_DATA_HOME", data_home().string()},
                {"XDG_CONFIG_HOME", config_home().string()},
                {"XDG_CACHE_HOME", cache_home().string()},
                {"XDG_STATE_HOME", (home() / ".local" / "state").string()}};
    }

    // Our children that are not the driver: whatever was reparented to us.
    std::vector<pid_t> adopted() const {
        std::vector<pid_t> found;
        for (const pid_t child : children_of(getpid())) {
            const std::string line = command_line(child);
            // An empty line is a child that has ended already and waits to be reaped.
            if (line.empty() || line.starts_with(program_path() + std::string(1, '\0')) ||
                (!m_wrapper.empty() && line.find(m_wrapper.string()) != std::string::npos)) {
                found.push_back(child);
            }
        }
        return found;
    }

    static std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
    }

    std::optional<json> request(const std::string& method, const std::string& path, const std::string& body) {
        CURL* curl = curl_easy_init();
        std::string out;
        const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + path;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Program::collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
        if (m_abort_when_ended) {
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
            curl_easy_setopt(
                curl, CURLOPT_XFERINFOFUNCTION, +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                    return fs::exists(static_cast<Program*>(self)->exit_file()) ? 1 : 0;
                });
        }
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(PROGRAM_TIMEOUT.count()));
        const CURLcode rc = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        if (rc != CURLE_OK) return std::nullopt;
        auto parsed = json::parse(out, nullptr, false);
        if (parsed.is_discarded()) return std::nullopt;
        return parsed;
    }

    std::vector<std::string> m_args;
    Launch m_launch;
    TempDir m_home;
    fs::path m_wrapper;
    int m_port = 0;
    pid_t m_driver = -1;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    std::string m_session;
    bool m_abort_when_ended = false;
};

}  // namespace shell::testing
