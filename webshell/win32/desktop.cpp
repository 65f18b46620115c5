#include "webshell/win32/desktop.hpp"

#include <windows.h>

namespace webshell::win32 {

bool primary_button_down() { return (static_cast<unsigned short>(GetAsyncKeyState(VK_LBUTTON)) & 0x8000u) != 0; }

}  // namespace webshell::win32
