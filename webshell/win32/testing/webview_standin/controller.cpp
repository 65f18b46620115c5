/*
 * Holds what the host sets on its web view's controller and shows it to the test as JSON. Setters
 * store a value, and those for bounds, visibility and background also push the whole state through
 * report_view; the test can ask for the same state at other times with the "controller" request.
 * Scale changes reach detect_scale from the constructor and from the test's "dpi_changed" request
 * by way of parent_window. take_requests is a separate step after construction, and closing
 * reports to the environment, which counts its open controllers.
 */
#include "webshell/win32/testing/webview_standin/controller.hpp"

#include "webshell/win32/testing/webview_standin/chromium.hpp"
#include "webshell/win32/testing/webview_standin/parent_window.hpp"

namespace standin {
namespace {

// Windows' "Text size" setting, in percent (100 to 225): the runtime scales its content by it.
double text_scale() {
    DWORD percent = 0;
    DWORD size = sizeof percent;
    // A missing value, one of another type or one below 100 gives no scaling; 125 gives 1.25.
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor", RRF_RT_REG_DWORD,
                     nullptr, &percent, &size) != ERROR_SUCCESS ||
        percent < 100) {
        return 1.0;
    }
    return percent / 100.0;
}

const char* focus_reason(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    switch (reason) {
        case COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC: return "programmatic";
        case COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT: return "next";
        case COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS: return "previous";
    }
    return "unknown";
}

}  // namespace

Controller::Controller(HWND parent, ComPtr<WebView> web_view, ComPtr<Environment> environment)
    : m_parent(parent), m_web_view(std::move(web_view)), m_environment(std::move(environment)) {
    // No handler can be registered yet, so a host learns the starting scale from
    // get_RasterizationScale, not from the event.
    detect_scale(GetDpiForWindow(parent));
    parent_window::watch(parent);
}

void Controller::take_requests() {
    // Each handler holds a reference, so the controller lives on as long as its handlers are kept,
    // even if the host releases it.
    ComPtr<Controller> self(this);
    Control::get().handle("controller", [self](const json&, Reply reply) { reply(self->state()); });
    Control::get().handle("dpi_changed", [self](const json& r, Reply reply) { self->change_dpi(r, std::move(reply)); });
}

json Controller::state() const {
    return {{"parent", reinterpret_cast<std::uintptr_t>(m_parent)},
            {"bounds", {m_bounds.left, m_bounds.top, m_bounds.right, m_bounds.bottom}},
            {"visible", m_visible},
            {"zoom", m_zoom},
            {"background", {m_background.A, m_background.R, m_background.G, m_background.B}},
            {"rasterizationScale", m_rasterization_scale},
            {"detectsMonitorScale", m_detects_scale},
            {"parentMoves", m_parent_moves},
            {"focusMoves", m_focus_moves},
            {"closed", m_closed}};
}

void Controller::detect_scale(UINT dpi) {
    // A DPI of 0, which GetDpiForWindow gives for an invalid window, leaves the scale as it was.
    if (!m_detects_scale || dpi == 0) return;
    // At 144 DPI with text size 125 this is 144 / 96 * 1.25 = 1.875. The text size is read again
    // on each call.
    const double scale = dpi / static_cast<double>(USER_DEFAULT_SCREEN_DPI) * text_scale();
    if (scale == m_rasterization_scale) return;
    // Stored before the event is raised, so a handler that reads the scale back gets the new one.
    m_rasterization_scale = scale;
    m_scale_changed.raise(this, static_cast<IUnknown*>(nullptr));
}

