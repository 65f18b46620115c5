// The automation build of the program driven through WebKitWebDriver, for the figures
// that run scripts in its page. Main thread only.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/figures.hpp"

namespace bench {

class Session {
public:
    // Drives options.driven_program, or the given program.
    Session(const Options& options, fs::path home, std::string program = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    [[nodiscard]] pid_t program() const { return m_program; }

    // The program's command arrivals between two moments; waits until it has written them.
    [[nodiscard]] std::vector<Arrival> arrivals(std::int64_t from, std::int64_t to);
    json execute(const std::string& script, json args = json::array());
    // Runs a page function of page_bench.js that returns a promise; its value comes back.
    json call(const std::string& function, json args);
    void wait_for_page();

private:
    [[nodiscard]] fs::path pid_file() const { return m_home / "program.pid"; }
    static json value_of(const json& answer);
    json request(const std::string& method, const std::string& path, const json& body);

    fs::path m_home;
    int m_port;
    httplib::Client m_client;
    pid_t m_driver = -1;
    pid_t m_program = -1;
    std::string m_session;
};

}  // namespace bench
