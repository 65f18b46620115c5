// The stand-in's Chromium mode (NIMB_WEBVIEW_STANDIN_ENGINE=chromium): the far end of the
// control channel is a helper that shows the web view's page in Chromium, so what the
// host asks of the web view reaches a real engine: its bounds and background, the
// scripts it adds (done only once the helper has added them) and its window's state.
// UI thread, unless a function says otherwise.
#pragma once

#include <functional>
#include <string>

#include "webshell/win32/testing/webview_standin/control.hpp"

struct ICoreWebView2Controller;

namespace standin {

// Any thread; read once.
[[nodiscard]] bool chromium_engine();

// Sends the controller's state (bounds, visibility, background) as a "view" event in the
// Chromium mode, where the page's size and backdrop follow it; nothing otherwise.
void report_view(const json& state);

// Runs `completed` once the helper answers "script_added" for the script `id`.
void complete_when_added(const std::wstring& id, std::function<void()> completed);

// The "window" request: the host window's styles and rectangles, as the helper cannot
// read them from outside wine.
void take_window_requests(ICoreWebView2Controller* controller);

}  // namespace standin
