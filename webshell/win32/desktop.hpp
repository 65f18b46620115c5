// Desktop facts the Windows backend reads for the shell. Any thread.
#pragma once

namespace webshell::win32 {

// The physical left button, asked of GetAsyncKeyState: it reports the buttons as they
// are on the mouse, so the user's button-swap setting does not change the answer.
[[nodiscard]] bool primary_button_down();

}  // namespace webshell::win32
