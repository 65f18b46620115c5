// The pet window on Win32 with its WebView2 controller.
#include "webshell/win32/window.hpp"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>

#include "webshell/win32/desktop.hpp"
#include "webshell/win32/origins.hpp"
#include "webshell/win32/resource_ids.h"

namespace webshell::detail {
namespace {

using win32::ComPtr;

constexpr wchar_t WINDOW_CLASS[] = L"QuorvelNimbWindow";
// Posted to the window by start_dragging: the system's move loop runs after the
// command has answered, not inside the web view's message handler.
constexpr UINT START_DRAG = WM_APP + 2;
constexpr UINT_PTR RETRY_TIMER = 1;
// When a renderer unresponsive now would be hung for good, should the runtime's reports
// stop coming while the page still does not speak.
constexpr UINT_PTR HUNG_TIMER = 2;
// The exit code a hung renderer is ended with.
constexpr UINT HUNG_EXIT_CODE = 1;
constexpr double BASE_DPI = USER_DEFAULT_SCREEN_DPI;

HICON program_icon(int metric_x, int metric_y) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(WEBSHELL_WINDOW_ICON), IMAGE_ICON,
                                         GetSystemMetrics(metric_x), GetSystemMetrics(metric_y), LR_DEFAULTCOLOR));
}

bool register_class() {
    static const bool registered = [] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = DefWindowProcW;
        type.hInstance = GetModuleHandleW(nullptr);
        type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // The paw of the program's own icon group; none in a file without one.
        type.hIcon = program_icon(SM_CXICON, SM_CYICON);
        type.hIconSm = program_icon(SM_CXSMICON, SM_CYSMICON);
        type.lpszClassName = WINDOW_CLASS;
        return RegisterClassExW(&type) != 0;
    }();
    return registered;
}

long to_pixels(double logical, double scale) { return std::max(1L, std::lround(logical * scale)); }

// Transparency through the desktop window manager: the window keeps its redirection
// surface, so the web view shows however the runtime draws it (with a GPU or without),
// and a blur behind an empty region makes the manager take the surface's alpha. A
// layered window would show the web view blank or opaque. Without the manager's help
// the pet still works, on an opaque backdrop.
void let_desktop_through(HWND hwnd) {
    HRGN nothing = CreateRectRgn(0, 0, -1, -1);
    DWM_BLURBEHIND blur{};
    blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
    blur.fEnable = TRUE;
    blur.hRgnBlur = nothing;
    DwmEnableBlurBehindWindow(hwnd, &blur);
    if (nothing) DeleteObject(nothing);
}

// Ends every renderer of the environment by its id: the runtime has no call that ends
// one, and the pet's page is the only one of its profile, so none is another page's. True
// when one was ended; its exit then comes as RENDER_PROCESS_EXITED.
bool end_renderers(ICoreWebView2Environment* environment) {
    const auto environment8 = win32::query<ICoreWebView2Environment8>(environment, IID_ICoreWebView2Environment8);
    ComPtr<ICoreWebView2ProcessInfoCollection> processes;
    if (!environment8 || FAILED(environment8->GetProcessInfos(&processes)) || !processes) return false;
    UINT32 count = 0;
    if (FAILED(processes->get_Count(&count))) return false;
    bool ended = false;
    for (UINT32 i = 0; i < count; ++i) {
        ComPtr<ICoreWebView2ProcessInfo> process;
        COREWEBVIEW2_PROCESS_KIND kind{};
        INT32 id = 0;
        if (FAILED(processes->GetValueAtIndex(i, &process)) || !process || FAILED(process->get_Kind(&kind)) ||
            kind != COREWEBVIEW2_PROCESS_KIND_RENDERER || FAILED(process->get_ProcessId(&id))) {
            continue;
        }
        HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id));
        if (!handle) continue;
        if (TerminateProcess(handle, HUNG_EXIT_CODE)) ended = true;
        CloseHandle(handle);
    }
    return ended;
}

}  // namespace

double PetWindow::dpi_scale() const {
    const UINT dpi = m_dpi ? m_dpi : GetDpiForSystem();
    return dpi ? dpi / BASE_DPI : 1.0;
}

