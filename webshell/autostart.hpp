// The operating system's start-at-login entry for the running program, in the form the
// build's platform keeps it (an XDG autostart entry, the per-user Run value). Any
// thread, one call at a time.
#pragma once

#include <memory>

#include "webshell/app.hpp"

namespace webshell {

// The facility for this process: the running executable, started with no arguments.
[[nodiscard]] std::shared_ptr<Autostart> system_autostart();

}  // namespace webshell
