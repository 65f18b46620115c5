/*
 * Loads and saves two JSON files in the application data directory, joining each failure's cause
 * to a fixed Chinese message. Both saves write and flush a temporary file beside the target and
 * then rename it into place, so a half-written file does not appear under the real name. The to-do
 * save also moves the old list to a backup first, and the to-do reader turns to that backup when
 * the main file is missing. The to-do save takes its rename step as a parameter, so a caller can
 * make one fail or stop there.
 */
#include "store/store.hpp"

#include "store/detail/todo_files.hpp"
#include "webshell/app.hpp"
#include "webshell/files.hpp"

namespace store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TODOS_FILE = "todos.json";
constexpr std::string_view TODOS_TEMPORARY_FILE = "todos.json.tmp";
constexpr std::string_view TODOS_BACKUP_FILE = "todos.json.previous";
constexpr std::string_view DESKTOP_STATE_FILE = "desktop-state.json";
constexpr std::string_view DESKTOP_STATE_TEMPORARY_FILE = "desktop-state.json.tmp";

constexpr std::string_view DATA_DIR_UNKNOWN = "无法定位本地数据目录";

constexpr std::string_view DATA_DIR_NOT_CREATED = "无法创建本地数据目录";

// Both saves call this before they write, so a first save works without the directory. The readers
// do not call it, so reading leaves the disk as it was.
[[nodiscard]] Result<void> create_data_dir(const fs::path& dir) {
    if (auto error = webshell::create_private_directories(dir)) {
        return std::unexpected(records::with_cause(DATA_DIR_NOT_CREATED, error.message()));
    }
    return {};
}

constexpr std::string_view DESKTOP_STATE_UNREADABLE = "无法读取本地桌宠数据";
constexpr std::string_view DESKTOP_STATE_CORRUPT = "本地桌宠数据已损坏";
constexpr std::string_view DESKTOP_STATE_NOT_SAVED = "无法保存桌宠数据";
constexpr std::string_view DESKTOP_STATE_NOT_REPLACED = "无法更新桌宠数据";

constexpr std::string_view TODOS_UNREADABLE = "无法读取本地待办";
constexpr std::string_view TODOS_CORRUPT = "本地待办数据已损坏";
constexpr std::string_view TODOS_NOT_SAVED = "无法保存本地待办";
constexpr std::string_view TODOS_NOT_CREATED = "无法创建本地待办";
constexpr std::string_view TODOS_BACKUP_NOT_CLEARED = "无法清理旧的待办备份";
constexpr std::string_view TODOS_NOT_BACKED_UP = "无法备份本地待办";
constexpr std::string_view TODOS_NOT_REPLACED = "无法更新本地待办";

}  // namespace

Result<fs::path> application_data_dir(webshell::App& app) {
    auto dir = app.app_data_dir();
    if (!dir) return std::unexpected(records::with_cause(DATA_DIR_UNKNOWN, dir.error()));
    return dir;
}

Result<records::DesktopState> read_desktop_state(webshell::App& app) {
    auto dir = application_data_dir(app);
    if (!dir) return std::unexpected(std::move(dir.error()));
    return read_desktop_state(*dir);
}

Result<records::DesktopState> read_desktop_state(const fs::path& data_dir) {
    const fs::path file = data_dir / DESKTOP_STATE_FILE;
    // No file means nothing has been saved yet and gives the default state. A file that exists but
    // cannot be read or parsed is an error, so damage is not mistaken for an unclaimed pet.
    if (!webshell::file_exists(file)) return records::DesktopState{};
    auto bytes = webshell::read_whole_file(file);
    if (!bytes) return std::unexpected(records::with_cause(DESKTOP_STATE_UNREADABLE, bytes.error()));
    auto state = records::read_desktop_state(*bytes);
    if (!state) return std::unexpected(records::with_cause(DESKTOP_STATE_CORRUPT, state.error()));
    return state;
}

