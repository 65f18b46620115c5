// Desktop facts the Windows backend reads for the shell. Any thread.
#pragma once

namespace webshell::win32 {

// The logical primary button: GetAsyncKeyState reports the buttons as they are on the
// mouse, so with the buttons swapped (a left-handed user) the primary one is the
// physical right button.
[[nodiscard]] bool primary_button_down();

}  // namespace webshell::win32
