// Text at the Windows API boundary: UTF-8 inside the program, UTF-16 for the API,
// and the system's description of an error code. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace webshell::win32 {

[[nodiscard]] std::wstring widen(std::string_view utf8);
[[nodiscard]] std::string narrow(std::wstring_view wide);

// FormatMessage's text for a Win32 error code (GetLastError, LSTATUS), without the
// trailing line end; "error N" when the system has no text for it.
[[nodiscard]] std::string error_text(unsigned long code);

// A command line that the C run time's parser reads back as exactly these arguments.
[[nodiscard]] std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace webshell::win32