Result<void> PetWindow::create() {
    if (!register_class())
        return std::unexpected("cannot register the window class: " + win32::error_text(GetLastError()));
    DWORD style = m_config.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
    if (!m_config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    DWORD ex_style = 0;
    if (m_config.always_on_top) ex_style |= WS_EX_TOPMOST;
    if (m_config.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
    m_width = std::max(m_config.width, m_config.min_width);
    m_height = std::max(m_config.height, m_config.min_height);
    const double scale = dpi_scale();
    const std::wstring title = win32::widen(m_config.title);
    HWND hwnd = CreateWindowExW(ex_style, WINDOW_CLASS, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                to_pixels(m_width, scale), to_pixels(m_height, scale), nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!hwnd)
        return std::unexpected("cannot create window `" + m_config.label + "`: " + win32::error_text(GetLastError()));
    m_hwnd = hwnd;
    m_dpi = GetDpiForWindow(hwnd);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PetWindow::window_proc));
    if (m_config.transparent) let_desktop_through(hwnd);
    // Its monitor may scale otherwise than the one the size was first reckoned on.
    apply_size();
    ShowWindow(hwnd, SW_SHOW);

    const HRESULT asked = request_controller();
    if (FAILED(asked)) return std::unexpected("cannot create the web view: " + win32::hresult_text(asked));
    return {};
}

HRESULT PetWindow::request_controller() {
    return m_host.environment()->CreateCoreWebView2Controller(
        m_hwnd, win32::handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                    IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                    [this](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                        on_controller(result, controller);
                        return S_OK;
                    })
                    .Get());
}

// The runtime asks for another try at a failed creation, from a new environment. A
// restart meets it: the instance before has gone (or was killed), but its browser process
// may still hold the profile for a moment. That is answered ERROR_INVALID_STATE too, as is
// another instance running the profile with other options; only the bound tells them apart.
// The last try's own reason is the one told: a renewed environment refused says why.
void PetWindow::retry_controller(const std::string& failure) {
    if (!m_host.creation_retry().again()) fail_loop("the shell's setup failed: cannot create the web view: " + failure);
    SetTimer(m_hwnd, RETRY_TIMER, CreationRetry::RETRY_MS, nullptr);
}

void PetWindow::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (!alive()) {
        if (controller) controller->Close();
        return;
    }
    if (FAILED(result) || !controller)
        return retry_controller(win32::runtime_reason(FAILED(result) ? result : E_POINTER));
    m_host.creation_retry().reset();
    m_controller = controller;
    m_host.web_view_made();
    ComPtr<ICoreWebView2> view;
    if (FAILED(m_controller->get_CoreWebView2(&view)) || !view) {
        fail_loop("the shell's setup failed: the web view has no page");
    }
    if (m_config.transparent) {
        if (auto controller2 =
                win32::query<ICoreWebView2Controller2>(m_controller.Get(), IID_ICoreWebView2Controller2)) {
            controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
        }
    }
    // The page's scale is the window's DPI scale alone: the runtime's own would add the
    // user's text scaling, which the window's size and the page's hit test know nothing of.
    if (auto controller3 = win32::query<ICoreWebView2Controller3>(m_controller.Get(), IID_ICoreWebView2Controller3)) {
        controller3->put_ShouldDetectMonitorScaleChanges(FALSE);
    }
    apply_scale();
    m_view = view;
    fit_view();
    if (auto configured = configure_web_view(m_view.Get(), *this, m_host, [this] { navigate_to_page(); });
        !configured) {
        fail_loop("the shell's setup failed: " + configured.error());
    }
    if (GetFocus() == m_hwnd) focus_view();
}

void PetWindow::navigate_to_page() {
    if (!m_view) return;
    const std::wstring address = win32::widen(std::string(PAGE_ORIGIN) + "/" + m_config.url);
    m_view->Navigate(address.c_str());
}

void PetWindow::reload_page() {
    if (!alive() || !m_view) return;
    if (auto reload = m_page.page_lost(); !reload) fail_loop(reload.error());
    m_renderer_ended = false;
    KillTimer(m_hwnd, HUNG_TIMER);
    follow_click_through();
    if (FAILED(m_view->Reload())) fail_loop("the web view's page was lost and cannot be loaded again");
}

// The new document starts as a first one does, taking the mouse until it says otherwise.
// A failed reload leaves the page shown as it is: it still works, with what it read.
void PetWindow::reload_if_left(std::uint64_t document) {
    if (!alive() || !m_view || document == m_document) return;
    m_page.page_replaced();
    follow_click_through();
    m_view->Reload();
}

// A hung page must not keep catching clicks where it has a panel open. Once it speaks
// again it has its own wish back: its poll sends one only when that changes, so a page
// that wanted the mouse would be left deaf. The runtime repeats its report every few
// seconds while the hang lasts; a timer looks again should the reports stop first.
void PetWindow::page_unresponsive() {
    if (!alive()) return;
    m_page.page_unresponsive();
    follow_click_through();
    if (m_page.hung_for_good()) return end_hung_renderer();
    SetTimer(m_hwnd, HUNG_TIMER, static_cast<UINT>(m_page.until_hung_for_good().count()), nullptr);
}