Result<void> write_desktop_state(webshell::App& app, const records::DesktopState& state) {
    auto dir = application_data_dir(app);
    if (!dir) return std::unexpected(std::move(dir.error()));
    if (auto created = create_data_dir(*dir); !created) return created;
    // The pretty writer cannot fail, so serialising has no failure of its own.
    const fs::path temporary = *dir / DESKTOP_STATE_TEMPORARY_FILE;
    if (auto written = webshell::write_flushed(temporary, records::to_json_pretty(state)); !written) {
        return std::unexpected(records::with_cause(DESKTOP_STATE_NOT_SAVED, written.error()));
    }
    // Replaces the old state in one step and without a backup. If it fails, the old file is
    // untouched and the temporary one stays until the next save writes over it.
    if (auto error = detail::rename_file(temporary, *dir / DESKTOP_STATE_FILE)) {
        return std::unexpected(records::with_cause(DESKTOP_STATE_NOT_REPLACED, error.message()));
    }
    // The rename changed the directory, not the file, so the directory needs its own flush for the
    // new name to outlast a power loss.
    webshell::flush_directory(*dir);
    return {};
}

Result<std::vector<records::TodoItem>> read_todos(webshell::App& app) {
    auto dir = application_data_dir(app);
    if (!dir) return std::unexpected(std::move(dir.error()));
    // A corrupt main file is an error, never a reason to read the backup instead.
    fs::path file = *dir / TODOS_FILE;
    // The main file is missing while a save is between its two renames, and the backup then holds
    // the last good list. The temporary file is not consulted, since its writing may have been cut
    // short.
    if (!webshell::file_exists(file)) {
        file = *dir / TODOS_BACKUP_FILE;
        if (!webshell::file_exists(file)) return std::vector<records::TodoItem>{};
    }
    auto bytes = webshell::read_whole_file(file);
    if (!bytes) return std::unexpected(records::with_cause(TODOS_UNREADABLE, bytes.error()));
    auto items = records::read_todo_list(*bytes);
    if (!items) return std::unexpected(records::with_cause(TODOS_CORRUPT, items.error()));
    return items;
}

Result<void> write_todos(webshell::App& app, std::span<const records::TodoItem> items) {
    auto dir = application_data_dir(app);
    if (!dir) return std::unexpected(std::move(dir.error()));
    return detail::write_todos_in(*dir, items, detail::rename_file);
}

namespace detail {

std::error_code rename_file(const fs::path& from, const fs::path& to) { return webshell::rename_replacing(from, to); }

Result<void> write_todos_in(const fs::path& dir, std::span<const records::TodoItem> items, const RenameFile& rename) {
    if (auto created = create_data_dir(dir); !created) return created;
    const fs::path target = dir / TODOS_FILE;
    const fs::path temporary = dir / TODOS_TEMPORARY_FILE;
    const fs::path backup = dir / TODOS_BACKUP_FILE;
    if (auto written = webshell::write_flushed(temporary, records::to_json_pretty(items)); !written) {
        return std::unexpected(records::with_cause(TODOS_NOT_SAVED, written.error()));
    }
    // Also the path after a save that stopped between its renames. The backup may then be the only
    // good list, so it is removed only once the new one is in place.
    if (!webshell::file_exists(target)) {
        if (auto error = rename(temporary, target)) {
            return std::unexpected(records::with_cause(TODOS_NOT_CREATED, error.message()));
        }
        webshell::flush_directory(dir);
        // Usually absent; a leftover backup is harmless beside a good todos.json.
        static_cast<void>(webshell::remove_file(backup));
        return {};
    }
    if (webshell::file_exists(backup)) {
        if (auto error = webshell::remove_file(backup)) {
            return std::unexpected(records::with_cause(TODOS_BACKUP_NOT_CLEARED, error.message()));
        }
    }
    if (auto error = rename(target, backup)) {
        return std::unexpected(records::with_cause(TODOS_NOT_BACKED_UP, error.message()));
    }
    if (auto error = rename(temporary, target)) {
        // Put the old list back; if that fails too, the reader falls back to the backup.
        static_cast<void>(rename(backup, target));
        return std::unexpected(records::with_cause(TODOS_NOT_REPLACED, error.message()));
    }
    webshell::flush_directory(dir);
    // Comes after the flush, so the old list is not dropped while the new one's rename could still
    // be lost.
    static_cast<void>(webshell::remove_file(backup));
    return {};
}

}  // namespace detail

}  // namespace store
