// The host's window as the system treats it, for the test: each frame change reported
// ("frame_changed", with the extended style it changed to). UI thread.
#pragma once

#include <windows.h>

namespace standin::parent_window {

// Starts watching the window (once per window).
void watch(HWND window);

}  // namespace standin::parent_window
