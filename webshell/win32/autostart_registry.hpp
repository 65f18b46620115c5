// Start at login on Windows: the per-user Run value of the program, and Explorer's
// StartupApproved\Run list, in which the user may have switched the entry off.
// Any thread, one call at a time.
#pragma once

#include <filesystem>
#include <string>

#include "webshell/app.hpp"

namespace webshell::win32 {

// Where the entry lives, as subkeys of HKEY_CURRENT_USER; tests use keys of their own.
struct AutostartKeys {
    std::wstring run;
    std::wstring approved;
};

// SOFTWARE\Microsoft\Windows\CurrentVersion\Run and Explorer's StartupApproved\Run.
[[nodiscard]] AutostartKeys system_autostart_keys();

// The Run value's data: the program's path quoted, so a path with spaces is never read
// as a shorter program followed by arguments.
[[nodiscard]] std::wstring run_command(const std::filesystem::path& program);

class RegistryAutostart final : public Autostart {
public:
    RegistryAutostart(AutostartKeys keys, std::wstring value_name, std::filesystem::path program);
    // The system's keys, the display name and the running executable.
    [[nodiscard]] static RegistryAutostart for_this_process();

    [[nodiscard]] Result<bool> is_enabled() override;
    // Writes the Run value, then the approved mark when the list can be opened.
    [[nodiscard]] Result<void> enable() override;
    // Deletes the Run value only; a missing value is the system's not-found error.
    [[nodiscard]] Result<void> disable() override;

private:
    AutostartKeys m_keys;
    std::wstring m_value_name;
    std::filesystem::path m_program;
};

}  // namespace webshell::win32
