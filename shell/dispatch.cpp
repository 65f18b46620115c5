#include "shell/dispatch.hpp"

#include <algorithm>
#include <array>

#include "records/records.hpp"
#include "shell/window_commands.hpp"

namespace shell {
namespace {

using records::Result;
using webshell::Invoke;

// What a command answers while its body is still missing from this build.
constexpr std::string_view NOT_READY = "该功能暂未开放";

template <class T>
Result<std::string> json_of(Result<T> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    return records::to_json(*value);
}

Result<std::string> null_of(Result<void> done) {
    if (!done) return std::unexpected(std::move(done.error()));
    return std::string("null");
}

// Managed state is registered before the loop starts, so a missing one is a bug.
template <class T>
T& managed(const Invoke& request) {
    auto value = request.app->state().get<T>();
    if (!value) throw std::logic_error("managed state missing");
    return *value;
}

Result<std::string> not_ready(Invoke&) { return std::unexpected(std::string(NOT_READY)); }

Result<std::string> run_set_window_mode(Invoke& r) {
    auto mode = webshell::arg_text(r, "mode");
    if (!mode) return std::unexpected(std::move(mode.error()));
    auto scale = webshell::arg_number(r, "scale");
    if (!scale) return std::unexpected(std::move(scale.error()));
    return null_of(set_window_mode(*r.app, managed<WindowLayoutState>(r), *mode, *scale));
}

Result<std::string> run_move_pet_window(Invoke& r) {
    auto delta = webshell::arg_number(r, "deltaX");
    if (!delta) return std::unexpected(std::move(delta.error()));
    return json_of(move_pet_window(*r.app, managed<WindowLayoutState>(r), *delta));
}

Result<std::string> run_get_window_cursor_position(Invoke& r) { return json_of(get_window_cursor_position(*r.app)); }

Result<std::string> run_set_window_passthrough(Invoke& r) {
    auto passthrough = webshell::arg_bool(r, "passthrough");
    if (!passthrough) return std::unexpected(std::move(passthrough.error()));
    return null_of(set_window_passthrough(*r.app, *passthrough));
}

Result<std::string> run_is_primary_mouse_button_down(Invoke& r) {
    return std::string(is_primary_mouse_button_down(*r.app) ? "true" : "false");
}

enum class Run { Inline, Task };

struct Command {
    std::string_view name;
    Run run;
    Result<std::string> (*body)(Invoke&);
};

// Sorted by name for the look-up.
constexpr std::array COMMANDS = {
    Command{"capture_screen_region", Run::Task, not_ready},
    Command{"check_app_update", Run::Task, not_ready},
    Command{"claim_pet", Run::Task, not_ready},
    Command{"create_todo", Run::Inline, not_ready},
    Command{"delete_todo", Run::Inline, not_ready},
    Command{"get_autostart_enabled", Run::Inline, not_ready},
    Command{"get_window_cursor_position", Run::Inline, run_get_window_cursor_position},
    Command{"install_app_update", Run::Task, not_ready},
    Command{"is_primary_mouse_button_down", Run::Inline, run_is_primary_mouse_button_down},
    Command{"load_action_speech", Run::Inline, not_ready},
    Command{"load_desktop_state", Run::Inline, not_ready},
    Command{"load_todos", Run::Inline, not_ready},
    Command{"mark_todo_reminded", Run::Inline, not_ready},
    Command{"move_pet_window", Run::Inline, run_move_pet_window},
    Command{"open_homepage", Run::Inline, not_ready},
    Command{"restart_app", Run::Inline, not_ready},
    Command{"set_autostart_enabled", Run::Inline, not_ready},
    Command{"set_todo_completed", Run::Inline, not_ready},
    Command{"set_window_mode", Run::Inline, run_set_window_mode},
    Command{"set_window_passthrough", Run::Inline, run_set_window_passthrough},
    Command{"update_todo", Run::Inline, not_ready},
};
static_assert(std::ranges::is_sorted(COMMANDS, {}, &Command::name));
static_assert(COMMANDS.size() == 21);

void answer(const Invoke& request, const Result<std::string>& result) {
    if (result) request.responder->resolve(*result);
    else request.responder->reject(result.error());
}

}  // namespace

bool dispatch_command(Invoke request) {
    auto it = std::ranges::lower_bound(COMMANDS, std::string_view(request.command), {}, &Command::name);
    if (it == COMMANDS.end() || it->name != request.command) return false;
    const Command command = *it;
    if (command.run == Run::Inline) {
        answer(request, command.body(request));
        return true;
    }
    webshell::App* app = request.app;
    app->spawn([command, request = std::move(request)]() mutable { answer(request, command.body(request)); });
    return true;
}

}  // namespace shell
