#include "shell/desktop_commands.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "store/store.hpp"

extern char** environ;

namespace shell {

namespace {

// A build setting (the cache variable NIMB_HOMEPAGE_URL).
constexpr std::string_view HOMEPAGE_URL = NIMB_HOMEPAGE_URL;

[[nodiscard]] std::string system_error_text(int error_number) {
    return std::error_code(error_number, std::system_category()).message();
}

void reap_in_background(pid_t child) {
    try {
        std::thread([child] {
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until this process ends,
        // which is harmless and better than blocking the main thread on it.
    }
}

constexpr std::string_view AUTOSTART_UNREADABLE = "无法读取开机启动状态";
constexpr std::string_view AUTOSTART_NOT_ENABLED = "无法开启开机启动";
constexpr std::string_view AUTOSTART_NOT_DISABLED = "无法关闭开机启动";
constexpr std::string_view AUTOSTART_NOT_CONFIRMED = "无法确认开机启动状态";
constexpr std::string_view HOMEPAGE_NOT_OPENED = "无法打开主页";

}  // namespace

records::Result<records::DesktopState> load_desktop_state(webshell::App& app) { return store::read_desktop_state(app); }

records::Result<bool> get_autostart_enabled(webshell::App& app) {
    auto enabled = app.autostart().is_enabled();
    if (!enabled) return std::unexpected(records::with_cause(AUTOSTART_UNREADABLE, enabled.error()));
    return enabled;
}

records::Result<bool> set_autostart_enabled(webshell::App& app, bool enabled) {
    webshell::Autostart& autostart = app.autostart();
    if (enabled) {
        if (auto switched = autostart.enable(); !switched) {
            return std::unexpected(records::with_cause(AUTOSTART_NOT_ENABLED, switched.error()));
        }
    } else {
        if (auto switched = autostart.disable(); !switched) {
            return std::unexpected(records::with_cause(AUTOSTART_NOT_DISABLED, switched.error()));
        }
    }
    // The user may change the entry outside this program too: answer what is there.
    auto state = autostart.is_enabled();
    if (!state) return std::unexpected(records::with_cause(AUTOSTART_NOT_CONFIRMED, state.error()));
    return state;
}

records::Result<void> start_detached(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The child starts with default signal handling, no blocked signals and none of
    // this process's descriptors beyond the standard three.
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    if (int error = posix_spawnattr_init(&attributes); error != 0) return std::unexpected(system_error_text(error));
    if (int error = posix_spawn_file_actions_init(&actions); error != 0) {
        posix_spawnattr_destroy(&attributes);
        return std::unexpected(system_error_text(error));
    }
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t child = 0;
    const int error = posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return std::unexpected(system_error_text(error));
    reap_in_background(child);
    return {};
}

records::Result<void> open_homepage(const std::string& opener) {
    if (auto started = start_detached(opener, {std::string(HOMEPAGE_URL)}); !started) {
        return std::unexpected(records::with_cause(HOMEPAGE_NOT_OPENED, started.error()));
    }
    return {};
}

void restart_app(webshell::App& app) {
    app.set_restart_flag();
    if (auto requested = app.request_exit(webshell::RESTART_EXIT_CODE); !requested) {
        // The loop would not end: restart right here. The page's call stays unanswered.
        app.cleanup_before_exit();
        app.restart_now();
    }
}

}  // namespace shell
