/*
 * Starts child processes, keeps their pids in a small table and stops them. launch enters a pid,
 * while stop and wait_exit_status take it out again; stop_all_started and the signal handler work
 * through whatever is left. make_run_folder has to run before run_folder is used, and it also
 * installs the handler.
 */
#include "bench/processes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <thread>

#include "bench/procfs.hpp"
#include "shell/testing/program.hpp"

namespace bench {
namespace {

using namespace std::chrono_literals;

// Zero marks a free slot. The slots are atomic because the signal handler may read them in the
// middle of a change.
std::array<std::atomic<pid_t>, 8> g_started{};

// The run's folder; its path also as plain characters for the signal handler.
std::optional<shell::testing::TempDir> g_folder;
char g_folder_path[256] = {};

// Ends with _exit, so no destructors run and a forked rm removes the folder instead. The exit code
// follows the shell's custom: SIGINT, 2, gives 130.
extern "C" void on_signal(int sig) {
    for (auto& slot : g_started) {
        if (const pid_t pid = slot.load()) kill(pid, SIGTERM);
    }
    if (g_folder_path[0] && fork() == 0) execl("/bin/rm", "rm", "-rf", g_folder_path, static_cast<char*>(nullptr));
    _exit(128 + sig);
}

bool wait_gone(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!gone(pid)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

void fail(const std::string& why) { throw Failure{why}; }

std::string text_of(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Longer results are cut to 511 characters.
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

void make_run_folder() {
    g_folder.emplace();
    std::snprintf(g_folder_path, sizeof g_folder_path, "%s", g_folder->path().c_str());
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, on_signal);
}

const fs::path& run_folder() { return g_folder->path(); }

void remember(pid_t pid) {
    for (auto& slot : g_started) {
        // Set anew for each slot, because a failed exchange overwrites it with the slot's value.
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
}

void forget(pid_t pid) {
    for (auto& slot : g_started) {
        pid_t mine = pid;
        slot.compare_exchange_strong(mine, 0);
    }
}

pid_t launch(const std::vector<std::string>& argv, const Environment& env, const fs::path& output) {
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        // Stays in force across the exec below.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when the exec fails. _exit keeps the child from flushing output buffers
        // copied from the parent.
        _exit(127);
    }
    remember(pid);
    return pid;
}

int wait_exit_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    forget(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reaping here uses up the exit status, so wait_exit_status can no longer get it afterwards.
bool gone(pid_t pid) {
    const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
    if (reaped == pid) return true;  // our child, reaped
    if (reaped == 0) return false;   // our child, not yet ended
    return !running_process(pid);    // not our child: gone once it ends
}

void stop(pid_t pid) {
    // Taken before the kill: once the parent ends, its children get another parent and can no
    // longer be found from this pid.
    const auto tree = process_tree(pid);
    kill(pid, SIGTERM);
    if (!wait_gone(pid, 5s)) {
        kill(pid, SIGKILL);
        wait_gone(pid, 5s);
    }
    for (const auto& p : tree) {
        if (p.pid == pid) continue;
        const auto now = running_process(p.pid);
        // The pid may by now belong to another program, so the name must still match.
        if (!now || now->name != p.name) continue;
        kill(p.pid, SIGTERM);
        if (!wait_gone(p.pid, 2s)) kill(p.pid, SIGKILL);
    }
    forget(pid);
}

void stop_all_started() {
    for (auto& slot : g_started) {
        if (const pid_t pid = slot.load()) stop(pid);
    }
}

}  // namespace bench
