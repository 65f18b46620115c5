// A stand-in dwmapi.dll beside the program (loaded under wine when WINEDLLOVERRIDES
// says dwmapi=n): it records the blur-behind a window asked of the desktop window
// manager as a property of that window, which the test reads from its own process.
#pragma once

namespace standin::dwm {

// The property: a set of the bits below, 0 or missing when nothing was asked.
inline constexpr wchar_t BLUR_BEHIND_PROPERTY[] = L"standin.dwm.blurBehind";
inline constexpr unsigned ASKED = 1;
inline constexpr unsigned ENABLE_FLAG = 2;     // DWM_BB_ENABLE among the flags
inline constexpr unsigned ENABLED = 4;         // fEnable
inline constexpr unsigned REGION_FLAG = 8;     // DWM_BB_BLURREGION among the flags
inline constexpr unsigned BLURS_NOTHING = 16;  // the region covers no pixel of the window

}  // namespace standin::dwm
