// The environment block of a program started with CreateProcessW. Any thread.
#pragma once

#include <string>

#include "webshell/child_environment.hpp"

namespace webshell::win32 {

// The entries as a block for CREATE_UNICODE_ENVIRONMENT: each entry ended by a null
// character, and the block by one more.
[[nodiscard]] std::wstring environment_block(const ChildEnvironment& environment);

}  // namespace webshell::win32
