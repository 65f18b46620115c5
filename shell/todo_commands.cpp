/*
 * Carries out the to-do commands as one cycle: read the whole list through the store, change it in
 * memory, write it back whole. The store checks input, reads the clock and handles the file; this
 * code decides the order of those steps and which entry they touch. Nothing is kept between calls,
 * so of two overlapping commands the later write would drop the earlier one's change. The write
 * comes last, so a failure in an earlier step leaves the stored list as it was.
 */
#include "shell/todo_commands.hpp"

#include <algorithm>
#include <utility>

#include "store/store.hpp"

namespace shell {

namespace {

using records::Result;
using records::TodoItem;

// Shared by the lookup and by delete_todo, so an unknown id gives the same text from both; the
// tests compare it exactly.
constexpr std::string_view TODO_NOT_FOUND = "没有找到这条待办";

// The first entry with the id, compared byte for byte (a hand-edited file may hold
// the id twice).
[[nodiscard]] Result<TodoItem*> find_todo(std::vector<TodoItem>& items, const std::string& id) {
    const auto it = std::find_if(items.begin(), items.end(), [&](const TodoItem& item) { return item.id == id; });
    if (it == items.end()) return std::unexpected(std::string(TODO_NOT_FOUND));
    // Points into the caller's vector, so it holds only while that vector is neither resized nor
    // destroyed; the callers just set fields through it.
    return &*it;
}

// Writes the changed list and answers the changed entry.
[[nodiscard]] Result<TodoItem> save_and_answer(webshell::App& app, const std::vector<TodoItem>& items,
                                               const TodoItem& changed) {
    // `changed` may be an element of `items`, so the list must outlive this call. After a failed
    // write the caller gets the error, not the entry already changed in memory.
    if (auto saved = store::write_todos(app, items); !saved) return std::unexpected(std::move(saved.error()));
    return changed;
}

}  // namespace

Result<std::vector<TodoItem>> load_todos(webshell::App& app) { return store::read_todos(app); }

Result<TodoItem> create_todo(webshell::App& app, const std::string& title, std::optional<std::uint64_t> due_at,
                             std::optional<std::uint64_t> reminder_minutes, bool reminder_content_hidden,
                             std::optional<std::uint64_t> reminder_repeat_minutes, const store::WallClock& clock) {
    // From here on the checked input replaces the raw arguments: the title comes back trimmed, and
    // the hidden flag is dropped when there is no reminder.
    auto input =
        store::validate_todo_input(title, due_at, reminder_minutes, reminder_content_hidden, reminder_repeat_minutes);
    if (!input) return std::unexpected(std::move(input.error()));
    auto created_at = store::now_millis(clock);
    if (!created_at) return std::unexpected(std::move(created_at.error()));
    // Reads the clock again, so this step can fail even though the reading for created_at
    // succeeded.
    auto id = store::new_todo_id(*created_at, clock);
    if (!id) return std::unexpected(std::move(id.error()));

    TodoItem item;
    item.id = std::move(*id);
    item.title = std::move(input->title);
    item.created_at = *created_at;
    item.due_at = input->due_at;
    item.reminder_minutes = input->reminder_minutes;
    item.reminder_content_hidden = input->reminder_content_hidden;
    item.reminder_repeat_minutes = input->reminder_repeat_minutes;

    auto items = store::read_todos(app);
    if (!items) return std::unexpected(std::move(items.error()));
    // Inserted as a copy, because `item` is still needed for the answer; the front position keeps
    // the list newest first.
    items->insert(items->begin(), item);
    return save_and_answer(app, *items, item);
}

Result<TodoItem> update_todo(webshell::App& app, const std::string& id, const std::string& title,
                             std::optional<std::uint64_t> due_at, std::optional<std::uint64_t> reminder_minutes,
                             bool reminder_content_hidden, std::optional<std::uint64_t> reminder_repeat_minutes) {
    // The rules run before the list is read, so bad input is reported even when the id is unknown.
    auto input =
        store::validate_todo_input(title, due_at, reminder_minutes, reminder_content_hidden, reminder_repeat_minutes);
    if (!input) return std::unexpected(std::move(input.error()));
    auto items = store::read_todos(app);
    if (!items) return std::unexpected(std::move(items.error()));
    auto found = find_todo(*items, id);
    if (!found) return std::unexpected(std::move(found.error()));

    TodoItem& item = **found;
    // Must be worked out before the assignments below overwrite the old values. An empty optional
    // differs from a set one, so a repeat going from 15 to none counts as a change.
    const bool reminder_changed = item.due_at != input->due_at || item.reminder_minutes != input->reminder_minutes ||
                                  item.reminder_repeat_minutes != input->reminder_repeat_minutes;
    item.title = std::move(input->title);
    item.due_at = input->due_at;
    item.reminder_minutes = input->reminder_minutes;
    item.reminder_content_hidden = input->reminder_content_hidden;
    item.reminder_repeat_minutes = input->reminder_repeat_minutes;
    // completed_at is left alone, so editing a finished entry does not reopen it.
    if (reminder_changed) item.reminded_at.reset();
    return save_and_answer(app, *items, item);
}

Result<TodoItem> set_todo_completed(webshell::App& app, const std::string& id, bool completed,
                                    const store::WallClock& clock) {
    auto items = store::read_todos(app);
    if (!items) return std::unexpected(std::move(items.error()));
    // Stays empty when uncompleting, which clears the stored time without reading the clock; a
    // clock fault cannot block that direction.
    std::optional<std::uint64_t> completed_at;
    if (completed) {
        // The clock is read before the search, so a clock fault wins over an unknown id.
        auto now = store::now_millis(clock);
        if (!now) return std::unexpected(std::move(now.error()));
        completed_at = *now;
    }
    auto found = find_todo(*items, id);
    if (!found) return std::unexpected(std::move(found.error()));
    (*found)->completed_at = completed_at;
    return save_and_answer(app, *items, **found);
}

Result<TodoItem> mark_todo_reminded(webshell::App& app, const std::string& id, const store::WallClock& clock) {
    auto items = store::read_todos(app);
    if (!items) return std::unexpected(std::move(items.error()));
    // Same order as completing: list, clock, then search. Whether the entry has a reminder at all
    // is not checked.
    auto now = store::now_millis(clock);
    if (!now) return std::unexpected(std::move(now.error()));
    auto found = find_todo(*items, id);
    if (!found) return std::unexpected(std::move(found.error()));
    (*found)->reminded_at = *now;
    return save_and_answer(app, *items, **found);
}

Result<void> delete_todo(webshell::App& app, const std::string& id) {
    auto items = store::read_todos(app);
    if (!items) return std::unexpected(std::move(items.error()));
    const auto removed = std::erase_if(*items, [&](const TodoItem& item) { return item.id == id; });
    // Returns before the write, so an unknown id leaves the file's bytes untouched.
    if (removed == 0) return std::unexpected(std::string(TODO_NOT_FOUND));
    return store::write_todos(app, *items);
}

}  // namespace shell
