// The pet window: a top-level Win32 window holding one WebView2 controller. Its
// operations may be asked on any thread: reads made off the main thread wait for the
// main thread's answer, changes are posted and return at once. A posted change holds
// the window itself (shared_from_this), so it never runs on a window that was dropped.
// The web view's COM objects are touched and released on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/config.hpp"
#include "webshell/detail/main_thread.hpp"
#include "webshell/detail/page_watch.hpp"
#include "webshell/detail/shell_base.hpp"
#include "webshell/win32/com.hpp"
#include "webshell/win32/creation_retry.hpp"
#include "webshell/window.hpp"

namespace webshell::detail {

class PetWindow;

// What a window needs from the application that made it. Main thread only.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    [[nodiscard]] virtual ICoreWebView2Environment* environment() const = 0;
    // Makes a new environment in place of the current one (its browser process may be
    // gone); `done` gets the error text when none could be made.
    virtual void renew_environment(std::function<void(Result<void>)> done) = 0;
    // A web view of the current environment now exists, so its browser process holds
    // the profile until it has exited.
    virtual void web_view_made() = 0;
    // The bound on asking again for the environment and the web view at the start,
    // which both share.
    [[nodiscard]] virtual CreationRetry& creation_retry() = 0;
    [[nodiscard]] virtual const std::string& invoke_key() const = 0;
    // What the page posted (none when it was not a text), unconverted, with the address
    // of the document that posted it.
    virtual void on_page_message(PetWindow& window, const std::string& source,
                                 std::optional<std::wstring_view> text) = 0;
    virtual void on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
    virtual void window_destroyed(PetWindow& window) = 0;
};

class PetWindow final : public BackendWindow, public std::enable_shared_from_this<PetWindow> {
public:
    // The host outlives every window, and the host keeps every window to the end of
    // the process, which is why the window procedure and the web view's handlers may
    // carry `this`.
    PetWindow(WindowHost& host, WindowConfig config) : m_host(host), m_config(std::move(config)) {}

    // Main thread only. Makes the window and asks for its web view, which arrives later.
    [[nodiscard]] Result<void> create() override;
    [[nodiscard]] bool alive() const override { return m_hwnd != nullptr; }
    // Null until the web view has arrived and after the window is gone.
    [[nodiscard]] ICoreWebView2* view() const { return m_view.Get(); }
    // Hands one JSON text to the page; false when there is no page to take it.
    bool post_json(const std::string& json);
    // Main thread only: the page again after its renderer was lost. The new document
    // starts as a first one does, taking the mouse until the page says otherwise. A
    // page lost too often of late ends the program instead.
    void reload_page();
    // Main thread only: the runtime reports the renderer unresponsive; the page spoke
    // again (any message of it). A renderer unresponsive for the hung span on end is
    // ended, and its loss loads the page again as any other.
    void page_unresponsive();
    void page_answered();
    // Main thread only: the view leaves its document (a navigation of the top frame
    // starts); the document that made a call, as the call's reading saw it.
    void document_left() { ++m_document; }
    [[nodiscard]] std::uint64_t document() const { return m_document; }
    // Main thread only: loads the page again when the view has left `document`, so the
    // document shown reads what a call of that one changed. Not counted as a lost page.
    void reload_if_left(std::uint64_t document);
    // Destroys the window, if it still exists.
    void destroy_widget() override;

    std::string label() const override { return m_config.label; }
    Result<std::optional<Monitor>> current_monitor() override;
    Result<double> scale_factor() override;
    Result<PhysicalPosition> outer_position() override;
    Result<PhysicalSize> outer_size() override;
    Result<void> set_size(double logical_width, double logical_height) override;
    Result<void> set_position(PhysicalPosition position) override;
    Result<void> set_ignore_cursor_events(bool ignore) override;
    Result<void> hide() override;
    Result<void> show() override;
    Result<void> set_focus() override;
    Result<void> start_dragging() override;
    Result<void> close() override;

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    // Asks the current environment for the web view; it arrives in on_controller.
    [[nodiscard]] HRESULT request_controller();
    void on_controller(HRESULT result, ICoreWebView2Controller* controller);
    // Another try at the web view once a creation failed, while the bound allows it.
    void retry_controller(const std::string& failure);
    void navigate_to_page();
    // The renderer of a page hung for good is ended; without its process at hand the page
    // is loaded again instead, counted as lost.
    void end_hung_renderer();
    void fit_view();
    void focus_view();
    void apply_size();
    void apply_scale();
    // Gives the window what m_page says of click-through once it is visible.
    void follow_click_through();
    // Gives the window the click-through state m_page holds; main thread, visible window.
    void apply_click_through();
    // SetWindowPos for a move or size of our own; a scale change it causes keeps it.
    void place(int x, int y, int width, int height, UINT flags);
    void on_dpi_changed(UINT dpi, const RECT& suggested);
    [[nodiscard]] double dpi_scale() const;

    template <class F>
    Result<void> change(F fn) {
        return change_window(*this, std::move(fn));
    }

    WindowHost& m_host;
    WindowConfig m_config;
    HWND m_hwnd = nullptr;
    win32::ComPtr<ICoreWebView2Controller> m_controller;
    win32::ComPtr<ICoreWebView2> m_view;
    double m_width = 0;  // logical pixels
    double m_height = 0;
    // The window's scale as WM_DPICHANGED last gave it (at first the system's).
    unsigned m_dpi = 0;
    // While SetWindowPos of our own runs: where we put the window.
    std::optional<RECT> m_own_place;
    // The click-through the page asked for, and what a failing renderer makes of it.
    PageWatch m_page;
    // Advanced whenever the view leaves its document.
    std::uint64_t m_document = 0;
    // The hung renderer was ended, and its loss is still to come.
    bool m_renderer_ended = false;
};

// Every setting and policy handler of a new web view, kept in one place (web_view.cpp).
// `bridge_ready` runs once the page's bridge is in place for every document to come.
// The error says what could not be set up.
[[nodiscard]] Result<void> configure_web_view(ICoreWebView2* view, PetWindow& window, WindowHost& host,
                                              std::function<void()> bridge_ready);

}  // namespace webshell::detail
