/*
 * Tests only the key state's high bit, which is set while the button is down.
 */
#include "webshell/win32/desktop.hpp"

#include <windows.h>

namespace webshell::win32 {

bool primary_button_down() {
    const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    return (static_cast<unsigned short>(GetAsyncKeyState(button)) & 0x8000u) != 0;
}

}  // namespace webshell::win32