void Controller::change_dpi(const json& request, Reply reply) {
    const UINT dpi = request.value("dpi", USER_DEFAULT_SCREEN_DPI);
    RECT suggested{};
    if (request.contains("rect") && request["rect"].is_array() && request["rect"].size() == 4) {
        suggested = {request["rect"][0], request["rect"][1], request["rect"][2], request["rect"][3]};
    } else {
        // Without a usable rectangle, the parent's present one is suggested, which asks for no
        // move or resize.
        GetWindowRect(m_parent, &suggested);
    }
    // The callback may run after this request has returned, inside the parent's next move, so it
    // keeps the controller alive.
    ComPtr<Controller> self(this);
    parent_window::change_dpi(m_parent, dpi, suggested, request.value("duringMove", false),
                              [self, dpi] { self->detect_scale(dpi); });
    // With "duringMove" this answer means the change is arranged, not that the scale has already
    // followed.
    reply(json::object());
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
    if (visible == nullptr) return E_POINTER;
    *visible = m_visible;
    return S_OK;
}
HRESULT Controller::put_IsVisible(BOOL visible) {
    m_visible = visible != FALSE;
    report_view(state());
    return S_OK;
}
HRESULT Controller::get_Bounds(RECT* bounds) {
    if (bounds == nullptr) return E_POINTER;
    *bounds = m_bounds;
    return S_OK;
}
HRESULT Controller::put_Bounds(RECT bounds) {
    m_bounds = bounds;
    report_view(state());
    return S_OK;
}
HRESULT Controller::get_ZoomFactor(double* zoom) {
    if (zoom == nullptr) return E_POINTER;
    *zoom = m_zoom;
    return S_OK;
}
HRESULT Controller::put_ZoomFactor(double zoom) {
    // Not pushed to the test; the new zoom shows in the next state sent for another reason.
    m_zoom = zoom;
    return S_OK;
}
HRESULT Controller::get_ParentWindow(HWND* parent) {
    if (parent == nullptr) return E_POINTER;
    *parent = m_parent;
    return S_OK;
}
HRESULT Controller::put_ParentWindow(HWND parent) {
    m_parent = parent;
    return S_OK;
}
HRESULT Controller::NotifyParentWindowPositionChanged() {
    if (m_closed) return ILLEGAL_METHOD_CALL;
    ++m_parent_moves;
    return S_OK;
}
HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    if (m_closed) return ILLEGAL_METHOD_CALL;
    m_focus_moves.push_back(focus_reason(reason));
    Control::get().send({{"event", "move_focus"}, {"reason", focus_reason(reason)}});
    return S_OK;
}
HRESULT Controller::Close() {
    // A repeated close must not reach the environment: with two controllers open, closing one
    // twice would count down to 0 and start the browser's exit under the other.
    if (!m_closed) {
        m_closed = true;
        Control::get().send({{"event", "closed"}});
        m_environment->controller_closed();
    }
    return S_OK;
}
// The temporary ComPtr adds a reference and Detach hands it to the caller, who must release it.
HRESULT Controller::get_CoreWebView2(ICoreWebView2** web_view) {
    if (web_view == nullptr) return E_POINTER;
    // WebView2 answers null once the controller is closed.
    *web_view = m_closed ? nullptr : ComPtr<WebView>(m_web_view).Detach();
    return S_OK;
}
HRESULT Controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) {
    if (color == nullptr) return E_POINTER;
    *color = m_background;
    return S_OK;
}
HRESULT Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) {
    m_background = color;
    report_view(state());
    return S_OK;
}
HRESULT Controller::get_RasterizationScale(double* scale) {
    if (scale == nullptr) return E_POINTER;
    *scale = m_rasterization_scale;
    return S_OK;
}
HRESULT Controller::put_RasterizationScale(double scale) {
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(scale > 0)) return E_INVALIDARG;
    // Raises no event, and while detection is on the next DPI change replaces this value.
    m_rasterization_scale = scale;
    return S_OK;
}
HRESULT Controller::get_ShouldDetectMonitorScaleChanges(BOOL* value) {
    if (value == nullptr) return E_POINTER;
    *value = m_detects_scale;
    return S_OK;
}
HRESULT Controller::put_ShouldDetectMonitorScaleChanges(BOOL value) {
    // Turning detection back on computes nothing by itself; the scale stays until the next DPI
    // change.
    m_detects_scale = value != FALSE;
    return S_OK;
}
HRESULT Controller::add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler* handler,
                                                  EventRegistrationToken* token) {
    return m_scale_changed.add(handler, token);
}
HRESULT Controller::remove_RasterizationScaleChanged(EventRegistrationToken token) {
    return m_scale_changed.remove(token);
}

}  // namespace standin
