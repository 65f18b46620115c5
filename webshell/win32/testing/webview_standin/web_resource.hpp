// One request of the page for a resource as WebResourceRequested carries it: the
// request, the response the handler puts (made by the environment) and the deferral
// that holds the request open until the handler completes it. UI thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "webshell/win32/testing/webview_standin/headers.hpp"

namespace standin {

// Completes once, on the UI thread only (elsewhere RPC_E_WRONG_THREAD).
class Deferral : public ComObject<stubs::ICoreWebView2Deferral_NotImplemented> {
public:
    explicit Deferral(std::function<void()> completed) : m_completed(std::move(completed)) {}
    HRESULT STDMETHODCALLTYPE Complete() override;

private:
    std::function<void()> m_completed;
};

class Response : public ComObject<stubs::ICoreWebView2WebResourceResponse_NotImplemented> {
public:
    Response(IStream* content, int status, std::wstring reason, HeaderList headers);
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override;
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override;
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override;
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override;
    // Status, reason, headers and the body read from the content stream (base64).
    [[nodiscard]] nlohmann::json describe();

private:
    ComPtr<IStream> m_content;
    int m_status;
    std::wstring m_reason;
    ComPtr<ResponseHeaders> m_headers;
};

class Request : public ComObject<stubs::ICoreWebView2WebResourceRequest_NotImplemented> {
public:
    Request(std::wstring uri, std::wstring method, HeaderList headers);
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;

private:
    std::wstring m_uri;
    std::wstring m_method;
    ComPtr<RequestHeaders> m_headers;
};

class ResourceRequestedArgs : public ComObject<stubs::ICoreWebView2WebResourceRequestedEventArgs2_NotImplemented> {
public:
    // `finished` runs once the handlers are done with the request: when the last of them
    // returns without a deferral, or when the deferral completes.
    ResourceRequestedArgs(ComPtr<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                          COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source,
                          std::function<void(ComPtr<ICoreWebView2WebResourceResponse>)> finished);
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;
    HRESULT STDMETHODCALLTYPE get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) override;
    // Called once the handlers have returned.
    void handlers_returned();

private:
    void finish();

    ComPtr<Request> m_request;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT m_context;
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS m_source;
    std::function<void(ComPtr<ICoreWebView2WebResourceResponse>)> m_finished;
    ComPtr<ICoreWebView2WebResourceResponse> m_response;
    bool m_deferred = false;
    bool m_done = false;
};

}  // namespace standin
