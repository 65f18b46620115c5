// Start at login on Linux desktops: an XDG autostart entry for the running program.
// The entry's existence stands for "on"; X-GNOME-Autostart-enabled=false (or
// Hidden=true) in it means the user switched it off in the session's settings.
// Any thread, one call at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/app.hpp"

namespace webshell {

// $XDG_CONFIG_HOME (when set to an absolute path) or $HOME/.config, then
// autostart/ZorblinNimb.desktop; the error says why neither gives a folder.
[[nodiscard]] Result<std::filesystem::path> xdg_autostart_entry(std::optional<std::string_view> xdg_config_home,
                                                                std::optional<std::string_view> home);

// `program` quoted as one argument of a desktop entry's Exec key, ready to be
// written as the key's value.
[[nodiscard]] std::string desktop_exec_value(std::string_view program);

class XdgAutostart final : public Autostart {
public:
    // The entry's path and the program it starts, or why either is unknown; each
    // operation answers that reason.
    XdgAutostart(Result<std::filesystem::path> entry, Result<std::filesystem::path> program);
    // The entry from this process's environment and the running executable.
    [[nodiscard]] static XdgAutostart for_this_process();

    [[nodiscard]] Result<bool> is_enabled() override;
    [[nodiscard]] Result<void> enable() override;
    [[nodiscard]] Result<void> disable() override;

private:
    Result<std::filesystem::path> m_entry;
    Result<std::filesystem::path> m_program;
};

}  // namespace webshell
