/*
 * Carries one intercepted request from the host's handlers to its answer. The event arguments own
 * the request and the response put so far, and both ways of ending, handlers returning without a
 * deferral and a deferral completing, meet in finish(), which hands the response to the callback
 * once. After that m_done refuses any new response or deferral. The response can then be turned
 * into JSON, with its stream read to the end.
 */
#include "webshell/win32/testing/webview_standin/web_resource.hpp"

#include "webshell/win32/testing/webview_standin/bytes_text.hpp"
#include "webshell/win32/testing/webview_standin/control.hpp"
#include "webshell/win32/text.hpp"

namespace standin {

using webshell::win32::narrow;

HRESULT Deferral::Complete() {
    // The deferral belongs to the UI thread's apartment, like the event it defers.
    if (GetCurrentThreadId() != Control::get().ui_thread()) return RPC_E_WRONG_THREAD;
    // Empty once Complete has run, so a second call is refused and cannot finish the request
    // twice.
    if (!m_completed) return ILLEGAL_METHOD_CALL;
    // Taken out of the member before it runs: a nested Complete already finds it empty, and
    // whatever the function captured is released when this call ends, not when the host lets go of
    // the deferral.
    auto completed = std::move(m_completed);
    m_completed = nullptr;
    completed();
    return S_OK;
}

Response::Response(IStream* content, int status, std::wstring reason, HeaderList headers)
    : m_content(content),
      m_status(status),
      m_reason(std::move(reason)),
      m_headers(make<ResponseHeaders>(std::move(headers))) {}

// Copying the ComPtr adds a reference and Detach passes it to the caller, who must release it. The
// other interface getters here do the same; without a stream the result is null with S_OK.
HRESULT Response::get_Content(IStream** content) {
    if (content == nullptr) return E_POINTER;
    *content = ComPtr<IStream>(m_content).Detach();
    return S_OK;
}
HRESULT Response::put_Content(IStream* content) {
    m_content = content;
    return S_OK;
}
HRESULT Response::get_Headers(ICoreWebView2HttpResponseHeaders** headers) {
    if (headers == nullptr) return E_POINTER;
    *headers = ComPtr<ResponseHeaders>(m_headers).Detach();
    return S_OK;
}
HRESULT Response::get_StatusCode(int* status) {
    if (status == nullptr) return E_POINTER;
    *status = m_status;
    return S_OK;
}
HRESULT Response::put_StatusCode(int status) {
    m_status = status;
    return S_OK;
}
HRESULT Response::get_ReasonPhrase(LPWSTR* reason) { return co_string(m_reason, reason); }
HRESULT Response::put_ReasonPhrase(LPCWSTR reason) {
    m_reason = from_api(reason);
    return S_OK;
}

// Reads from the stream's current position and does not rewind, so a second call gets only what is
// left.
nlohmann::json Response::describe() {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : m_headers->list()) headers.push_back({narrow(name), narrow(value)});
    std::string body;
    bool has_body = false;
    if (m_content) {
        has_body = true;
        char buffer[64 * 1024];
        for (;;) {
            ULONG read = 0;
            const HRESULT result = m_content->Read(buffer, sizeof buffer, &read);
            // Appended before the result is checked, so bytes that came with a failing read are
            // kept; read starts at 0 each round, so a read that delivers nothing adds nothing.
            // With full reads, 100000 bytes arrive as 65536, 34464 and a last 0 that ends the
            // loop.
            body.append(buffer, read);
            if (FAILED(result) || read == 0) break;
        }
    }
    // No stream gives a null body, which keeps it apart from an empty stream.
    return {{"status", m_status},
            {"reason", narrow(m_reason)},
            {"headers", headers},
            {"body", has_body ? nlohmann::json(to_base64(body)) : nlohmann::json()}};
}

Request::Request(std::wstring uri, std::wstring method, HeaderList headers)
    : m_uri(std::move(uri)), m_method(std::move(method)), m_headers(make<RequestHeaders>(std::move(headers))) {}

HRESULT Request::get_Uri(LPWSTR* uri) { return co_string(m_uri, uri); }
HRESULT Request::get_Method(LPWSTR* method) { return co_string(m_method, method); }
// Requests carry no body here, so success comes with a null stream.
HRESULT Request::get_Content(IStream** content) {
    if (content == nullptr) return E_POINTER;
    *content = nullptr;
    return S_OK;
}
HRESULT Request::get_Headers(ICoreWebView2HttpRequestHeaders** headers) {
    if (headers == nullptr) return E_POINTER;
    *headers = ComPtr<RequestHeaders>(m_headers).Detach();
    return S_OK;
}

ResourceRequestedArgs::ResourceRequestedArgs(ComPtr<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                             COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source,
                                             std::function<void(ComPtr<ICoreWebView2WebResourceResponse>)> finished)
    : m_request(std::move(request)), m_context(context), m_source(source), m_finished(std::move(finished)) {}

HRESULT ResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** request) {
    if (request == nullptr) return E_POINTER;
    if (Control::get().take_failure("get_Request")) return E_OUTOFMEMORY;
    *request = ComPtr<Request>(m_request).Detach();
    return S_OK;
}
HRESULT ResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** response) {
    if (response == nullptr) return E_POINTER;
    *response = ComPtr<ICoreWebView2WebResourceResponse>(m_response).Detach();
    return S_OK;
}
// Until the request is finished a later response replaces an earlier one, and null clears it.
HRESULT ResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
    if (m_done) return ILLEGAL_METHOD_CALL;
    m_response = response;
    return S_OK;
}
HRESULT ResourceRequestedArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
    if (deferral == nullptr) return E_POINTER;
    // One deferral per request: m_deferred bars a second while the first is open, and completing
    // it sets m_done.
    if (m_deferred || m_done) return ILLEGAL_METHOD_CALL;
    if (Control::get().take_failure("GetDeferral")) return E_OUTOFMEMORY;
    m_deferred = true;
    // The deferral's function holds these arguments, so they outlive the raise that created them
    // until Complete has run.
    ComPtr<ResourceRequestedArgs> self(this);
    *deferral = make<Deferral>([self] {
                    self->m_deferred = false;
                    self->finish();
                }).Detach();
    return S_OK;
}
HRESULT ResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    if (context == nullptr) return E_POINTER;
    *context = m_context;
    return S_OK;
}
HRESULT ResourceRequestedArgs::get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) {
    if (kind == nullptr) return E_POINTER;
    *kind = m_source;
    return S_OK;
}

// With a deferral open this does nothing and Complete finishes later. If the deferral was
// completed inside a handler, the request is already finished and finish() returns at once.
void ResourceRequestedArgs::handlers_returned() {
    if (!m_deferred) finish();
}

void ResourceRequestedArgs::finish() {
    if (m_done) return;
    // Set before the callback, so nothing it triggers can finish the request again. The response
    // passed on is null when no handler put one.
    m_done = true;
    m_finished(m_response);
}

}  // namespace standin
