/*
 * Starts WebKitWebDriver on a free port, has it launch the program through a generated shell
 * script, and runs JavaScript in the program's page over HTTP. Construction ends once a driver
 * session exists and the program's pid is read. Scripts that need the page's content must come
 * after wait_for_page. Both execute and call go through request, which turns a failed transfer or
 * unreadable JSON into an empty object, and value_of, which fails on that or on a driver error.
 */
#include "bench/session.hpp"

#include <fstream>
#include <thread>

#include "bench/procfs.hpp"
#include "shell/testing/program.hpp"

namespace bench {
namespace {

// The program writes later arrival lines only when a command comes this long after its last write.
constexpr auto REPORT_DELAY = 100ms;

}  // namespace

Session::Session(const Options& options, fs::path home, std::string program)
    : m_home(std::move(home)), m_port(shell::testing::free_port()), m_client("127.0.0.1", m_port) {
    fs::create_directories(m_home);
    // Equal to the 600000 ms script timeout below, so the client waits as long as the driver lets
    // a script run.
    m_client.set_read_timeout(600, 0);
    m_client.set_connection_timeout(2, 0);
    m_driver = launch({"WebKitWebDriver", "--port=" + std::to_string(m_port)}, {}, m_home / "driver.txt");
    const fs::path wrapper = m_home / "start.sh";
    std::ofstream script(wrapper);
    // The shell writes its own pid, then execs the program, which keeps that pid: the file names
    // the program itself.
    script << "#!/bin/sh\necho $$ > '" << pid_file().string() << "'\n";
    for (const auto& [name, value] : private_environment(m_home)) script << "export " << name << "='" << value << "'\n";
    script << "exec '" << (program.empty() ? options.driven_program : program) << "' \"$@\"\n";
    script.close();
    fs::permissions(wrapper, fs::perms::owner_all);

    const json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions", {{"binary", wrapper.string()}, {"args", json::array()}}},
            {"timeouts", {{"script", 600000}}}}}}}};
    // Until the driver listens, request gives an empty object and the loop tries again: up to 100
    // pauses of 100 ms, about 10 s besides the requests.
    for (int attempt = 0; attempt < 100 && m_session.empty(); ++attempt) {
        if (auto r = request("POST", "/session", capabilities);
            r.contains("value") && r["value"].contains("sessionId")) {
            m_session = r["value"]["sessionId"].get<std::string>();
        } else {
            std::this_thread::sleep_for(100ms);
        }
    }
    if (m_session.empty()) fail("no WebDriver session; driver output:\n" + read_text(m_home / "driver.txt"));
    m_program = std::stoi(read_text(pid_file()));
    remember(m_program);
}

Session::~Session() {
    if (!m_session.empty()) request("DELETE", "/session/" + m_session, json());
    if (m_program > 0) stop(m_program);
    stop(m_driver);
}

std::vector<Arrival> Session::arrivals(std::int64_t from, std::int64_t to) {
    // 150 ms is past the 100 ms delay, so the command that follows makes the program write the
    // lines it still holds.
    std::this_thread::sleep_for(REPORT_DELAY + 50ms);
    execute("return window.__NIMB_BRIDGE__.invoke('shell|app_version')");
    std::vector<Arrival> between;
    for (auto& a : read_arrivals(arrivals_file(m_home))) {
        if (a.ns >= from && a.ns <= to) between.push_back(std::move(a));
    }
    return between;
}

json Session::execute(const std::string& script, json args) {
    return value_of(request("POST", "/session/" + m_session + "/execute/sync", {{"script", script}, {"args", args}}));
}

json Session::call(const std::string& function, json args) {
    // The driver appends its callback as the last argument; the page function gets those before
    // it. A rejected promise comes back as an object with an error key, so a result with that key
    // counts as failed.
    const std::string script = "const done = arguments[arguments.length - 1]; window.__NIMB_BENCH__." + function +
                               "(...Array.from(arguments).slice(0, -1)).then(done, e => done({error: String(e)}));";
    json value =
        value_of(request("POST", "/session/" + m_session + "/execute/async", {{"script", script}, {"args", args}}));
    if (value.is_object() && value.contains("error")) fail(function + " in the page: " + value["error"].dump());
    return value;
}

void Session::wait_for_page() {
    for (int i = 0; i < 400; ++i) {
        const json ready = execute(
            "const root = document.getElementById('root');"
            "return !!window.__NIMB_BRIDGE__ && !!root && root.childElementCount > 0");
        if (ready == true) return;
        std::this_thread::sleep_for(50ms);
    }
    fail("the program's page did not load");
}

json Session::value_of(const json& answer) {
    if (!answer.contains("value")) fail("no answer from the driver");
    const json& value = answer["value"];
    // Both keys are needed: a script's own result with just an error key passes through for call
    // to handle.
    if (value.is_object() && value.contains("error") && value.contains("message")) {
        fail("driver: " + value["message"].get<std::string>());
    }
    return value;
}

json Session::request(const std::string& method, const std::string& path, const json& body) {
    const std::string text = body.is_null() ? std::string() : body.dump();
    auto r = method == "DELETE" ? m_client.Delete(path) : m_client.Post(path, text, "application/json");
    if (!r) return json::object();
    json parsed = json::parse(r->body, nullptr, false);
    return parsed.is_discarded() ? json::object() : parsed;
}

}  // namespace bench
