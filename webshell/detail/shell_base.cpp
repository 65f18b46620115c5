/*
 * Carries the shell from its first turn to the end of the process. The first turn makes the
 * configured windows and runs the setup hook; afterwards page requests go through the router. Exit
 * requests and the loss of the last window meet in quit, which ends the loop, and exit_step then
 * cleans up, restarts if asked and ends the process. restart_now and exit_now skip the loop's end
 * but use the same cleanup. The window map has its own mutex, which is released before any window
 * is created or destroyed.
 */
#include "webshell/detail/shell_base.hpp"

#include "webshell/detail/backend.hpp"
#include "webshell/detail/main_thread.hpp"
#include "webshell/process.hpp"

#include <random>

namespace webshell::detail {
namespace {

// The path as UTF-8 on every platform.
std::string utf8(const std::filesystem::path& path) {
    // u8string yields char8_t in C++20, so the bytes are copied one by one into a plain string.
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::string closed_text(std::string_view label) { return "window `" + std::string(label) + "` is closed"; }

// The router is built from the members, not the parameters, which have been moved from by then;
// m_parts and m_context must therefore stay declared before m_router.
ShellBase::ShellBase(Builder::Parts parts, AppContext context, std::vector<std::string> args,
                     std::filesystem::path program)
    : m_parts(std::move(parts)),
      m_context(std::make_shared<const AppContext>(std::move(context))),
      m_key(random_key()),
      m_args(std::move(args)),
      m_program(std::move(program)),
      m_router(m_parts, *m_context) {}

std::shared_ptr<Window> ShellBase::get_window(std::string_view label) { return find_window(label); }

Result<std::filesystem::path> ShellBase::app_data_dir() { return app_data_dir_for(m_context->identifier); }

Autostart& ShellBase::autostart() {
    if (!m_router.autostart()) throw std::logic_error("no start-at-login plug-in registered");
    return *m_router.autostart();
}

Result<void> ShellBase::request_exit(int code) {
    // Success means only that the exit was posted; quit runs later on the main thread, which keeps
    // its plain flags on one thread.
    post_to_main([this, code] { quit(code); });
    return {};
}

void ShellBase::cleanup_before_exit() {
    run_on_main([this] {
        cleanup();
        return 0;
    });
}

// The windows are destroyed before the new process starts, so the two do not show theirs side by
// side.
void ShellBase::restart_now() {
    cleanup_before_exit();
    start_again();
    end_process(0);
}

void ShellBase::exit_now(int code) {
    cleanup_before_exit();
    end_process(code);
}

std::shared_ptr<BackendWindow> ShellBase::find_window(std::string_view label) {
    std::lock_guard lock(m_windows_mutex);
    auto it = m_windows.find(std::string(label));
    // Entries stay in the map after their window closes, so a caller may receive a window that is
    // no longer alive.
    return it == m_windows.end() ? nullptr : it->second;
}

void ShellBase::first_turn() {
    for (const auto& config : m_context->windows) {
        if (!config.create) continue;
        // The window is registered before create runs, so a lookup by label during creation
        // already finds it. The lock covers only the insertion, as such a lookup takes the same
        // mutex.
        auto window = make_window(config);
        {
            std::lock_guard lock(m_windows_mutex);
            m_windows[config.label] = window;
        }
        if (auto created = window->create(); !created) fail_loop("the shell's setup failed: " + created.error());
    }
    if (m_parts.setup) run_guarded([this] { m_parts.setup(*this); });
}

void ShellBase::window_gone() {
    if (m_cleaning) return;
    bool any = false;
    {
        std::lock_guard lock(m_windows_mutex);
        // Closed windows remain in the map, so being alive is what counts, not the map's size.
        for (auto& [label, w] : m_windows) any = any || w->alive();
    }
    if (!any) quit(0);
}

void ShellBase::route(Invoke request, Window& window) {
    request.app = this;
    run_guarded([&] { m_router.route(std::move(request), window); });
}

void ShellBase::quit(int code) {
    // The first exit code wins: after quit(3), the last window's quit(0) changes nothing.
    if (m_quitting) return;
    m_quitting = true;
    m_exit_code = code;
    end_loop();
}

void ShellBase::cleanup() {
    if (m_cleaned) return;
    // Set before any window is destroyed, so that a nested cleanup returns at once and window_gone
    // does not ask for an exit.
    m_cleaned = m_cleaning = true;
    std::vector<std::shared_ptr<BackendWindow>> windows;
    {
        std::lock_guard lock(m_windows_mutex);
        // Copied so that destroy_widget runs without the lock; handlers it triggers may look up
        // windows.
        for (auto& [label, w] : m_windows) windows.push_back(w);
    }
    for (auto& w : windows) w->destroy_widget();
    windows_freed();
}

void ShellBase::exit_step() {
    cleanup();
    if (m_restart) start_again();
    // The restart code is an internal signal and is reported to the system as 0.
    end_process(m_exit_code == RESTART_EXIT_CODE ? 0 : m_exit_code);
}

// Starts the program file at the path resolved at start-up with the recorded arguments,
// without waiting. When nothing can be started that is a failure of the way out, not a
// success.
void ShellBase::start_again() {
    // Checked first, as an empty path names nothing that could be started.
    if (m_program.empty()) fail_loop("the restart failed: the program's path is unknown");
    if (auto started = start_detached(utf8(m_program), m_args); !started) {
        fail_loop("the restart failed: cannot start " + utf8(m_program) + ": " + started.error());
    }
}

}  // namespace webshell::detail

namespace webshell::detail {

bool automation_build() {
#ifdef NIMB_AUTOMATION
    return true;
#else
    return false;
#endif
}

std::string random_key() {
    // The standard library's device reads the system's generator on both platforms.
    std::random_device device;
    static constexpr char HEX[] = "0123456789abcdef";
    std::string key;
    for (int word = 0; word < 6; ++word) {
        const unsigned value = device();
        // Highest four bits first, leading zeros kept: 0x1f gives 0000001f. Six words of eight
        // digits make the 48.
        for (int nibble = 7; nibble >= 0; --nibble) key.push_back(HEX[(value >> (4 * nibble)) & 15]);
    }
    return key;
}

}  // namespace webshell::detail
