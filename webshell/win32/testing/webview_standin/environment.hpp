// The stand-in's environment and the browser process it stands for. The browser
// process holds the user data folder while it runs and a short while after its last
// controller closed, as WebView2's does: a marker file in the folder says so to the
// environments of other program processes. An environment made while another
// process's browser is still exiting is bound to that dying process and every controller
// asked of it fails; one made while another running browser uses other options, or
// outlives its killed program, fails with ERROR_INVALID_STATE (or is itself refused so,
// when the browser's marker says it refuses environments). The browser exits by
// itself two loop turns after its last controller closed (BrowserProcessExited), or
// fails when the test says so. UI thread.
#pragma once

#include <filesystem>
#include <string>

#include "webshell/win32/testing/webview_standin/browser_marker.hpp"
#include "webshell/win32/testing/webview_standin/control.hpp"
#include "webshell/win32/testing/webview_standin/event_list.hpp"

namespace standin {

class Environment : public ComObject<stubs::ICoreWebView2Environment15_NotImplemented> {
public:
    Environment(std::filesystem::path user_data_folder, std::string arguments, HRESULT blocked);

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
    HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                       EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override;
    // The browser process (the program's own: the stand-in's browser runs in it) and the
    // renderers; a failure when the test asked for one.
    HRESULT STDMETHODCALLTYPE GetProcessInfos(ICoreWebView2ProcessInfoCollection** value) override;

    // A controller of this browser closed; the last one starts its exit.
    void controller_closed();
    // The browser process crashed: it is gone at once, with its hold on the folder.
    void browser_failed();

private:
    void write_marker(std::string_view state) const;
    void exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind);

    std::filesystem::path m_folder;
    std::string m_arguments;
    std::wstring m_marker_name;
    // Why every controller of this environment fails (S_OK: none fails).
    HRESULT m_blocked = S_OK;
    bool m_running = false;
    int m_open_controllers = 0;
    EventList<ICoreWebView2BrowserProcessExitedEventHandler> m_browser_exited;
};

}  // namespace standin
