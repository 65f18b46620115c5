#include "webshell/win32/testing/webview_standin/controller.hpp"

#include "webshell/win32/testing/webview_standin/chromium.hpp"

namespace standin {

Controller::Controller(HWND parent, ComPtr<WebView> web_view) : m_parent(parent), m_web_view(std::move(web_view)) {}

void Controller::take_requests() {
    ComPtr<Controller> self(this);
    Control::get().handle("controller", [self](const json&, Reply reply) { reply(self->state()); });
}

json Controller::state() const {
    return {{"parent", reinterpret_cast<std::uintptr_t>(m_parent)},
            {"bounds", {m_bounds.left, m_bounds.top, m_bounds.right, m_bounds.bottom}},
            {"visible", m_visible},
            {"zoom", m_zoom},
            {"background", {m_background.A, m_background.R, m_background.G, m_background.B}},
            {"closed", m_closed}};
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
HRESULT Controller::NotifyParentWindowPositionChanged() { return S_OK; }
HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) { return S_OK; }
HRESULT Controller::Close() {
    if (!m_closed) {
        m_closed = true;
        Control::get().send({{"event", "closed"}});
    }
    return S_OK;
}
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

}  // namespace standin
