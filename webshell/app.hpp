// What system code may ask of the running application: its windows, the pointer,
// paths, managed state, the run time for tasks, the start-at-login facility and the
// ways the process ends. Any thread unless a member says otherwise.
#pragma once

#include <any>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "records/result.hpp"
#include "webshell/window.hpp"

namespace webshell {

// The start-at-login entry of the operating system. Errors are the facility's own texts.
class Autostart {
public:
    virtual ~Autostart() = default;
    [[nodiscard]] virtual Result<bool> is_enabled() = 0;
    [[nodiscard]] virtual Result<void> enable() = 0;
    [[nodiscard]] virtual Result<void> disable() = 0;
};

// One value per type, registered before the event loop starts and shared by commands.
class ManagedState {
public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        auto [it, inserted] = m_values.emplace(std::type_index(typeid(T)), std::move(value));
        if (!inserted) {
            throw std::logic_error("state of this type is managed already");
        }
    }
    // Null when no value of the type was registered.
    template <class T>
    [[nodiscard]] std::shared_ptr<T> get() const {
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end()) {
            return nullptr;
        }
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

private:
    std::map<std::type_index, std::any> m_values;
};

class App {
public:
    virtual ~App() = default;

    // Null when no window has the label.
    [[nodiscard]] virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
    // The cursor on the screen in physical pixels.
    [[nodiscard]] virtual Result<CursorPoint> cursor_position() = 0;
    // The primary button as the system maps it (on X, logical button 1: a left-handed
    // swap is honoured), also while the cursor is outside every window.
    [[nodiscard]] virtual bool primary_button_down() = 0;
    // The per-user application-data folder of this application (not created here).
    [[nodiscard]] virtual Result<std::filesystem::path> app_data_dir() = 0;
    [[nodiscard]] virtual std::string version() const = 0;
    [[nodiscard]] virtual Autostart& autostart() = 0;
    [[nodiscard]] virtual const ManagedState& state() const = 0;
    // The arguments the program was started with, without the program name.
    [[nodiscard]] virtual const std::vector<std::string>& args() const = 0;

    // Runs a task on the run time's worker threads.
    virtual void spawn(std::function<void()> task) = 0;
    // Runs blocking work (a child process, a host-name look-up) on the blocking pool.
    virtual std::future<void> spawn_blocking(std::function<void()> work) = 0;

    // Ending the process. request_exit asks the event loop to end with a code; the
    // restart flag makes the exit step start the program again with the same arguments.
    virtual void set_restart_flag() = 0;
    [[nodiscard]] virtual Result<void> request_exit(int code) = 0;
    // Hides the windows and frees what the shell keeps for them, as before any exit.
    virtual void cleanup_before_exit() = 0;
    [[noreturn]] virtual void restart_now() = 0;
    [[noreturn]] virtual void exit_now(int code) = 0;
};

constexpr int RESTART_EXIT_CODE = 2147483647;

}  // namespace webshell
