// Programs started without waiting, on Windows: CreateProcessW with the usual search
// for programs and the user's environment, both handles of the new process closed at once.
#include <windows.h>

#include "webshell/process.hpp"
#include "webshell/win32/child_environment.hpp"
#include "webshell/win32/text.hpp"

namespace webshell {

records::Result<void> start_detached(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::wstring> wide_arguments;
    for (const auto& argument : arguments) wide_arguments.push_back(win32::widen(argument));
    std::wstring line = win32::command_line(win32::widen(program), wide_arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring environment = win32::environment_block(ChildEnvironment());
    // No handle is inherited: the child holds nothing of this process open.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, environment.data(),
                        nullptr, &startup, &process)) {
        return std::unexpected(win32::error_text(GetLastError()));
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

}  // namespace webshell
