// Whether WebKit's sandbox of the web process can start on this machine. Where it cannot,
// WebKit ends the whole program (SIGTRAP) as it starts the first web process, before any
// window shows; the program asks first and leaves the sandbox off instead. Main thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace webshell::detail {

// Asked when made and answered when asked, so that bubblewrap runs while GTK starts.
class WebSandboxCheck {
public:
    // The sandbox's sockets go below `runtime_folder`.
    explicit WebSandboxCheck(std::string_view runtime_folder);
    ~WebSandboxCheck();
    WebSandboxCheck(const WebSandboxCheck&) = delete;
    WebSandboxCheck& operator=(const WebSandboxCheck&) = delete;

    // Why the sandbox cannot start here, in words for the user, if it cannot: the user
    // turned it off with WebKit's own switch, its sockets would not fit a socket address,
    // or bubblewrap, started as WebKit starts it where it doubts that it can run, cannot
    // make the sandbox's namespaces and mounts. Waits for bubblewrap the first time.
    [[nodiscard]] const std::optional<std::string>& why_not();

private:
    void finish();

    pid_t m_pid = 0;
    int m_errors = -1;
    bool m_done = false;
    std::optional<std::string> m_why;
};

}  // namespace webshell::detail
