/*
 * Keeps the start-at-login setting as one desktop entry file in the user's XDG autostart folder,
 * so the file itself is the only stored state. The entry's path and the running program's path are
 * worked out once, when the object is made, and a failure there is held until a method needs that
 * path. Enabling writes a complete new entry, disabling deletes it, and asking for the state reads
 * it again each time, so changes made by other programs are seen.
 */
#include "webshell/autostart_xdg.hpp"

#include "webshell/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "webshell/files.hpp"

namespace webshell {

namespace fs = std::filesystem;

namespace {

// Both enabling and disabling depend on this name; after a change, an entry written under the old
// name would no longer be found or removed.
constexpr std::string_view ENTRY_FILE = "ZorblinNimb.desktop";
constexpr std::string_view DISPLAY_NAME = "ZorblinNimb";
constexpr std::string_view ENTRY_GROUP = "[Desktop Entry]";
// GNOME's per-entry switch of its start-up settings; the approval when true.
constexpr std::string_view ENABLED_KEY = "X-GNOME-Autostart-enabled";
// The autostart convention for "treat this entry as deleted".
constexpr std::string_view HIDDEN_KEY = "Hidden";

// Puts the path before the cause, since system messages such as "Permission denied" do not name
// the file.
[[nodiscard]] std::string entry_error(const fs::path& entry, const std::string& cause) {
    return entry.string() + ": " + cause;
}

// Reads errno, so it must be called straight after the failing call, before anything else can
// overwrite it.
[[nodiscard]] std::string last_system_error() { return std::error_code(errno, std::system_category()).message(); }

// A carriage return is dropped at the end too, so lines ending in \r\n compare equal to the
// constants. The result is a view into the argument and lives only as long as that text.
[[nodiscard]] std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Whether the entry's main group switches it off.
[[nodiscard]] bool is_switched_off(std::string_view content) {
    // Starts false, so keys ahead of the first group header are ignored.
    bool in_entry_group = false;
    while (!content.empty()) {
        const auto end = content.find('\n');
        const std::string_view line = trim_blanks(content.substr(0, end));
        // A last line without a newline consumes the rest, which is what ends the loop.
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other header clears the flag, so a Hidden=true inside an action group does not
            // count.
            in_entry_group = line == ENTRY_GROUP;
            continue;
        }
        const auto equals = line.find('=');
        if (!in_entry_group || equals == std::string_view::npos) continue;
        const std::string_view key = trim_blanks(line.substr(0, equals));
        const std::string_view value = trim_blanks(line.substr(equals + 1));
        // One switch is enough, and the first match decides. The values are compared exactly, so
        // "False" would not switch the entry off.
        if ((key == ENABLED_KEY && value == "false") || (key == HIDDEN_KEY && value == "true")) return true;
    }
    // An entry with neither key counts as enabled.
    return false;
}

// Writes the enabled key explicitly. Because the whole file is replaced, a Hidden=true or a
// "false" left by another program disappears as well.
[[nodiscard]] std::string entry_content(const fs::path& program) {
    std::string content;
    content.append(ENTRY_GROUP).append("\n");
    content.append("Type=Application\n");
    content.append("Name=").append(DISPLAY_NAME).append("\n");
    content.append("Exec=").append(desktop_exec_value(program.string())).append("\n");
    content.append("Terminal=false\n");
    content.append(ENABLED_KEY).append("=true\n");
    return content;
}

}  // namespace

Result<fs::path> xdg_autostart_entry(std::optional<std::string_view> xdg_config_home,
                                     std::optional<std::string_view> home) {
    // A relative XDG_CONFIG_HOME is invalid and is ignored like an unset one.
    fs::path config;
    // An empty value is not absolute either, so it falls through to HOME in the same way.
    if (xdg_config_home && fs::path(*xdg_config_home).is_absolute()) {
        config = *xdg_config_home;
    } else if (home && fs::path(*home).is_absolute()) {
        config = fs::path(*home) / ".config";
    } else {
        return std::unexpected(std::string("neither XDG_CONFIG_HOME nor HOME names an absolute folder"));
    }
    // Only builds the path; the folder may not exist until enable() creates it.
    return config / "autostart" / ENTRY_FILE;
}

