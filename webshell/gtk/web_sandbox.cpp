#include "webshell/gtk/web_sandbox.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <glib.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace webshell::detail {
namespace {

// WebKitGTK starts the bubblewrap named at its build, not one found on the search path.
constexpr const char* BUBBLEWRAP = "/usr/bin/bwrap";
// The longest name of WebKit's sockets in the runtime folder: the accessibility bus's
// proxy ("bus-proxy-XXXXXX" for the session bus is one shorter).
constexpr std::string_view LONGEST_SOCKET = "/webkitgtk/a11y-proxy-XXXXXX";
constexpr std::size_t SOCKET_PATH_ROOM = sizeof(sockaddr_un{}.sun_path) - 1;
// WebKit's own switch: set to anything but "0", WebKit starts the web process without
// the sandbox whatever the program asks, and says nothing of it.
constexpr const char* USER_SWITCH = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

std::string first_line(std::string_view text) {
    while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
    return std::string(text.substr(0, text.find('\n')));
}

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return text;
        }
    }
}

// Started without a copy of the program: a fork here would copy the page tables of every
// library loaded, block until the child execs, and leave each page the program writes next
// to fault once more while GTK and WebKit start. Only the error pipe stays open in the child.
// Returns the errno of a failed start.
int spawn_quietly(const char* const argv[], pid_t& pid, int& errors) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (error != 0) {
        ::close(pipe_fds[0]);
        return error;
    }
    errors = pipe_fds[0];
    return 0;
}

}  // namespace

WebSandboxCheck::WebSandboxCheck(std::string_view runtime_folder) {
    if (const char* value = g_getenv(USER_SWITCH); value && std::string_view(value) != "0") {
        m_done = true;
        m_why = std::string(USER_SWITCH) + " is set";
        return;
    }
    while (runtime_folder.size() > 1 && runtime_folder.back() == '/') runtime_folder.remove_suffix(1);
    if (runtime_folder.size() + LONGEST_SOCKET.size() > SOCKET_PATH_ROOM) {
        m_done = true;
        m_why = "its sockets would not fit a socket address in the runtime folder " + std::string(runtime_folder) +
                " (" + std::to_string(runtime_folder.size()) + " bytes long, at most " +
                std::to_string(SOCKET_PATH_ROOM - LONGEST_SOCKET.size()) +
                "; XDG_RUNTIME_DIR names it, or XDG_CACHE_HOME where that is not set)";
        return;
    }
    // Every namespace the sandbox makes and the mounts it makes first.
    const char* argv[] = {BUBBLEWRAP,      "--ro-bind",         "/",    "/",    "--proc", "/proc", "--dev", "/dev",
                          "--unshare-all", "--die-with-parent", "true", nullptr};
    if (const int error = spawn_quietly(argv, m_pid, m_errors); error != 0) {
        m_done = true;
        m_why = std::string("bubblewrap cannot be started (") + std::strerror(error) + ")";
    }
}

WebSandboxCheck::~WebSandboxCheck() { finish(); }

const std::optional<std::string>& WebSandboxCheck::why_not() {
    finish();
    return m_why;
}

void WebSandboxCheck::finish() {
    if (m_done) return;
    m_done = true;
    const std::string said = first_line(read_all(m_errors));
    ::close(m_errors);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    GError* error = nullptr;
    if (!g_spawn_check_wait_status(status, &error)) {
        m_why = "bubblewrap cannot set it up here (" + (said.empty() ? std::string(error->message) : said) + ")";
        g_error_free(error);
    }
}

}  // namespace webshell::detail
