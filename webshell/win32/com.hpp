// COM at the WebView2 boundary: reference-counted pointers, event and completion
// handlers made from lambdas, and strings the web view hands out. Main thread only:
// the web view's objects live in the main thread's apartment and are released there.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "WebView2.h"
#include "webshell/win32/text.hpp"

namespace webshell::win32 {

using Microsoft::WRL::ComPtr;

// One COM object of interface I: it answers for I (by the IID given) and IUnknown, and
// deletes itself with its last reference, which any thread may drop.
template <class I>
class Object : public I {
public:
    explicit Object(const IID& iid) : m_iid(iid) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~Object() = default;

private:
    const IID& m_iid;
    std::atomic<ULONG> m_refs{1};
};

namespace com_detail {

template <class Method>
struct InvokeOf;
template <class I, class... A>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE I::*)(A...)> {
    using Function = std::function<HRESULT(A...)>;

    class Handler final : public Object<I> {
    public:
        Handler(const IID& iid, Function fn) : Object<I>(iid), m_fn(std::move(fn)) {}
        HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return m_fn(args...); }

    private:
        Function m_fn;
    };
};

}  // namespace com_detail

// A handler object of interface I whose Invoke calls fn; the web view holds it.
template <class I, class F>
ComPtr<I> handler(const IID& iid, F fn) {
    using Invoke = com_detail::InvokeOf<decltype(&I::Invoke)>;
    ComPtr<I> made;
    made.Attach(new typename Invoke::Handler(iid, typename Invoke::Function(std::move(fn))));
    return made;
}

// The object's interface I (by the IID given); null where the runtime has no such
// interface, as an older runtime lacks the later ones.
template <class I>
ComPtr<I> query(IUnknown* object, const IID& iid) {
    ComPtr<I> found;
    if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(found.GetAddressOf())))) return nullptr;
    return found;
}

// The string of a getter that hands out CoTaskMem text, as UTF-8; empty on failure.
template <class Get>
std::string take_string(Get get) {
    LPWSTR text = nullptr;
    if (FAILED(get(&text)) || !text) return {};
    std::string utf8 = narrow(text);
    CoTaskMemFree(text);
    return utf8;
}

// The system's text for a failed HRESULT.
[[nodiscard]] inline std::string hresult_text(HRESULT result) { return error_text(static_cast<unsigned long>(result)); }

// The runtime's reason for a refusal: the system's text and the code, which the runtime's
// reference lists its reasons by. A Win32 error's text is looked up by its own code, which
// every system knows.
[[nodiscard]] inline std::string runtime_reason(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    const std::string text =
        HRESULT_FACILITY(result) == FACILITY_WIN32 ? error_text(HRESULT_CODE(result)) : hresult_text(result);
    return text + " (" + code + ")";
}

}  // namespace webshell::win32
