/*
 * Turns a page's command call into a C++ call and sends its outcome back. dispatch_command looks
 * the name up in a sorted table, and the entry's body reads the named arguments, calls the command
 * and reduces the result to JSON text or an error text. A body gives up at the first argument that
 * fails to read, so the command behind it does not run with partial input. Inline entries are
 * answered before dispatch_command returns; Task entries go to spawn_blocking and answer from
 * there. Both kinds use the request's responder, which therefore has to travel with the request.
 */
#include "shell/dispatch.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "capture/capture.hpp"
#include "petpacks/petpacks.hpp"
#include "records/records.hpp"
#include "shell/desktop_commands.hpp"
#include "shell/speech_commands.hpp"
#include "shell/todo_commands.hpp"
#include "shell/window_commands.hpp"
#include "update/update.hpp"

namespace shell {
namespace {

using records::Result;
using webshell::Invoke;

// The general case: an error passes through unchanged, a value becomes the JSON that
// records::to_json writes for its type. The overloads below take precedence for lists and for
// bool.
template <class T>
Result<std::string> json_of(Result<T> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    return records::to_json(*value);
}

// Chosen over the general template for vectors because its parameter is more specialized; the
// elements are handed on as a read-only span, so the list is not copied for the conversion.
template <class T>
Result<std::string> json_of(Result<std::vector<T>> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    return records::to_json(std::span<const T>(*value));
}

// A plain function wins over a template that matches equally well, so Result<bool> lands here and
// gives the bare JSON words true or false.
Result<std::string> json_of(Result<bool> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    return std::string(*value ? "true" : "false");
}

// For commands that have nothing to report. Success still needs a JSON text to resolve with, so it
// is the four letters null, not an empty string.
Result<std::string> null_of(Result<void> done) {
    if (!done) return std::unexpected(std::move(done.error()));
    return std::string("null");
}

// Managed state is registered before the loop starts, so a missing one is a bug.
template <class T>
T& managed(const Invoke& request) {
    // The throw is turned into a rejection by run_task for Task commands. For Inline ones, such as
    // set_window_mode, it passes through dispatch_command to its caller.
    auto value = request.app->state().get<T>();
    if (!value) throw std::logic_error("managed state missing");
    return *value;
}

// The to-do form's arguments, in their order after any id.
struct TodoForm {
    std::string title;
    // This and the next field have the same type, so swapping them in a call to create_todo or
    // update_todo would still compile. Keep the order of the fields and of the arguments alike.
    std::optional<std::uint64_t> due_at;
    std::optional<std::uint64_t> reminder_minutes;
    bool reminder_content_hidden = false;
    std::optional<std::uint64_t> reminder_repeat_minutes;
};

// Shared by create and update so that both read the same argument names. Reading stops at the
// first failure: if both title and dueAt are bad, the page hears only about title.
Result<TodoForm> take_todo_form(const Invoke& r) {
    TodoForm form;
    auto title = webshell::arg_text(r, "title");
    if (!title) return std::unexpected(std::move(title.error()));
    form.title = std::move(*title);
    auto due = webshell::arg_optional_u64(r, "dueAt");
    if (!due) return std::unexpected(std::move(due.error()));
    form.due_at = *due;
    auto reminder = webshell::arg_optional_u64(r, "reminderMinutes");
    if (!reminder) return std::unexpected(std::move(reminder.error()));
    form.reminder_minutes = *reminder;
    auto hidden = webshell::arg_bool(r, "reminderContentHidden");
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    form.reminder_content_hidden = *hidden;
    auto repeat = webshell::arg_optional_u64(r, "reminderRepeatMinutes");
    if (!repeat) return std::unexpected(std::move(repeat.error()));
    form.reminder_repeat_minutes = *repeat;
    return form;
}

Result<std::string> run_load_todos(Invoke& r) { return json_of(load_todos(*r.app)); }

Result<std::string> run_create_todo(Invoke& r) {
    auto form = take_todo_form(r);
    if (!form) return std::unexpected(std::move(form.error()));
    return json_of(create_todo(*r.app, form->title, form->due_at, form->reminder_minutes, form->reminder_content_hidden,
                               form->reminder_repeat_minutes));
}

Result<std::string> run_update_todo(Invoke& r) {
    // The id is read before the form, so a call with a bad id and a bad title reports the id.
    auto id = webshell::arg_text(r, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto form = take_todo_form(r);
    if (!form) return std::unexpected(std::move(form.error()));
    return json_of(update_todo(*r.app, *id, form->title, form->due_at, form->reminder_minutes,
                               form->reminder_content_hidden, form->reminder_repeat_minutes));
}

Result<std::string> run_set_todo_completed(Invoke& r) {
    auto id = webshell::arg_text(r, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto completed = webshell::arg_bool(r, "completed");
    if (!completed) return std::unexpected(std::move(completed.error()));
    return json_of(set_todo_completed(*r.app, *id, *completed));
}

Result<std::string> run_mark_todo_reminded(Invoke& r) {
    auto id = webshell::arg_text(r, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    return json_of(mark_todo_reminded(*r.app, *id));
}

Result<std::string> run_delete_todo(Invoke& r) {
    auto id = webshell::arg_text(r, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    return null_of(delete_todo(*r.app, *id));
}

// More than a read: load_desktop_state may also put a recorded pack folder back before the answer
// goes out, so the page can draw from it.
Result<std::string> run_load_desktop_state(Invoke& r) { return json_of(load_desktop_state(*r.app)); }

Result<std::string> run_load_action_speech(Invoke& r) {
    auto name = webshell::arg_text(r, "actionName");
    if (!name) return std::unexpected(std::move(name.error()));
    return json_of(load_action_speech(*r.app, *name));
}

Result<std::string> run_get_autostart_enabled(Invoke& r) { return json_of(get_autostart_enabled(*r.app)); }

Result<std::string> run_set_autostart_enabled(Invoke& r) {
    auto enabled = webshell::arg_bool(r, "enabled");
    if (!enabled) return std::unexpected(std::move(enabled.error()));
    // The answer is the state read back after the switch, not an echo of the argument.
    return json_of(set_autostart_enabled(*r.app, *enabled));
}

// Takes no arguments from the page. A null answer means that the opener was started, not that the
// page was shown.
Result<std::string> run_open_homepage(Invoke&) { return null_of(open_homepage()); }

Result<std::string> run_restart_app(Invoke& r) {
    // Returns only if the event loop accepted the exit request. Otherwise the restart happens
    // inside this call and the line below is not reached.
    restart_app(*r.app);
    return std::string("null");
}

// The product's settings; test builds only take the whole request's limit from the
// environment, so that a test of a stalled service waits seconds, not the 90 s users get.
petpacks::ClaimSettings claim_settings() {
    petpacks::ClaimSettings settings;
#ifdef NIMB_AUTOMATION
    // The whole value must be a positive decimal number. "1500" sets 1500 ms; "1500ms" stops the
    // parse at the m, before end, and is ignored, as are "0", an empty value and one too large for
    // the type. Ignored values leave the default in place.
    if (const char* value = std::getenv("NIMB_CLAIM_REQUEST_TIMEOUT_MS")) {
        unsigned long long ms = 0;
        const char* end = value + std::strlen(value);
        if (auto [at, error] = std::from_chars(value, end, ms); error == std::errc() && at == end && ms > 0) {
            settings.client.request_timeout = std::chrono::milliseconds(ms);
        }
    }
#endif
    return settings;
}

Result<std::string> run_claim_pet(Invoke& r) {
    auto code = webshell::arg_text(r, "claimCode");
    if (!code) return std::unexpected(std::move(code.error()));
    auto on_event = webshell::arg_channel(r, "onEvent");
    if (!on_event) return std::unexpected(std::move(on_event.error()));
    // The claim code is moved out of its result here and must not be used afterwards. The claim
    // reports through the channel while it runs, and this call returns only with the final state.
    auto state = petpacks::claim_pet(*r.app, std::move(*code), **on_event, claim_settings());
    // The claimed pet is recorded; a page loaded anew while the claim ran read the state
    // before that and would keep its claim bubble until the next start.
    if (state && r.reload_if_left) r.reload_if_left();
    // Comes after the reload check because the move empties the state that the check looks at.
    return json_of(std::move(state));
}

Result<std::string> run_check_app_update(Invoke& r) {
    // Uses the same PendingAppUpdate object as install_app_update, which is how the two commands
    // share state between separate calls.
    return json_of(update::check_app_update(*r.app, managed<update::PendingAppUpdate>(r), update::build_settings()));
}

// Answers only when the install failed: a started installer ends the process.
Result<std::string> run_install_app_update(Invoke& r) {
    auto& pending = managed<update::PendingAppUpdate>(r);
    auto on_event = webshell::arg_channel(r, "onEvent");
    if (!on_event) return std::unexpected(std::move(on_event.error()));
    return null_of(update::install_app_update(*r.app, pending, **on_event));
}

Result<std::string> run_capture_screen_region(Invoke& r) { return json_of(capture::capture_screen_region(*r.app)); }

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

// Inline runs on the thread that called dispatch_command and holds it until the command is done;
// Task is for commands that wait. A new command that may block for long belongs in Task.
enum class Run { Inline, Task };

// One row of the table. The name views a string literal and the body is a plain function pointer,
// so a copy is cheap and stays valid inside a task.
struct Command {
    std::string_view name;
    Run run;
    Result<std::string> (*body)(Invoke&);
};

// Sorted by name for the look-up.
constexpr std::array COMMANDS = {
    Command{"capture_screen_region", Run::Task, run_capture_screen_region},
    Command{"check_app_update", Run::Task, run_check_app_update},
    Command{"claim_pet", Run::Task, run_claim_pet},
    Command{"create_todo", Run::Inline, run_create_todo},
    Command{"delete_todo", Run::Inline, run_delete_todo},
    Command{"get_autostart_enabled", Run::Inline, run_get_autostart_enabled},
    Command{"get_window_cursor_position", Run::Inline, run_get_window_cursor_position},
    Command{"install_app_update", Run::Task, run_install_app_update},
    Command{"is_primary_mouse_button_down", Run::Inline, run_is_primary_mouse_button_down},
    Command{"load_action_speech", Run::Inline, run_load_action_speech},
    Command{"load_desktop_state", Run::Inline, run_load_desktop_state},
    Command{"load_todos", Run::Inline, run_load_todos},
    Command{"mark_todo_reminded", Run::Inline, run_mark_todo_reminded},
    Command{"move_pet_window", Run::Inline, run_move_pet_window},
    Command{"open_homepage", Run::Inline, run_open_homepage},
    Command{"restart_app", Run::Inline, run_restart_app},
    Command{"set_autostart_enabled", Run::Inline, run_set_autostart_enabled},
    Command{"set_todo_completed", Run::Inline, run_set_todo_completed},
    Command{"set_window_mode", Run::Inline, run_set_window_mode},
    Command{"set_window_passthrough", Run::Inline, run_set_window_passthrough},
    Command{"update_todo", Run::Inline, run_update_todo},
};
// The binary search would miss entries in an unsorted table, so a misplaced row stops the build.
// Order is by character: set_todo_completed comes before set_window_mode because t sorts before w.
static_assert(std::ranges::is_sorted(COMMANDS, {}, &Command::name));
// Adding or removing a command means changing this number too, so a row can't get lost unnoticed.
static_assert(COMMANDS.size() == 21);

// Sends exactly one of the two replies. The responder is reached through the request, so the
// request must still be whole here, not moved from.
void answer(const Invoke& request, const Result<std::string>& result) {
    if (result)
        request.responder->resolve(*result);
    else
        request.responder->reject(result.error());
}

// A task that throws answers its call with the shell's error; the process goes on.
void run_task(const Command& command, Invoke& request) {
    try {
        answer(request, command.body(request));
    } catch (const std::exception& e) {
        request.responder->reject("command `" + request.command + "` failed unexpectedly: " + e.what());
    } catch (...) {
        // Something not derived from std::exception has no text to quote, so the page gets only
        // the command's name.
        request.responder->reject("command `" + request.command + "` failed unexpectedly");
    }
}

}  // namespace

// False means that no command has this name and nothing was answered, which leaves the reply to
// the caller. True means the call was taken on, even if the command itself fails. The request
// comes by value so that a task can own it; its app pointer is read out before the move.
bool dispatch_command(Invoke request) {
    // The search gives the first name not less than the one asked for, which need not be equal:
    // "load" lands on load_action_speech. Hence the comparison on the next line, after the check
    // for the end.
    auto it = std::ranges::lower_bound(COMMANDS, std::string_view(request.command), {}, &Command::name);
    if (it == COMMANDS.end() || it->name != request.command) return false;
    const Command command = *it;
    if (command.run == Run::Inline) {
        answer(request, command.body(request));
        return true;
    }
    // Every task waits for most of its run (on the network, on a child process, on the
    // user), so it runs as blocking work: a waiting task never holds one of the run
    // time's workers, and nothing waits for the task here.
    webshell::App* app = request.app;
    (void)app->spawn_blocking([command, request = std::move(request)]() mutable { run_task(command, request); });
    // The command may not have started yet; its outcome reaches the page through run_task.
    return true;
}

}  // namespace shell
