// The arguments of the runtime's BrowserProcessExited event of an environment. UI
// thread.
#pragma once

#include "webshell/win32/testing/webview_standin/com_object.hpp"

namespace standin {

class BrowserProcessExitedArgs : public ComObject<stubs::ICoreWebView2BrowserProcessExitedEventArgs_NotImplemented> {
public:
    BrowserProcessExitedArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind, UINT32 pid) : m_kind(kind), m_pid(pid) {}
    HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
        if (kind == nullptr) return E_POINTER;
        *kind = m_kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) override {
        if (pid == nullptr) return E_POINTER;
        *pid = m_pid;
        return S_OK;
    }

private:
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND m_kind;
    UINT32 m_pid;
};

}  // namespace standin
