// The stand-in dwmapi.dll: what the program asks of the desktop window manager, kept
// where the test can read it (dwm_standin.hpp). Functions it does not record answer as
// the window manager of a desktop without composition effects would.
#include <windows.h>

#include "webshell/win32/testing/webview_standin/dwm_standin.hpp"

namespace {

// dwmapi.h's layout, not included: its declarations import what this file exports.
struct BlurBehind {
    DWORD flags;
    BOOL enable;
    HRGN region;
    BOOL transition_on_maximized;
};
constexpr DWORD ENABLE = 0x1;
constexpr DWORD BLUR_REGION = 0x2;

bool blurs_nothing(HWND window, HRGN region) {
    if (region == nullptr) return false;
    RECT client{};
    GetClientRect(window, &client);
    HRGN inside = CreateRectRgnIndirect(&client);
    const int overlap = CombineRgn(inside, inside, region, RGN_AND);
    DeleteObject(inside);
    return overlap == NULLREGION;
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT WINAPI DwmEnableBlurBehindWindow(HWND window, const BlurBehind* blur) {
    if (window == nullptr || blur == nullptr) return E_INVALIDARG;
    using namespace standin::dwm;
    unsigned asked = ASKED;
    if (blur->flags & ENABLE) asked |= ENABLE_FLAG;
    if (blur->enable) asked |= ENABLED;
    if (blur->flags & BLUR_REGION) {
        asked |= REGION_FLAG;
        if (blurs_nothing(window, blur->region)) asked |= BLURS_NOTHING;
    }
    SetPropW(window, BLUR_BEHIND_PROPERTY, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(asked)));
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI DwmIsCompositionEnabled(BOOL* enabled) {
    if (enabled == nullptr) return E_INVALIDARG;
    *enabled = TRUE;
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI DwmExtendFrameIntoClientArea(HWND, const void*) { return S_OK; }
__declspec(dllexport) HRESULT WINAPI DwmSetWindowAttribute(HWND, DWORD, const void*, DWORD) { return S_OK; }
__declspec(dllexport) HRESULT WINAPI DwmGetWindowAttribute(HWND, DWORD, void*, DWORD) { return E_NOTIMPL; }
__declspec(dllexport) HRESULT WINAPI DwmFlush() { return S_OK; }

}  // extern "C"
