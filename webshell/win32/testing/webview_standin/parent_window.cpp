#include "webshell/win32/testing/webview_standin/parent_window.hpp"

#include <set>

#include "webshell/win32/testing/webview_standin/control.hpp"

namespace standin::parent_window {
namespace {

HHOOK g_hook = nullptr;
std::set<HWND> g_watched;

LRESULT CALLBACK after_message(int code, WPARAM wparam, LPARAM lparam) {
    const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
    if (code == HC_ACTION && message->message == WM_WINDOWPOSCHANGED && g_watched.contains(message->hwnd)) {
        const auto* position = reinterpret_cast<const WINDOWPOS*>(message->lParam);
        if (position->flags & SWP_FRAMECHANGED) {
            Control::get().send(
                {{"event", "frame_changed"},
                 {"exStyle", static_cast<std::uint64_t>(GetWindowLongPtrW(message->hwnd, GWL_EXSTYLE))}});
        }
    }
    return CallNextHookEx(g_hook, code, wparam, lparam);
}

}  // namespace

void watch(HWND window) {
    if (g_hook == nullptr) g_hook = SetWindowsHookExW(WH_CALLWNDPROCRET, after_message, nullptr, GetCurrentThreadId());
    g_watched.insert(window);
}

}  // namespace standin::parent_window
