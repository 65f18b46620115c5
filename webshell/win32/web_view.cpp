// Every setting and policy of the backend's web views, in one place: what the page may
// do beyond showing itself (navigate, open windows, download, inspect) is refused here,
// and what becomes of the page when one of the runtime's processes fails.
#include <functional>
#include <optional>
#include <string>

#include "webshell/detail/backend.hpp"
#include "webshell/win32/origins.hpp"
#include "webshell/win32/window.hpp"

namespace webshell::detail {
namespace {

using win32::ComPtr;
using win32::handler;

Result<void> check(HRESULT result, std::string_view what) {
    if (FAILED(result)) return std::unexpected(std::string(what) + ": " + win32::hresult_text(result));
    return {};
}

// What the browser offers beyond showing the page, turned off where the page does not
// use it: its context menu, zoom (also by pinching, which would clip the pet and move
// what the click-through poll hits), swiping back and forth, status bar, accelerator
// keys (print, find, reload), autofill and saved passwords, and the reputation lookups
// of a page that never uses the network. Test builds keep the inspector and its keys.
void turn_off_browser_features(ICoreWebView2Settings* settings) {
    const BOOL inspected = automation_build() ? TRUE : FALSE;
    settings->put_AreDevToolsEnabled(inspected);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    if (auto settings3 = win32::query<ICoreWebView2Settings3>(settings, IID_ICoreWebView2Settings3)) {
        settings3->put_AreBrowserAcceleratorKeysEnabled(inspected);
    }
    if (auto settings4 = win32::query<ICoreWebView2Settings4>(settings, IID_ICoreWebView2Settings4)) {
        settings4->put_IsGeneralAutofillEnabled(FALSE);
        settings4->put_IsPasswordAutosaveEnabled(FALSE);
    }
    if (auto settings5 = win32::query<ICoreWebView2Settings5>(settings, IID_ICoreWebView2Settings5)) {
        settings5->put_IsPinchZoomEnabled(FALSE);
    }
    if (auto settings6 = win32::query<ICoreWebView2Settings6>(settings, IID_ICoreWebView2Settings6)) {
        settings6->put_IsSwipeNavigationEnabled(FALSE);
    }
    if (auto settings8 = win32::query<ICoreWebView2Settings8>(settings, IID_ICoreWebView2Settings8)) {
        settings8->put_IsReputationCheckingRequired(FALSE);
    }
}

// A lost renderer leaves the window blank: the page is loaded again, a few times. The
// browser process gone takes the web view with it, and the program leaves as a failed
// start does. A renderer that does not answer (reported again every few seconds) may
// still come back; meanwhile clicks go through, and one that stays so is ended. Other
// processes come back by themselves.
void on_process_failed(PetWindow& window, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) return;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        fail_loop("the web view's browser process ended unexpectedly");
    }
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) window.reload_page();
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) window.page_unresponsive();
}

}  // namespace

