#include "shell/desktop_commands.hpp"

#include "petpacks/petpacks.hpp"
#include "store/store.hpp"
#include "webshell/process.hpp"

namespace shell {

namespace {

// A build setting (the cache variable NIMB_HOMEPAGE_URL).
constexpr std::string_view HOMEPAGE_URL = NIMB_HOMEPAGE_URL;

constexpr std::string_view AUTOSTART_UNREADABLE = "无法读取开机启动状态";
constexpr std::string_view AUTOSTART_NOT_ENABLED = "无法开启开机启动";
constexpr std::string_view AUTOSTART_NOT_DISABLED = "无法关闭开机启动";
constexpr std::string_view AUTOSTART_NOT_CONFIRMED = "无法确认开机启动状态";
constexpr std::string_view HOMEPAGE_NOT_OPENED = "无法打开主页";

}  // namespace

records::Result<records::DesktopState> load_desktop_state(webshell::App& app) {
    auto state = store::read_desktop_state(app);
    // The page draws the pet from these files next; the answer is the record as stored.
    if (state && state->pet) petpacks::restore_recorded_pack(app, *state->pet);
    return state;
}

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
    return webshell::start_detached(program, arguments);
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
