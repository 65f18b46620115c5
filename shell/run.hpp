// Start-up: registers the system's pieces with the shell in their fixed order, builds
// the application context on its own thread and hands the main thread to the shell.
#pragma once

namespace shell {

// Main thread only. Never returns; start-up failures exit with 101.
[[noreturn]] void run();

}  // namespace shell
