// The one command handler of the page's 21 commands: recognises the name, takes the
// arguments in their fixed order, runs inline commands on the main thread and starts
// the four long ones as tasks on the shell's run time.
#pragma once

#include "webshell/invoke.hpp"

namespace shell {

// Main thread only. True when the name is one of the 21 (the request is then answered,
// now or by its task); false leaves the request to the shell's not-found answer.
[[nodiscard]] bool dispatch_command(webshell::Invoke request);

}  // namespace shell
