// A private Xvfb for one test and a program started on it, both ended by their pid:
// for tests that take the display away from a running program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support/wait.hpp"

namespace shell::testing {

// Waits up to `limit` for the child to end; its exit status, or none while it runs.
inline std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds limit) {
    int status = 0;
    if (!test_support::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) return std::nullopt;
    return status;
}

// Xvfb on the first free display number, which it reports itself once it accepts clients.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("no pipe");
        // Made before the fork: a child of a process with threads must not allocate.
        const std::string fd = std::to_string(ready[1]);
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        std::string number;
        char c = 0;
        while (read(ready[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(ready[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        m_name = ":" + number;
    }
    ~PrivateDisplay() { stop(); }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const std::string& name() const { return m_name; }
    // The X id of the program's window once it is mapped, empty after a minute without it.
    // Each search is a new xdotool: one that meets a window going away while it reads the
    // names dies of the X error, so `--sync` alone can end early with nothing found.
    std::string wait_for_window(const std::string& title) const {
        std::string id;
        const std::string search = "DISPLAY=" + m_name + " xdotool search --name '^" + title + "$' 2>/dev/null";
        (void)test_support::wait_until(
            [&] {
                FILE* out = popen(search.c_str(), "r");
                if (!out) return false;
                char buf[256];
                id.clear();
                while (std::size_t n = fread(buf, 1, sizeof buf, out)) id.append(buf, n);
                pclose(out);
                return !id.empty();
            },
            std::chrono::seconds(60));
        return id;
    }
    // Ends the X server now, as a crashed or closed session would.
    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

// What a program started on `display` is given: a home and XDG folders of its own below
// `home`, and the variables it wants under Xvfb as root.
inline std::vector<std::string> private_environment(const std::filesystem::path& home, const std::string& display) {
    return {"DISPLAY=" + display,
            "HOME=" + home.string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "GDK_BACKEND=x11",
            "NO_AT_BRIDGE=1",
            "DBUS_SESSION_BUS_ADDRESS=disabled:",
            std::string("PATH=") + std::getenv("PATH")};
}

// Starts `program` (found on the search path) with its arguments and the environment
// given (and nothing else of ours), its standard error into `stderr_file`; ended by its
// pid when still running at the end.
class StartedProgram {
public:
    StartedProgram(const std::string& program, const std::vector<std::string>& environment,
                   const std::string& stderr_file, const std::vector<std::string>& args = {}) {
        // Made before the fork: a child of a process with threads must not allocate.
        std::vector<char*> env;
        for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            const int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            execvpe(program.c_str(), argv.data(), env.data());
            _exit(127);
        }
        // Set on both sides, so the group exists whichever runs first.
        if (m_pid > 0) {
            setpgid(m_pid, m_pid);
            m_group = m_pid;
        }
    }
    pid_t pid() const { return m_pid; }
    // The program's group goes too: the web processes it started.
    ~StartedProgram() {
        if (m_group > 0) kill(-m_group, SIGKILL);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    std::optional<int> wait_for_exit(std::chrono::seconds limit) {
        auto status = testing::wait_for_exit(m_pid, limit);
        if (status) m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    pid_t m_group = -1;
};

}  // namespace shell::testing
