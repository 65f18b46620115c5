// The six to-do commands. Each reads the whole list from the data directory; the
// five that change it write it back whole before they answer. Main thread only
// (the commands must not overlap one another).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/records.hpp"
#include "records/result.hpp"
#include "store/todo_rules.hpp"
#include "webshell/app.hpp"

namespace shell {

// The list in stored order, newest first.
[[nodiscard]] records::Result<std::vector<records::TodoItem>> load_todos(webshell::App& app);

[[nodiscard]] records::Result<records::TodoItem> create_todo(webshell::App& app, const std::string& title,
                                                             std::optional<std::uint64_t> due_at,
                                                             std::optional<std::uint64_t> reminder_minutes,
                                                             bool reminder_content_hidden,
                                                             std::optional<std::uint64_t> reminder_repeat_minutes,
                                                             const store::WallClock& clock = store::read_system_clock);

// Replaces the title and reminder settings of the first entry with the id; a changed
// due time, reminder or repeat forgets when the reminder was last shown.
[[nodiscard]] records::Result<records::TodoItem> update_todo(webshell::App& app, const std::string& id,
                                                             const std::string& title,
                                                             std::optional<std::uint64_t> due_at,
                                                             std::optional<std::uint64_t> reminder_minutes,
                                                             bool reminder_content_hidden,
                                                             std::optional<std::uint64_t> reminder_repeat_minutes);

[[nodiscard]] records::Result<records::TodoItem> set_todo_completed(
    webshell::App& app, const std::string& id, bool completed,
    const store::WallClock& clock = store::read_system_clock);

[[nodiscard]] records::Result<records::TodoItem> mark_todo_reminded(
    webshell::App& app, const std::string& id, const store::WallClock& clock = store::read_system_clock);

// Removes every entry with the id.
[[nodiscard]] records::Result<void> delete_todo(webshell::App& app, const std::string& id);

}  // namespace shell
