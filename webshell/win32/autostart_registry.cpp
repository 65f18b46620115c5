/*
 * Keeps a program's start at login in two registry values of one name under HKEY_CURRENT_USER: its
 * command under the Run key and Explorer's mark under the approved key. is_enabled wants the
 * command present and no mark with its low bit set. enable writes the command first and the mark
 * after it, while disable removes the command alone, so an old mark can outlive it until a later
 * enable overwrites it. The object holds just the key names, value name and path, so each call
 * sees the registry as it is then.
 */
#include "webshell/win32/autostart_registry.hpp"

#include "webshell/autostart.hpp"

#include <windows.h>

#include <array>

#include "webshell/win32/text.hpp"

namespace webshell::win32 {

namespace {

constexpr std::wstring_view RUN_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::wstring_view APPROVED_KEY =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr std::wstring_view DISPLAY_NAME = L"ZorblinNimb";

// Explorer's mark: 12 bytes, the first one even for an approved entry (2, or 6 when
// set by policy) and odd for one the user switched off (3 or 7); the rest is the time
// of the switch, zero for an entry that was never switched off.
constexpr std::array<BYTE, 12> APPROVED_MARK = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr BYTE SWITCHED_OFF_BIT = 1;

// Closes its handle on every return path. Copying is deleted because two owners would close one
// handle twice. Open each object once: a second open through out() would overwrite the first
// handle unclosed.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    HKEY* out() { return &m_key; }
    [[nodiscard]] HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

[[nodiscard]] std::string registry_error(LSTATUS status) { return error_text(static_cast<unsigned long>(status)); }

}  // namespace

AutostartKeys system_autostart_keys() { return {std::wstring(RUN_KEY), std::wstring(APPROVED_KEY)}; }

std::wstring run_command(const std::filesystem::path& program) { return L"\"" + program.wstring() + L"\""; }

RegistryAutostart::RegistryAutostart(AutostartKeys keys, std::wstring value_name, std::filesystem::path program)
    : m_keys(std::move(keys)), m_value_name(std::move(value_name)), m_program(std::move(program)) {}

RegistryAutostart RegistryAutostart::for_this_process() {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        // A returned length equal to the buffer's size means the path was cut short: one of 300
        // characters fails at 260 and fits at 520.
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    return RegistryAutostart(system_autostart_keys(), std::wstring(DISPLAY_NAME), program);
}

Result<bool> RegistryAutostart::is_enabled() {
    Key run;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, m_keys.run.c_str(), 0, KEY_QUERY_VALUE, run.out());
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return std::unexpected(registry_error(status));
    // Asks for neither type nor data: the value's presence is enough, and its command is not
    // compared with m_program.
    status = RegQueryValueExW(run.get(), m_value_name.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return std::unexpected(registry_error(status));

    // No list, no mark or an unreadable one: nothing says the user switched it off.
    Key approved;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, m_keys.approved.c_str(), 0, KEY_QUERY_VALUE, approved.out()) !=
        ERROR_SUCCESS) {
        return true;
    }
    std::array<BYTE, 64> mark{};
    DWORD type = 0;
    DWORD size = mark.size();
    status = RegQueryValueExW(approved.get(), m_value_name.c_str(), nullptr, &type, mark.data(), &size);
    // A mark longer than the 64 bytes fails with ERROR_MORE_DATA and so counts as not switched
    // off.
    if (status != ERROR_SUCCESS || type != REG_BINARY || size == 0) return true;
    return (mark[0] & SWITCHED_OFF_BIT) == 0;
}

Result<void> RegistryAutostart::enable() {
    Key run;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, m_keys.run.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                     run.out(), nullptr);
    if (status != ERROR_SUCCESS) return std::unexpected(registry_error(status));
    const std::wstring command = run_command(m_program);
    // The size is in bytes and takes in the ending null: C:\a b\nimb.exe has 15 characters, 17
    // with its quotes, so 18 * 2 = 36 bytes.
    status = RegSetValueExW(run.get(), m_value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return std::unexpected(registry_error(status));

    // Explorer creates the list; where it has none, there is nothing to approve.
    Key approved;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, m_keys.approved.c_str(), 0, KEY_SET_VALUE, approved.out()) == ERROR_SUCCESS) {
        // Replaces an odd mark left by the user's switch, which would otherwise keep is_enabled
        // false despite the new command. A failure here is reported with the Run value already
        // written.
        status = RegSetValueExW(approved.get(), m_value_name.c_str(), 0, REG_BINARY, APPROVED_MARK.data(),
                                APPROVED_MARK.size());
        if (status != ERROR_SUCCESS) return std::unexpected(registry_error(status));
    }
    return {};
}

Result<void> RegistryAutostart::disable() {
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, m_keys.run.c_str(), m_value_name.c_str());
    if (status != ERROR_SUCCESS) return std::unexpected(registry_error(status));
    return {};
}

}  // namespace webshell::win32

namespace webshell {

std::shared_ptr<Autostart> system_autostart() {
    return std::make_shared<win32::RegistryAutostart>(win32::RegistryAutostart::for_this_process());
}

}  // namespace webshell
