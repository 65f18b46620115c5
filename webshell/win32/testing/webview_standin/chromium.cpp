/*
 * Connects the web view's calls to the helper at the far end of the control channel. View state
 * goes out as events, while script completions wait in a map until a request names their id, and
 * another request reads the host window's state. The map has no lock: Control runs requests on its
 * window's thread, and completions must be stored from that same thread.
 */
#include "webshell/win32/testing/webview_standin/chromium.hpp"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

#include "webshell/win32/testing/webview_standin/com_object.hpp"
#include "webshell/win32/text.hpp"

namespace standin {
namespace {

constexpr char ENGINE_VARIABLE[] = "NIMB_WEBVIEW_STANDIN_ENGINE";

// The completions of the scripts the helper has not added yet, by script id.
std::map<std::wstring, std::function<void()>>& held_completions() {
    static std::map<std::wstring, std::function<void()>> held;
    return held;
}

json rect_of(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// {"script": id}: the helper has added the script to every new document.
void script_added(const json& request, Reply reply) {
    const std::wstring id = webshell::win32::widen(request.value("script", std::string()));
    const auto found = held_completions().find(id);
    if (found == held_completions().end()) {
        reply({{"error", "no script " + request.value("script", std::string()) + " waits to be added"}});
        return;
    }
    // Taken out of the map before it runs, so the completion may register further scripts, and a
    // second answer for the same id gets the error above.
    auto completed = std::move(found->second);
    held_completions().erase(found);
    completed();
    reply({{"completed", true}});
}

}  // namespace

bool chromium_engine() {
    // Set on the first call; later changes to the environment have no effect.
    static const bool on = [] {
        const char* engine = std::getenv(ENGINE_VARIABLE);
        return engine != nullptr && std::string_view(engine) == "chromium";
    }();
    return on;
}

void report_view(const json& state) {
    if (!chromium_engine()) return;
    json event = state;
    event["event"] = "view";
    Control::get().send(event);
}

// Registering the handler again only replaces it with the same one. A completion stored under an
// id that still waits replaces the earlier one.
void complete_when_added(const std::wstring& id, std::function<void()> completed) {
    Control::get().handle("script_added", script_added);
    held_completions()[id] = std::move(completed);
}

void take_window_requests(ICoreWebView2Controller* controller) {
    // The handler owns this reference, so the controller stays alive for as long as the handler is
    // registered.
    ComPtr<ICoreWebView2Controller> held(controller);
    Control::get().handle("window", [held](const json&, Reply reply) {
        HWND window = nullptr;
        if (FAILED(held->get_ParentWindow(&window)) || !IsWindow(window)) {
            reply({{"error", "the web view has no window"}});
            return;
        }
        // The outer rectangle is in screen coordinates; the client one starts at 0, 0, so its
        // right and bottom are the width and height.
        RECT outer{};
        RECT client{};
        GetWindowRect(window, &outer);
        GetClientRect(window, &client);
        reply({{"style", static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_STYLE))},
               {"exStyle", static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_EXSTYLE))},
               {"rect", rect_of(outer)},
               {"client", rect_of(client)},
               {"visible", IsWindowVisible(window) != FALSE}});
    });
}

}  // namespace standin