Result<void> configure_web_view(ICoreWebView2* view, PetWindow& window, WindowHost& host,
                                std::function<void()> bridge_ready) {
    ComPtr<ICoreWebView2Settings> settings;
    if (auto r = check(view->get_Settings(&settings), "cannot read the web view's settings"); !r) return r;
    turn_off_browser_features(settings.Get());

    for (const std::string_view origin : {PAGE_ORIGIN, ASSET_ORIGIN}) {
        const std::wstring filter = win32::widen(std::string(origin) + "/*");
        if (auto r = check(view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                           "cannot serve the page");
            !r) {
            return r;
        }
    }
    EventRegistrationToken token{};
    auto r = check(view->add_WebResourceRequested(
                       handler<ICoreWebView2WebResourceRequestedEventHandler>(
                           IID_ICoreWebView2WebResourceRequestedEventHandler,
                           [&host](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                               run_guarded([&] { host.on_web_resource(args); });
                               return S_OK;
                           })
                           .Get(),
                       &token),
                   "cannot serve the page");
    if (!r) return r;

    // The script is in place only once its completion has run: a page loaded before
    // would find no bridge and run as the browser preview.
    const std::wstring bridge = win32::widen(bridge_script(host.invoke_key()));
    r = check(view->AddScriptToExecuteOnDocumentCreated(
                  bridge.c_str(), handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                                      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                      [ready = std::move(bridge_ready)](HRESULT result, LPCWSTR) -> HRESULT {
                                          if (FAILED(result)) {
                                              fail_loop("the shell's setup failed: cannot add the page's bridge: " +
                                                        win32::hresult_text(result));
                                          }
                                          run_guarded(ready);
                                          return S_OK;
                                      })
                                      .Get()),
              "cannot add the page's bridge");
    if (!r) return r;

    r = check(
        view->add_ProcessFailed(handler<ICoreWebView2ProcessFailedEventHandler>(
                                    IID_ICoreWebView2ProcessFailedEventHandler,
                                    [&window](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                                        run_guarded([&] { on_process_failed(window, args); });
                                        return S_OK;
                                    })
                                    .Get(),
                                &token),
        "cannot watch the web view's processes");
    if (!r) return r;

    r = check(view->add_WebMessageReceived(
                  handler<ICoreWebView2WebMessageReceivedEventHandler>(
                      IID_ICoreWebView2WebMessageReceivedEventHandler,
                      [&window, &host](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                          const std::string source = win32::take_string([&](LPWSTR* s) { return args->get_Source(s); });
                          LPWSTR text = nullptr;
                          std::optional<std::wstring_view> message;
                          if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text) message = text;
                          run_guarded([&] {
                              window.page_answered();
                              host.on_page_message(window, source, message);
                          });
                          if (text) CoTaskMemFree(text);
                          return S_OK;
                      })
                      .Get(),
                  &token),
              "cannot take the page's calls");
    if (!r) return r;

    // The page stays on its own origin; it has no frames, so no sub-frame loads anything.
    // A navigation let through leaves the document shown, whatever its end.
    r = check(view->add_NavigationStarting(
                  handler<ICoreWebView2NavigationStartingEventHandler>(
                      IID_ICoreWebView2NavigationStartingEventHandler,
                      [&window](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                          const std::string uri = win32::take_string([&](LPWSTR* s) { return args->get_Uri(s); });
                          if (!is_page_address(uri)) {
                              args->put_Cancel(TRUE);
                          } else {
                              window.document_left();
                          }
                          return S_OK;
                      })
                      .Get(),
                  &token),
              "cannot guard navigation");
    if (!r) return r;
    r = check(view->add_FrameNavigationStarting(
                  handler<ICoreWebView2NavigationStartingEventHandler>(
                      IID_ICoreWebView2NavigationStartingEventHandler,
                      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                          args->put_Cancel(TRUE);
                          return S_OK;
                      })
                      .Get(),
                  &token),
              "cannot guard frames");
    if (!r) return r;
    // Handled without a window of its own: nothing opens.
    r = check(
        view->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                         IID_ICoreWebView2NewWindowRequestedEventHandler,
                                         [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                                             args->put_Handled(TRUE);
                                             return S_OK;
                                         })
                                         .Get(),
                                     &token),
        "cannot refuse new windows");
    if (!r) return r;
    ComPtr<ICoreWebView2_4> view4;
    r = check(view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(view4.GetAddressOf())),
              "cannot refuse downloads");
    if (!r) return r;
    return check(
        view4->add_DownloadStarting(handler<ICoreWebView2DownloadStartingEventHandler>(
                                        IID_ICoreWebView2DownloadStartingEventHandler,
                                        [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
                                            args->put_Cancel(TRUE);
                                            return S_OK;
                                        })
                                        .Get(),
                                    &token),
        "cannot refuse downloads");
}

}  // namespace webshell::detail
