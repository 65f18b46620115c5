/*
 * Watches windows of the calling thread through a message hook, reports their frame changes to the
 * test, and plays a change of scale into them. A change that is to come during a move is parked
 * per window and sent by the hook at that window's next move, so the window must have been given
 * to watch for it to be delivered.
 */
#include "webshell/win32/testing/webview_standin/parent_window.hpp"

#include <map>
#include <set>

#include "webshell/win32/testing/webview_standin/control.hpp"

namespace standin::parent_window {
namespace {

struct PendingChange {
    UINT dpi;
    RECT suggested;
    std::function<void()> done;
};

HHOOK g_hook = nullptr;
std::set<HWND> g_watched;
// At most one change waits per window: parking a second replaces the first, whose done then does
// not run.
std::map<HWND, PendingChange> g_on_next_move;

void send_change(HWND window, PendingChange change) {
    // SendMessageW returns only after the window has handled the message, so the pointer to the
    // local rectangle stays valid and done runs afterwards. Both halves of wparam carry the same
    // scale, as in 144 and 144.
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(change.dpi, change.dpi),
                 reinterpret_cast<LPARAM>(&change.suggested));
    if (change.done) change.done();
}

// Called after the window procedure has returned, so the style and visibility read here are those
// after the change.
LRESULT CALLBACK after_message(int code, WPARAM wparam, LPARAM lparam) {
    const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
    if (code == HC_ACTION && message->message == WM_WINDOWPOSCHANGED && g_watched.contains(message->hwnd)) {
        const auto* position = reinterpret_cast<const WINDOWPOS*>(message->lParam);
        if (position->flags & SWP_FRAMECHANGED) {
            Control::get().send({{"event", "frame_changed"},
                                 {"exStyle", static_cast<std::uint64_t>(GetWindowLongPtrW(message->hwnd, GWL_EXSTYLE))},
                                 {"visible", IsWindowVisible(message->hwnd) != FALSE}});
        }
        const auto pending = g_on_next_move.find(message->hwnd);
        if (!(position->flags & SWP_NOMOVE) && pending != g_on_next_move.end()) {
            PendingChange change = std::move(pending->second);
            // Removed before sending, because a window usually moves itself on WM_DPICHANGED; that
            // move re-enters this hook and must not find the change again.
            g_on_next_move.erase(pending);
            send_change(message->hwnd, std::move(change));
        }
    }
    return CallNextHookEx(g_hook, code, wparam, lparam);
}

}  // namespace

void watch(HWND window) {
    // One hook serves all watched windows, but only on the thread that installs it.
    if (g_hook == nullptr) g_hook = SetWindowsHookExW(WH_CALLWNDPROCRET, after_message, nullptr, GetCurrentThreadId());
    g_watched.insert(window);
    // Read in the window's own process: a class's icons are not told to others.
    Control::get().handle("parent_window", [window](const json&, Reply reply) {
        reply({{"classIcon", GetClassLongPtrW(window, GCLP_HICON) != 0},
               {"classSmallIcon", GetClassLongPtrW(window, GCLP_HICONSM) != 0}});
    });
}

void change_dpi(HWND window, UINT dpi, RECT suggested, bool during_next_move, std::function<void()> done) {
    PendingChange change{dpi, suggested, std::move(done)};
    if (during_next_move) {
        g_on_next_move[window] = std::move(change);
    } else {
        send_change(window, std::move(change));
    }
}

}  // namespace standin::parent_window
