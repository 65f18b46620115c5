// What the application and its event loop are on every backend: the managed state,
// the windows by label, the run time, the invoke key, page calls routed, and the ways
// out (close, exit, restart). A backend adds its loop, its windows and the pointer.
// The shell lives to the end of the process (which ends by _Exit, never by destroying
// it), so its own handlers and posted steps may name it; everything else that crosses
// threads holds what it touches.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webshell/builder.hpp"
#include "webshell/detail/main_thread.hpp"
#include "webshell/detail/request_router.hpp"
#include "webshell/detail/runtime.hpp"

namespace webshell::detail {

// A window as the shell keeps it. Main thread only, but for the Window operations.
class BackendWindow : public Window {
public:
    [[nodiscard]] virtual Result<void> create() = 0;
    [[nodiscard]] virtual bool alive() const = 0;
    // Hides and destroys the platform's window, if it still exists.
    virtual void destroy_widget() = 0;
};

// The text of an operation on a window that is gone.
[[nodiscard]] std::string closed_text(std::string_view label);

// A change of a window: at once on the main thread (an error when the window is gone),
// else posted with the window itself (so it never runs on a window that was dropped)
// and reported done at once.
template <class W, class F>
Result<void> change_window(W& window, F fn) {
    if (on_main_thread()) {
        if (!window.alive()) return std::unexpected(closed_text(window.label()));
        fn(window);
        return {};
    }
    post_to_main([self = window.shared_from_this(), fn = std::move(fn)] {
        if (self->alive()) fn(*self);
    });
    return {};
}

class ShellBase : public Shell, public App {
public:
    // args: the program's arguments without its name; program: its file, resolved now,
    // since an update may replace it by the time of a restart.
    ShellBase(Builder::Parts parts, AppContext context, std::vector<std::string> args, std::filesystem::path program);

    std::shared_ptr<Window> get_window(std::string_view label) override;
    Result<std::filesystem::path> app_data_dir() override;
    std::string version() const override { return m_context->version; }
    Autostart& autostart() override;
    const ManagedState& state() const override { return m_parts.state; }
    const std::vector<std::string>& args() const override { return m_args; }
    void spawn(std::function<void()> task) override { m_runtime.spawn(std::move(task)); }
    std::future<void> spawn_blocking(std::function<void()> work) override {
        return m_runtime.spawn_blocking(std::move(work));
    }
    void set_restart_flag() override { m_restart = true; }
    Result<void> request_exit(int code) override;
    void cleanup_before_exit() override;
    [[noreturn]] void restart_now() override;
    [[noreturn]] void exit_now(int code) override;

protected:
    // Main thread only: the backend's window for a configuration, and ending its loop.
    [[nodiscard]] virtual std::shared_ptr<BackendWindow> make_window(const WindowConfig& config) = 0;
    virtual void end_loop() = 0;
    // Main thread only: the last of the exit step's freeing, once every window is gone.
    virtual void windows_freed() {}

    // Main thread only. The loop's first turn: the windows the configuration marks for
    // creation, then the setup hook.
    void first_turn();
    // A window is gone: the loop ends with 0 when it was the last one (but not while
    // the shell itself is closing them).
    void window_gone();
    // One request of the page, read by the backend, to its command.
    void route(Invoke request, Window& window);
    // Ends the process when the loop has ended: restarting when asked.
    [[noreturn]] void exit_step();

    [[nodiscard]] const std::shared_ptr<const AppContext>& context() const { return m_context; }
    [[nodiscard]] const std::string& key() const { return m_key; }
    // The program's file as resolved at start-up; empty when it could not be found.
    [[nodiscard]] const std::filesystem::path& program() const { return m_program; }
    [[nodiscard]] Runtime& runtime() { return m_runtime; }
    [[nodiscard]] std::shared_ptr<BackendWindow> find_window(std::string_view label);

private:
    void quit(int code);
    void cleanup();
    void start_again();

    Builder::Parts m_parts;
    std::shared_ptr<const AppContext> m_context;
    std::string m_key;
    std::vector<std::string> m_args;
    std::filesystem::path m_program;
    RequestRouter m_router;
    Runtime m_runtime;
    std::mutex m_windows_mutex;
    std::map<std::string, std::shared_ptr<BackendWindow>> m_windows;
    std::atomic<bool> m_restart{false};
    bool m_quitting = false;
    bool m_cleaning = false;
    bool m_cleaned = false;
    int m_exit_code = 0;
};

// Whether this is a test build that a driver may inspect and drive (NIMB_AUTOMATION).
[[nodiscard]] bool automation_build();

// A random invoke key: 48 hexadecimal digits from the system's generator (each
// backend's own source of random bytes).
[[nodiscard]] std::string random_key();

}  // namespace webshell::detail
