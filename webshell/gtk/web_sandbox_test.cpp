#include "webshell/gtk/web_sandbox.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>

#include <optional>
#include <string>

namespace {

using webshell::detail::WebSandboxCheck;

// A folder name of exactly `length` bytes; it need not exist.
std::string folder_of(std::size_t length) {
    std::string folder = "/run/user/";
    return folder + std::string(length - folder.size(), 'r');
}

// WebKit's longest socket below the runtime folder is ".../webkitgtk/a11y-proxy-XXXXXX"
// and a socket address holds 107 bytes and the end: a folder of 80 bytes is one too many
// (the session bus's proxy alone would still fit there, the accessibility bus's not).
// Where it fits, bubblewrap is asked, as this machine's works; where the user has turned
// the sandbox off, that is the reason.
TEST(WebSandbox, TheRuntimeFolderMustLeaveRoomForWebKitsSocketsUnlessTheUserTurnedItOff) {
    const std::string eighty = folder_of(80);
    const std::string switched_off = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set";
    const struct {
        const char* name;
        std::string folder;
        std::optional<std::string> why;
        // WebKit's own switch, as the user may set it; none: not set.
        std::optional<std::string> switch_value = std::nullopt;
    } rows[] = {
        {"79 bytes", folder_of(79), std::nullopt},
        {"79 bytes and a trailing slash", folder_of(79) + "/", std::nullopt},
        {"80 bytes", eighty,
         "its sockets would not fit a socket address in the runtime folder " + eighty +
             " (80 bytes long, at most 79; XDG_RUNTIME_DIR names it, or XDG_CACHE_HOME where that is not set)"},
        // WebKit leaves the sandbox off for any value but 0, and says nothing of it.
        {"switched off by the user", folder_of(79), switched_off, "1"},
        {"switched off by an empty value", folder_of(79), switched_off, ""},
        {"switched off, whatever the folder", eighty, switched_off, "yes"},
        {"the switch at 0", folder_of(79), std::nullopt, "0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.switch_value) {
            setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", row.switch_value->c_str(), 1);
        } else {
            unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
        }
        WebSandboxCheck check(row.folder);
        EXPECT_EQ(check.why_not(), row.why);
    }
    unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
}

// Bubblewrap is asked while GTK starts: a fork of the program there would copy the page
// tables of every library it has loaded and make its next writes fault again. A fork runs
// the process's fork handlers; a spawn that copies nothing does not.
std::atomic<int> g_forks{0};

TEST(WebSandbox, BubblewrapIsAskedWithoutAForkOfTheProgram) {
    static const int registered = pthread_atfork([] { ++g_forks; }, nullptr, nullptr);
    ASSERT_EQ(registered, 0);
    unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    g_forks = 0;
    WebSandboxCheck check(folder_of(79));
    // This machine's bubblewrap makes the sandbox: it was really started and answered.
    EXPECT_EQ(check.why_not(), std::nullopt);
    EXPECT_EQ(g_forks.load(), 0);
}

}  // namespace
