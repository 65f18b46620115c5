// The controller of the stand-in's web view inside the host's window: bounds,
// visibility, background colour, focus, the parent's moves, the rasterization scale and
// closing, as the test reads them. UI thread.
#pragma once

#include "webshell/win32/testing/webview_standin/environment.hpp"
#include "webshell/win32/testing/webview_standin/web_view.hpp"

namespace standin {

class Controller : public ComObject<stubs::ICoreWebView2Controller4_NotImplemented> {
public:
    Controller(HWND parent, ComPtr<WebView> web_view, ComPtr<Environment> environment);
    void take_requests();

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override;
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override;
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override;
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override;
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;
    HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override;
    HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override;
    HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL value) override;
    HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler* handler,
                                                            EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(EventRegistrationToken token) override;

private:
    [[nodiscard]] json state() const;
    // {"dpi", "rect"?: [left, top, right, bottom]}: the system's WM_DPICHANGED for the
    // parent, now or ("duringMove": true) inside the parent's next move.
    void change_dpi(const json& request, Reply reply);
    // The monitor's DPI scale times the user's text scaling, which the runtime follows
    // while it detects scale changes itself.
    void detect_scale(UINT dpi);

    HWND m_parent;
    ComPtr<WebView> m_web_view;
    ComPtr<Environment> m_environment;
    RECT m_bounds{};
    bool m_visible = true;
    double m_zoom = 1.0;
    // WebView2's default background is opaque white.
    COREWEBVIEW2_COLOR m_background{255, 255, 255, 255};
    double m_rasterization_scale = 1.0;
    bool m_detects_scale = true;
    int m_parent_moves = 0;
    json m_focus_moves = json::array();
    bool m_closed = false;
    EventList<ICoreWebView2RasterizationScaleChangedEventHandler> m_scale_changed;
};

}  // namespace standin
