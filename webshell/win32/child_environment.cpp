// The variables this process set for itself, kept from the programs it starts (Windows).
#include "webshell/win32/child_environment.hpp"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "webshell/win32/text.hpp"

namespace webshell {
namespace {

struct OwnVariables {
    std::mutex mutex;
    std::vector<std::wstring> names;
};

OwnVariables& own_variables() {
    static OwnVariables variables;
    return variables;
}

// Windows' variable names are the same in any case.
bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace

void set_for_this_process(const char* name, const char* value) {
    const std::wstring wide_name = win32::widen(name);
    // Set at all, empty included, is the user's.
    SetLastError(ERROR_SUCCESS);
    if (GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) return;
    if (!SetEnvironmentVariableW(wide_name.c_str(), win32::widen(value).c_str())) return;
    auto& own = own_variables();
    std::lock_guard lock(own.mutex);
    own.names.push_back(wide_name);
}

void drop_own_variables() {
    auto& own = own_variables();
    std::lock_guard lock(own.mutex);
    for (const auto& name : own.names) SetEnvironmentVariableW(name.c_str(), nullptr);
    own.names.clear();
}

ChildEnvironment::ChildEnvironment() {
    auto& own = own_variables();
    std::lock_guard lock(own.mutex);
    LPWCH block = GetEnvironmentStringsW();
    // Entries in the system's order (sorted by name, as a block must be); those of the
    // current folder of each drive ("=C:=C:\…") have no name and are kept.
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        const std::wstring_view name = text.substr(0, text.find(L'=', 1));
        if (std::any_of(own.names.begin(), own.names.end(), [&](const auto& n) { return same_name(n, name); }))
            continue;
        m_entries.push_back(win32::narrow(text));
    }
    if (block != nullptr) FreeEnvironmentStringsW(block);
    m_pointers.reserve(m_entries.size() + 1);
    for (auto& entry : m_entries) m_pointers.push_back(entry.data());
    m_pointers.push_back(nullptr);
}

namespace win32 {

std::wstring environment_block(const ChildEnvironment& environment) {
    std::wstring block;
    for (char* const* entry = environment.entries(); *entry != nullptr; ++entry) {
        block += widen(*entry);
        block += L'\0';
    }
    // An empty block still needs its two ends.
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

}  // namespace win32
}  // namespace webshell
