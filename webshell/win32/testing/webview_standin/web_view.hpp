// The stand-in's web view: records what the host asks of it (settings, filters,
// scripts, navigations, posted messages) and raises the events of the page the test
// plays through the control channel. Its page runs in a renderer process of its own
// (renderer.hpp), which the test can make hang: RENDER_PROCESS_UNRESPONSIVE is then
// raised every few seconds until the renderer exits or a new document replaces the
// hung one; a renderer's exit raises RENDER_PROCESS_EXITED, and a new one takes its place. An added script is ready
// only once its completion handler has run, two loop turns after the call, so a document created before then runs
// without it; each document's navigation reports how many scripts it ran. UI thread.
#pragma once

#include <string>
#include <vector>

#include "webshell/win32/testing/webview_standin/control.hpp"
#include "webshell/win32/testing/webview_standin/environment.hpp"
#include "webshell/win32/testing/webview_standin/event_list.hpp"
#include "webshell/win32/testing/webview_standin/settings.hpp"

namespace standin {

class WebView : public ComObject<stubs::ICoreWebView2_29_NotImplemented> {
public:
    explicit WebView(ComPtr<Environment> environment);
    // Makes the test's requests reach this web view.
    void take_requests();
    [[nodiscard]] json state() const;

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE Reload() override;
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                          EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override;
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;

private:
    struct Filter {
        std::wstring pattern;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    };
    struct Script {
        std::wstring id;
        std::wstring text;
        bool ready = false;
    };

    // The test's requests, one per way the page reaches the host.
    void request_resource(const json& request, Reply reply);
    void post_message(const json& request, Reply reply);
    void navigate_page(const json& request, Reply reply);
    void open_window(const json& request, Reply reply);
    void start_download(const json& request, Reply reply);
    // {"kind": "render" | "unresponsive" | "frame" | "gpu" | "browser"}: ProcessFailed,
    // and for the browser BrowserProcessExited of the environment too; "render" replaces
    // the renderer process.
    void fail_process(const json& request, Reply reply);
    // {"every"?: ms, 2,000 unless given}: the renderer hangs; answers {"renderer": its id}.
    void hang(const json& request, Reply reply);
    void start_renderer();
    void renderer_exited(DWORD pid, DWORD exit_code);
    void report_unresponsive();
    void stop_hang();
    static void CALLBACK hang_report(HWND, UINT, UINT_PTR timer, DWORD);
    // A new top document at the address, posted as WebView2 starts it from its loop.
    void load_document(std::wstring uri, bool reload);
    [[nodiscard]] bool navigation_cancelled(const std::wstring& uri, bool user_initiated, bool top_frame);
    [[nodiscard]] bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const;

    ComPtr<Environment> m_environment;
    ComPtr<Settings> m_settings;
    std::wstring m_source;
    std::vector<Filter> m_filters;
    std::vector<Script> m_scripts;
    int m_last_script = 0;
    UINT64 m_last_navigation = 0;
    DWORD m_renderer = 0;
    UINT_PTR m_hang_timer = 0;
    EventList<ICoreWebView2NavigationStartingEventHandler> m_navigation_starting;
    EventList<ICoreWebView2NavigationStartingEventHandler> m_frame_navigation_starting;
    EventList<ICoreWebView2WebMessageReceivedEventHandler> m_web_message_received;
    EventList<ICoreWebView2NewWindowRequestedEventHandler> m_new_window_requested;
    EventList<ICoreWebView2WebResourceRequestedEventHandler> m_web_resource_requested;
    EventList<ICoreWebView2DownloadStartingEventHandler> m_download_starting;
    EventList<ICoreWebView2ProcessFailedEventHandler> m_process_failed;
};

}  // namespace standin
