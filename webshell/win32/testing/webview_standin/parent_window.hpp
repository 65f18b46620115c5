// The host's window as the system treats it, for the test: its class read back, each
// frame change reported ("frame_changed", with the extended style it changed to and
// whether the window was visible then), and a change of scale played into it
// (WM_DPICHANGED with the system's suggested rectangle), at once or from inside the
// window's next move, as Windows sends it when a move takes a window onto a monitor of
// another scale. UI thread.
#pragma once

#include <windows.h>

#include <functional>

namespace standin::parent_window {

// Starts watching the window (once per window); the request "parent_window" then
// answers {"classIcon", "classSmallIcon"}: whether its class carries them.
void watch(HWND window);

// WM_DPICHANGED for the window; `done` runs once the window has handled it.
void change_dpi(HWND window, UINT dpi, RECT suggested, bool during_next_move, std::function<void()> done);

}  // namespace standin::parent_window