// Reload alone may not free a renderer whose script never returns; ending its process
// does, and the runtime then reports it lost. Once ended, later reports of it wait for
// that loss.
void PetWindow::end_hung_renderer() {
    KillTimer(m_hwnd, HUNG_TIMER);
    if (m_renderer_ended) return;
    m_renderer_ended = end_renderers(m_host.environment());
    if (!m_renderer_ended) reload_page();
}

void PetWindow::page_answered() {
    if (alive() && m_page.page_answers()) follow_click_through();
}

bool PetWindow::post_json(const std::string& json) {
    if (!m_view) return false;
    const std::wstring text = win32::widen(json);
    return SUCCEEDED(m_view->PostWebMessageAsJson(text.c_str()));
}

void PetWindow::fit_view() {
    if (!m_controller || !m_hwnd) return;
    RECT client{};
    GetClientRect(m_hwnd, &client);
    m_controller->put_Bounds(client);
}

// Keyboard focus in the window goes on into the page.
void PetWindow::focus_view() {
    if (m_controller) m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void PetWindow::apply_scale() {
    if (!m_controller) return;
    if (auto controller3 = win32::query<ICoreWebView2Controller3>(m_controller.Get(), IID_ICoreWebView2Controller3)) {
        controller3->put_RasterizationScale(dpi_scale());
    }
}

LRESULT CALLBACK PetWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<PetWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT PetWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    HWND hwnd = m_hwnd;
    switch (message) {
        case WM_SIZE: fit_view(); break;
        // Drop-downs and pickers of the page open where the window is now.
        case WM_MOVE:
            if (m_controller) m_controller->NotifyParentWindowPositionChanged();
            break;
        case WM_SETFOCUS: focus_view(); break;
        case WM_DPICHANGED: on_dpi_changed(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam)); return 0;
        case WM_TIMER:
            if (wparam == HUNG_TIMER) {
                KillTimer(hwnd, HUNG_TIMER);
                if (m_page.hung_for_good()) end_hung_renderer();
                return 0;
            }
            if (wparam != RETRY_TIMER) break;
            KillTimer(hwnd, RETRY_TIMER);
            m_host.renew_environment([this](Result<void> renewed) {
                if (!alive()) return;
                if (!renewed) return retry_controller(renewed.error());
                if (const HRESULT asked = request_controller(); FAILED(asked))
                    retry_controller(win32::runtime_reason(asked));
            });
            return 0;
        case START_DRAG:
            ReleaseCapture();
            SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
            return 0;
        case WM_DESTROY: {
            KillTimer(hwnd, RETRY_TIMER);
            KillTimer(hwnd, HUNG_TIMER);
            if (m_controller) m_controller->Close();
            m_view.Reset();
            m_controller.Reset();
            m_hwnd = nullptr;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            m_host.window_destroyed(*this);
            return 0;
        }
        default: break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The window now has another scale (a monitor of another DPI): the page follows it, and
// the window keeps its logical size. The system suggests where; a move or size of our
// own that crossed the monitors keeps the place it asked for instead, so the pet does
// not jump away from where its command put it.
void PetWindow::on_dpi_changed(UINT dpi, const RECT& suggested) {
    if (dpi) m_dpi = dpi;
    apply_scale();
    if (m_own_place) {
        const double scale = dpi_scale();
        SetWindowPos(m_hwnd, nullptr, m_own_place->left, m_own_place->top, to_pixels(m_width, scale),
                     to_pixels(m_height, scale), SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    SetWindowPos(m_hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void PetWindow::place(int x, int y, int width, int height, UINT flags) {
    RECT now{};
    GetWindowRect(m_hwnd, &now);
    const bool moves = !(flags & SWP_NOMOVE);
    m_own_place = RECT{moves ? x : now.left, moves ? y : now.top, 0, 0};
    SetWindowPos(m_hwnd, nullptr, x, y, width, height, flags | SWP_NOZORDER | SWP_NOACTIVATE);
    m_own_place.reset();
}

// Reads hold the window too: the caller waits, but the window must not depend on it.
// A window whose monitor went away counts as on the nearest one.
Result<std::optional<Monitor>> PetWindow::current_monitor() {
    return run_on_main([self = shared_from_this()]() -> Result<std::optional<Monitor>> {
        if (!self->alive()) return std::unexpected(closed_text(self->m_config.label));
        HMONITOR monitor = MonitorFromWindow(self->m_hwnd, MONITOR_DEFAULTTONEAREST);
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::optional<Monitor>{};
        UINT dpi_x = 0, dpi_y = 0;
        const double scale =
            SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) && dpi_x ? dpi_x / BASE_DPI : 1.0;
        const RECT& work = info.rcWork;
        return std::optional<Monitor>{Monitor{{work.left, work.top, static_cast<std::uint32_t>(work.right - work.left),
                                               static_cast<std::uint32_t>(work.bottom - work.top)},
                                              scale}};
    });
}

Result<double> PetWindow::scale_factor() {
    return run_on_main([self = shared_from_this()]() -> Result<double> {
        if (!self->alive()) return std::unexpected(closed_text(self->m_config.label));
        return self->dpi_scale();
    });
}

Result<PhysicalPosition> PetWindow::outer_position() {
    return run_on_main([self = shared_from_this()]() -> Result<PhysicalPosition> {
        if (!self->alive()) return std::unexpected(closed_text(self->m_config.label));
        RECT r{};
        if (!GetWindowRect(self->m_hwnd, &r)) return std::unexpected(win32::error_text(GetLastError()));
        return PhysicalPosition{r.left, r.top};
    });
}

Result<PhysicalSize> PetWindow::outer_size() {
    return run_on_main([self = shared_from_this()]() -> Result<PhysicalSize> {
        if (!self->alive()) return std::unexpected(closed_text(self->m_config.label));
        RECT r{};
        if (!GetWindowRect(self->m_hwnd, &r)) return std::unexpected(win32::error_text(GetLastError()));
        return PhysicalSize{static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
    });
}

Result<void> PetWindow::set_size(double w, double h) {
    return change([w, h](PetWindow& self) {
        self.m_width = std::max(w, self.m_config.min_width);
        self.m_height = std::max(h, self.m_config.min_height);
        self.apply_size();
    });
}

void PetWindow::apply_size() {
    const double scale = dpi_scale();
    place(0, 0, to_pixels(m_width, scale), to_pixels(m_height, scale), SWP_NOMOVE);
}

Result<void> PetWindow::set_position(PhysicalPosition p) {
    return change([p](PetWindow& self) { self.place(p.x, p.y, 0, 0, SWP_NOSIZE); });
}

Result<void> PetWindow::set_ignore_cursor_events(bool ignore) {
    return change([ignore](PetWindow& self) {
        self.m_page.page_asks(ignore);
        self.follow_click_through();
    });
}

// Click-through: a window marked transparent to the mouse (which the system honours on
// layered windows) passes every click to the window below. No layered attributes are
// set: the desktop window manager keeps drawing the window as before. A hidden window
// keeps its styles until it is shown: one made layered while hidden stays undrawn when
// shown again (the page's poll goes on while a capture hides the pet).
void PetWindow::follow_click_through() {
    if (IsWindowVisible(m_hwnd)) apply_click_through();
}

// The styles take effect with a frame change.
void PetWindow::apply_click_through() {
    const LONG_PTR marks = WS_EX_LAYERED | WS_EX_TRANSPARENT;
    const LONG_PTR ex_style = GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE);
    const LONG_PTR wanted = m_page.ignores_cursor() ? (ex_style | marks) : (ex_style & ~marks);
    if (wanted == ex_style) return;
    SetWindowLongPtrW(m_hwnd, GWL_EXSTYLE, wanted);
    SetWindowPos(m_hwnd, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Result<void> PetWindow::hide() {
    return change([](PetWindow& self) { ShowWindow(self.m_hwnd, SW_HIDE); });
}

Result<void> PetWindow::show() {
    return change([](PetWindow& self) {
        ShowWindow(self.m_hwnd, SW_SHOW);
        self.apply_click_through();
    });
}

Result<void> PetWindow::set_focus() {
    return change([](PetWindow& self) { SetForegroundWindow(self.m_hwnd); });
}

Result<void> PetWindow::start_dragging() {
    return change([](PetWindow& self) {
        // Only while the button that began the drag is still held, as the system's move loop expects.
        if (win32::primary_button_down()) {
            PostMessageW(self.m_hwnd, START_DRAG, 0, 0);
        }
    });
}

Result<void> PetWindow::close() {
    // Closed from the loop, not inside the web view's handler of the page's call.
    return change([](PetWindow& self) { PostMessageW(self.m_hwnd, WM_CLOSE, 0, 0); });
}

void PetWindow::destroy_widget() {
    if (!alive()) return;
    ShowWindow(m_hwnd, SW_HIDE);
    DestroyWindow(m_hwnd);
}

}  // namespace webshell::detail
