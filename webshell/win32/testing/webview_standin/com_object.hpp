// Reference counting and QueryInterface for the stand-in's COM objects: each object is
// one interface family and answers for every version of it up to the one it derives
// from (whose methods it has not written answer E_NOTIMPL). Any thread.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "webview_standin_stubs.hpp"

namespace standin {

using Microsoft::WRL::ComPtr;

// Failure codes WebView2 answers that mingw-w64's headers lack.
inline constexpr HRESULT OUT_OF_BOUNDS = static_cast<HRESULT>(0x8000000BL);
inline constexpr HRESULT ILLEGAL_METHOD_CALL = static_cast<HRESULT>(0x8000000EL);

template <class Stub>
class ComObject : public Stub {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || Stub::has_interface(riid)) {
            *out = static_cast<Stub*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> m_references{1};
};

// A new object held by the one reference it starts with.
template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
    ComPtr<T> made;
    made.Attach(new T(std::forward<Args>(args)...));
    return made;
}

// An out-string of the API: the caller frees it with CoTaskMemFree.
inline HRESULT co_string(std::wstring_view text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (*out == nullptr) return E_OUTOFMEMORY;
    text.copy(*out, text.size());
    (*out)[text.size()] = L'\0';
    return S_OK;
}

inline std::wstring from_api(LPCWSTR text) { return text == nullptr ? std::wstring() : std::wstring(text); }

}  // namespace standin
