// The loader's one entry point and the environment it makes. With no control channel
// (NIMB_WEBVIEW_STANDIN unset or nobody listening) there is no runtime, as with the
// real loader on a machine without one.
#include <windows.h>

#include "webshell/win32/testing/webview_standin/chromium.hpp"
#include "webshell/win32/testing/webview_standin/controller.hpp"
#include "webshell/win32/testing/webview_standin/headers.hpp"
#include "webshell/win32/testing/webview_standin/web_resource.hpp"
#include "webshell/win32/text.hpp"

namespace standin {
namespace {

using webshell::win32::narrow;

class Environment : public ComObject<stubs::ICoreWebView2Environment15_NotImplemented> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (handler == nullptr) return E_POINTER;
        // The environment lives on the thread that made it.
        if (GetCurrentThreadId() != Control::get().ui_thread()) return RPC_E_WRONG_THREAD;
        auto web_view = make<WebView>(ComPtr<ICoreWebView2Environment>(this));
        auto controller = make<Controller>(parent, web_view);
        web_view->take_requests();
        controller->take_requests();
        take_window_requests(controller.Get());
        Control::get().send({{"event", "controller"}, {"parent", reinterpret_cast<std::uintptr_t>(parent)}});
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held(handler);
        Control::get().post([held, controller] { held->Invoke(S_OK, controller.Get()); });
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        if (response == nullptr) return E_POINTER;
        *response = make<Response>(content, status, from_api(reason), parse_header_lines(from_api(headers))).Detach();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        return co_string(L"0.0.0.0 stand-in", version);
    }
};

json options_of(ICoreWebView2EnvironmentOptions* options) {
    if (options == nullptr) return nullptr;
    json read = json::object();
    LPWSTR text = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text)) && text != nullptr) {
        read["additionalBrowserArguments"] = narrow(text);
        CoTaskMemFree(text);
    }
    text = nullptr;
    if (SUCCEEDED(options->get_Language(&text)) && text != nullptr) {
        read["language"] = narrow(text);
        CoTaskMemFree(text);
    }
    return read;
}

}  // namespace
}  // namespace standin

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    using namespace standin;
    if (handler == nullptr) return E_POINTER;
    auto& control = Control::get();
    if (!control.start()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    control.send({{"event", "environment"},
                  {"pid", GetCurrentProcessId()},
                  {"commandLine", narrow(GetCommandLineW())},
                  {"browserFolder", browser_folder == nullptr ? json() : json(narrow(browser_folder))},
                  {"userDataFolder", user_data_folder == nullptr ? json() : json(narrow(user_data_folder))},
                  {"options", options_of(options)}});
    auto environment = make<Environment>();
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held(handler);
    control.post([held, environment] { held->Invoke(S_OK, environment.Get()); });
    return S_OK;
}
