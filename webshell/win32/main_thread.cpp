// Posting to the main thread of the Win32 backend: closures wait in a queue of our own
// and a message-only window wakes the main thread's loop for them. One wake-up message
// at a time stands for the whole queue, so a flood of posts never meets the limit of the
// thread's message queue.
#include <windows.h>

#include <deque>
#include <mutex>

#include "webshell/detail/main_thread.hpp"
#include "webshell/win32/main_thread.hpp"

namespace webshell::detail {
namespace {

constexpr wchar_t POST_WINDOW_CLASS[] = L"QuorvelNimbPost";
constexpr UINT RUN_POSTED = WM_APP + 1;

std::mutex g_mutex;
std::deque<std::function<void()>> g_queue;
bool g_woken = false;
HWND g_post_window = nullptr;

// One closure per wake-up, and the next wake-up posted before it runs: a closure that
// runs a loop of its own (a window drag) still sees the rest of the queue, in order.
void run_posted() {
    std::function<void()> next;
    {
        std::lock_guard lock(g_mutex);
        if (g_queue.empty()) {
            g_woken = false;
            return;
        }
        next = std::move(g_queue.front());
        g_queue.pop_front();
        g_woken = !g_queue.empty() && PostMessageW(g_post_window, RUN_POSTED, 0, 0);
    }
    run_guarded(next);
}

LRESULT CALLBACK post_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == RUN_POSTED) {
        run_posted();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

bool make_post_window() {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = post_window_proc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = POST_WINDOW_CLASS;
    if (!RegisterClassExW(&type)) return false;
    g_post_window =
        CreateWindowExW(0, POST_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
    return g_post_window != nullptr;
}

void post_to_main(std::function<void()> fn) {
    bool wake = false;
    {
        std::lock_guard lock(g_mutex);
        g_queue.push_back(std::move(fn));
        wake = !g_woken;
        g_woken = true;
    }
    if (wake && !PostMessageW(g_post_window, RUN_POSTED, 0, 0)) {
        fail_loop("the event loop failed: cannot wake the main thread");
    }
}

}  // namespace webshell::detail
