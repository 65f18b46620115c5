// The arguments of the runtime's process events: ProcessFailed of a web view and
// BrowserProcessExited of an environment. UI thread.
#pragma once

#include "webshell/win32/testing/webview_standin/com_object.hpp"

namespace standin {

class ProcessFailedArgs : public ComObject<stubs::ICoreWebView2ProcessFailedEventArgs3_NotImplemented> {
public:
    ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason)
        : m_kind(kind), m_reason(reason) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        if (kind == nullptr) return E_POINTER;
        *kind = m_kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
        if (reason == nullptr) return E_POINTER;
        *reason = m_reason;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ExitCode(int* code) override {
        if (code == nullptr) return E_POINTER;
        *code = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) override {
        return co_string(L"", description);
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
    COREWEBVIEW2_PROCESS_FAILED_REASON m_reason;
};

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
