// The per-user application-data directory and the two data files in it: the to-do
// list (todos.json) and the claimed pet (desktop-state.json). Files are read and
// written whole; a save reaches its target only by a rename. Any thread; the to-do
// files must not be saved from two threads at once.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"
#include "records/result.hpp"

namespace webshell {
class App;
}

namespace store {

using records::Result;

// The shell's data directory, or "无法定位本地数据目录：…".
[[nodiscard]] Result<std::filesystem::path> application_data_dir(webshell::App& app);

// The claimed pet; nothing claimed when the file is absent.
[[nodiscard]] Result<records::DesktopState> read_desktop_state(webshell::App& app);
// The same from the data directory given, for code that has no App at hand.
[[nodiscard]] Result<records::DesktopState> read_desktop_state(const std::filesystem::path& data_dir);
[[nodiscard]] Result<void> write_desktop_state(webshell::App& app, const records::DesktopState& state);

// The to-do list in file order; todos.json.previous is read only when todos.json is
// absent, and both absent give the empty list.
[[nodiscard]] Result<std::vector<records::TodoItem>> read_todos(webshell::App& app);
[[nodiscard]] Result<void> write_todos(webshell::App& app, std::span<const records::TodoItem> items);

}  // namespace store
