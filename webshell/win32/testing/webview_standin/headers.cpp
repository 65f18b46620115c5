/*
 * Backs the request and response header objects with one ordered list of name and value pairs, and
 * turns newline-delimited text into such a list. Lookups go through same_name from front to back,
 * so list order decides which duplicate a single-value read returns. Iterators own a copy of the
 * list, so later changes to a collection do not reach an iterator already handed out.
 */
#include "webshell/win32/testing/webview_standin/headers.hpp"

#include <algorithm>
#include <cwctype>

namespace standin {
namespace {

// The sizes are compared first because std::equal reads as many characters from the second string
// as the first one has.
bool same_name(const std::wstring& a, LPCWSTR b) {
    const std::wstring other = from_api(b);
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

// Duplicates keep their order. No match gives an empty list, which GetHeaders turns into an
// iterator with no current header, not into an error.
HeaderList with_name(const HeaderList& headers, LPCWSTR name) {
    HeaderList found;
    for (const auto& header : headers) {
        if (same_name(header.first, name)) found.push_back(header);
    }
    return found;
}

// The first match wins: with "Accept: a" before "accept: b", asking for "ACCEPT" gives "a".
HRESULT first_value(const HeaderList& headers, LPCWSTR name, LPWSTR* value) {
    for (const auto& [key, text] : headers) {
        if (same_name(key, name)) return co_string(text, value);
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// Starts on the first header, so a caller reads before it moves. m_at stays within 0 and the size,
// where the size means past the end; with two headers, MoveNext gives TRUE, then FALSE, and FALSE
// from then on.
class Iterator : public ComObject<stubs::ICoreWebView2HttpHeadersCollectionIterator_NotImplemented> {
public:
    explicit Iterator(HeaderList headers) : m_headers(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
        if (m_at >= m_headers.size()) return OUT_OF_BOUNDS;
        const HRESULT named = co_string(m_headers[m_at].first, name);
        return FAILED(named) ? named : co_string(m_headers[m_at].second, value);
    }
    HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
        *has = m_at < m_headers.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override {
        if (m_at < m_headers.size()) ++m_at;
        *has = m_at < m_headers.size();
        return S_OK;
    }

private:
    HeaderList m_headers;
    std::size_t m_at = 0;
};

// Detach passes the new object's reference to the caller, who must release it.
HRESULT iterate(HeaderList headers, ICoreWebView2HttpHeadersCollectionIterator** out) {
    if (out == nullptr) return E_POINTER;
    *out = make<Iterator>(std::move(headers)).Detach();
    return S_OK;
}

}  // namespace

// "A: 1\nbad\nB:" gives A with "1" and B with an empty value; "bad" has no colon and is dropped.
HeaderList parse_header_lines(const std::wstring& lines) {
    HeaderList headers;
    std::size_t at = 0;
    // One header per line, lines split at each line feed: a carriage return before it
    // stays in the value, as the documented form has none.
    while (at < lines.size()) {
        auto end = lines.find(L'\n', at);
        if (end == std::wstring::npos) end = lines.size();
        const std::wstring line = lines.substr(at, end - at);
        // Only the first colon splits, so "Time: 10:30" keeps "10:30" whole.
        const auto colon = line.find(L':');
        if (colon != std::wstring::npos) {
            auto value_at = line.find_first_not_of(L' ', colon + 1);
            headers.emplace_back(line.substr(0, colon),
                                 value_at == std::wstring::npos ? std::wstring() : line.substr(value_at));
        }
        // For a last line without a line feed, end is the size, so this steps past it and ends the
        // loop.
        at = end + 1;
    }
    return headers;
}

HRESULT RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) { return first_value(m_headers, name, value); }
HRESULT RequestHeaders::GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value) {
    return iterate(with_name(m_headers, name), value);
}
HRESULT RequestHeaders::Contains(LPCWSTR name, BOOL* value) {
    if (value == nullptr) return E_POINTER;
    *value = !with_name(m_headers, name).empty();
    return S_OK;
}
HRESULT RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
    // Drops every entry of that name, whatever its case, so one remains; the new one goes to the
    // end of the list, not to the old place.
    RemoveHeader(name);
    m_headers.emplace_back(from_api(name), from_api(value));
    return S_OK;
}
HRESULT RequestHeaders::RemoveHeader(LPCWSTR name) {
    std::erase_if(m_headers, [&](const auto& header) { return same_name(header.first, name); });
    return S_OK;
}
HRESULT RequestHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) {
    return iterate(m_headers, value);
}

HRESULT ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) {
    m_headers.emplace_back(from_api(name), from_api(value));
    return S_OK;
}
HRESULT ResponseHeaders::Contains(LPCWSTR name, BOOL* value) {
    if (value == nullptr) return E_POINTER;
    *value = !with_name(m_headers, name).empty();
    return S_OK;
}
HRESULT ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) { return first_value(m_headers, name, value); }
HRESULT ResponseHeaders::GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value) {
    return iterate(with_name(m_headers, name), value);
}
HRESULT ResponseHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) {
    return iterate(m_headers, value);
}

}  // namespace standin