std::string desktop_exec_value(std::string_view program) {
    // First the Exec quoting rules (inside double quotes, backslash before " ` $ and
    // backslash; %% for a literal percent sign), then the escapes of string values,
    // which readers undo before they unquote.
    std::string quoted = "\"";
    // The first pass works on single characters: a$b becomes a\$b, and 100% becomes 100%%. The
    // surrounding quotes keep a path with spaces as one argument.
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    // The second pass doubles the backslashes of the first, so a\$b ends as a\\$b, and one
    // backslash in the path ends as four. Swapping the passes would make readers unquote the wrong
    // text.
    for (const char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

// Takes results rather than plain paths, so a bad environment does not prevent construction and is
// reported by the methods instead.
XdgAutostart::XdgAutostart(Result<fs::path> entry, Result<fs::path> program)
    : m_entry(std::move(entry)), m_program(std::move(program)) {}

XdgAutostart XdgAutostart::for_this_process() {
    // The view points into the environment's own storage; it is used up within this function,
    // while building the entry path.
    const auto variable = [](const char* name) -> std::optional<std::string_view> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string_view(value);
    };
    std::error_code error;
    // On Linux this link leads to the running executable, whatever name or relative path it was
    // started with.
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    Result<fs::path> executable = std::move(program);
    if (error) executable = std::unexpected("cannot find the running program: " + error.message());
    return XdgAutostart(xdg_autostart_entry(variable("XDG_CONFIG_HOME"), variable("HOME")), std::move(executable));
}

Result<bool> XdgAutostart::is_enabled() {
    if (!m_entry) return std::unexpected(m_entry.error());
    const fs::path& entry = *m_entry;
    std::error_code error;
    const auto status = fs::status(entry, error);
    // Tested before the error code, which may be set for a missing file too; a missing entry
    // simply means "not enabled".
    if (status.type() == fs::file_type::not_found) return false;
    if (error) return std::unexpected(entry_error(entry, error.message()));
    // Refused here because on Linux opening a folder for reading can succeed, and the failure
    // would only show up later as an unclear read error.
    if (status.type() == fs::file_type::directory) {
        return std::unexpected(entry_error(entry, std::make_error_code(std::errc::is_a_directory).message()));
    }
    std::ifstream in(entry, std::ios::binary);
    if (!in) return std::unexpected(entry_error(entry, last_system_error()));
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::unexpected(entry_error(entry, "read failed"));
    return !is_switched_off(content);
}

Result<void> XdgAutostart::enable() {
    if (!m_entry) return std::unexpected(m_entry.error());
    // Both paths are checked before the disk is touched, so a failure here leaves no new folder
    // behind. Only this method needs the program's path.
    if (!m_program) return std::unexpected(m_program.error());
    const fs::path& entry = *m_entry;
    // The autostart folder is often missing for a new user, and the temporary file needs it in
    // place first.
    if (auto error = create_private_directories(entry.parent_path())) {
        return std::unexpected(entry_error(entry.parent_path(), error.message()));
    }
    // Written as every file of ours is, through a fresh temporary name renamed over the
    // entry, so the session never reads half an entry; that name stays out of the
    // session's *.desktop scan.
    if (auto written = write_file_replacing(entry, entry_content(*m_program)); !written) {
        return std::unexpected(entry_error(entry, written.error()));
    }
    return {};
}

Result<void> XdgAutostart::disable() {
    // The program's path is not consulted, so the entry can be removed even when the running
    // executable could not be determined.
    if (!m_entry) return std::unexpected(m_entry.error());
    // A missing entry is an error, as deleting a missing start-up value is elsewhere.
    if (::unlink(m_entry->c_str()) != 0) {
        return std::unexpected(entry_error(*m_entry, last_system_error()));
    }
    return {};
}

}  // namespace webshell

namespace webshell {

std::shared_ptr<Autostart> system_autostart() {
    // Always yields an object; problems with the paths come out of its methods as errors.
    return std::make_shared<XdgAutostart>(XdgAutostart::for_this_process());
}

}  // namespace webshell
