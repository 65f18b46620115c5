// A message the page posts with chrome.webview.postMessage: a string, or any other
// JSON value (which TryGetWebMessageAsString refuses, as WebView2 does). UI thread.
#pragma once

#include <optional>

#include "webshell/win32/testing/webview_standin/com_object.hpp"

namespace standin {

class WebMessageArgs : public ComObject<stubs::ICoreWebView2WebMessageReceivedEventArgs2_NotImplemented> {
public:
    WebMessageArgs(std::wstring source, std::wstring as_json, std::optional<std::wstring> as_string)
        : m_source(std::move(source)), m_json(std::move(as_json)), m_string(std::move(as_string)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return co_string(m_source, value); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override { return co_string(m_json, value); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
        if (value == nullptr) return E_POINTER;
        if (!m_string) {
            *value = nullptr;
            return E_INVALIDARG;
        }
        return co_string(*m_string, value);
    }

private:
    std::wstring m_source;
    std::wstring m_json;
    std::optional<std::wstring> m_string;
};

}  // namespace standin
