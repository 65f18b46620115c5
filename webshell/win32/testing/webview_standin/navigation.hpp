// The page's ways out of its document as WebView2 asks the host about them: a
// navigation of the top frame or of a sub-frame, a new window, a download. The host's
// decision is read once its handlers return. UI thread.
#pragma once

#include "webshell/win32/testing/webview_standin/headers.hpp"

namespace standin {

// Carries one navigation to the host's handlers and the decision back: they write through
// put_Cancel, and cancelled() reads the result. Handlers share the object, so the last put_Cancel
// wins, and without one the navigation is not cancelled.
class NavigationArgs : public ComObject<stubs::ICoreWebView2NavigationStartingEventArgs3_NotImplemented> {
public:
    NavigationArgs(std::wstring uri, bool user_initiated, UINT64 id)
        : m_uri(std::move(uri)), m_user_initiated(user_initiated), m_id(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_string(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return give(m_user_initiated, value); }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return give(false, value); }
    // Makes a new, empty collection at each call, so a header set on one is not seen in the next.
    // The caller owns the returned reference.
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
        if (headers == nullptr) return E_POINTER;
        *headers = make<RequestHeaders>(HeaderList{}).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return give(m_cancel, value); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        // BOOL is an int, so any nonzero value counts as true: after put_Cancel(2), get_Cancel
        // gives 1.
        m_cancel = cancel != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (id == nullptr) return E_POINTER;
        *id = m_id;
        return S_OK;
    }
    [[nodiscard]] bool cancelled() const { return m_cancel; }

private:
    // Shared by the BOOL getters, so that each refuses a null pointer with E_POINTER.
    static HRESULT give(bool value, BOOL* out) {
        if (out == nullptr) return E_POINTER;
        *out = value;
        return S_OK;
    }
    std::wstring m_uri;
    bool m_user_initiated;
    UINT64 m_id;
    bool m_cancel = false;
};

// Holds two separate answers from the host: whether it handled the request, and which web view it
// offers for the new window. Setting one does not set the other, so both handled() and
// has_new_window() have to be looked at.
class NewWindowArgs : public ComObject<stubs::ICoreWebView2NewWindowRequestedEventArgs3_NotImplemented> {
public:
    NewWindowArgs(std::wstring uri, bool user_initiated) : m_uri(std::move(uri)), m_user_initiated(user_initiated) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_string(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        // The ComPtr takes a reference of its own, so the window stays alive after the handler
        // releases its own. Putting null withdraws a window put before.
        m_new_window = window;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
        if (window == nullptr) return E_POINTER;
        *window = ComPtr<ICoreWebView2>(m_new_window).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        m_handled = handled != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        if (handled == nullptr) return E_POINTER;
        *handled = m_handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        if (value == nullptr) return E_POINTER;
        *value = m_user_initiated;
        return S_OK;
    }
    [[nodiscard]] bool handled() const { return m_handled; }
    [[nodiscard]] bool has_new_window() const { return m_new_window != nullptr; }

private:
    std::wstring m_uri;
    bool m_user_initiated;
    bool m_handled = false;
    ComPtr<ICoreWebView2> m_new_window;
};

// Knows only the address of the download; no progress or state is kept here.
class DownloadOperation : public ComObject<stubs::ICoreWebView2DownloadOperation_NotImplemented> {
public:
    explicit DownloadOperation(std::wstring uri) : m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_string(m_uri, uri); }

private:
    std::wstring m_uri;
};

// Cancel and Handled are independent and both start false. The host may set either, and the values
// left after the last handler are the ones read.
class DownloadArgs : public ComObject<stubs::ICoreWebView2DownloadStartingEventArgs_NotImplemented> {
public:
    // The operation is made once here, so each get_DownloadOperation returns the same object,
    // unlike the request headers of a navigation.
    explicit DownloadArgs(std::wstring uri) : m_operation(make<DownloadOperation>(std::move(uri))) {}
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
        if (operation == nullptr) return E_POINTER;
        *operation = ComPtr<DownloadOperation>(m_operation).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        if (cancel == nullptr) return E_POINTER;
        *cancel = m_cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        m_cancel = cancel != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        if (handled == nullptr) return E_POINTER;
        *handled = m_handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        m_handled = handled != FALSE;
        return S_OK;
    }
    [[nodiscard]] bool cancelled() const { return m_cancel; }
    [[nodiscard]] bool handled() const { return m_handled; }

private:
    ComPtr<DownloadOperation> m_operation;
    bool m_cancel = false;
    bool m_handled = false;
};

}  // namespace standin
