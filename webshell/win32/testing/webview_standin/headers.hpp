// HTTP header collections of requests and responses, with their iterator. Names
// compare without regard to case, as in HTTP. Any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "webshell/win32/testing/webview_standin/com_object.hpp"

namespace standin {

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// "Name: value" lines delimited by newline, as CreateWebResourceResponse takes them.
[[nodiscard]] HeaderList parse_header_lines(const std::wstring& lines);

// The list given at construction may hold a name several times; SetHeader reduces that name to one
// entry, while the other names keep theirs.
class RequestHeaders : public ComObject<stubs::ICoreWebView2HttpRequestHeaders_NotImplemented> {
public:
    explicit RequestHeaders(HeaderList headers) : m_headers(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
    HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
    // Succeeds also when no header has the name, which SetHeader relies on for a new one.
    HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) override;

private:
    HeaderList m_headers;
};

// Headers can be appended but not replaced or removed, so a repeated name, such as Set-Cookie,
// keeps all its values. GetHeader then gives the first of them and GetHeaders gives each in order.
class ResponseHeaders : public ComObject<stubs::ICoreWebView2HttpResponseHeaders_NotImplemented> {
public:
    explicit ResponseHeaders(HeaderList headers) : m_headers(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value) override;
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) override;
    // Refers to the live list: it must not outlive this object, and an AppendHeader during a loop
    // over it may invalidate the loop's iterators.
    [[nodiscard]] const HeaderList& list() const { return m_headers; }

private:
    HeaderList m_headers;
};

}  // namespace standin
