// The arguments of the runtime's process events: ProcessFailed of a web view and
// BrowserProcessExited of an environment; and the environment's list of its processes.
// UI thread.
#pragma once

#include <utility>
#include <vector>

#include "webshell/win32/testing/webview_standin/com_object.hpp"

namespace standin {

// Kind and reason are fixed at construction and only read afterwards, so each handler of the event
// sees the same failure.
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
    // The exit code is 1 for every kind of failure; it is not taken from a real process.
    HRESULT STDMETHODCALLTYPE get_ExitCode(int* code) override {
        if (code == nullptr) return E_POINTER;
        *code = 1;
        return S_OK;
    }
    // Gives an empty description instead of an error, so a host that logs it can go on.
    HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) override {
        return co_string(L"", description);
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
    COREWEBVIEW2_PROCESS_FAILED_REASON m_reason;
};

// Tells which browser process ended and how. The id is a copy, so it can still be read although
// the process is gone.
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

// A plain id and kind with no handle to the process: it neither keeps the process alive nor
// notices its end.
class ProcessInfo : public ComObject<stubs::ICoreWebView2ProcessInfo_NotImplemented> {
public:
    ProcessInfo(INT32 pid, COREWEBVIEW2_PROCESS_KIND kind) : m_pid(pid), m_kind(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessId(INT32* pid) override {
        if (pid == nullptr) return E_POINTER;
        *pid = m_pid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_PROCESS_KIND* kind) override {
        if (kind == nullptr) return E_POINTER;
        *kind = m_kind;
        return S_OK;
    }

private:
    INT32 m_pid;
    COREWEBVIEW2_PROCESS_KIND m_kind;
};

// A snapshot of the processes, taken when the collection is made. One that starts or ends later
// changes neither the count nor the order, so a host can loop from 0 to the count without the list
// shifting; it needs a new collection to see the change.
class ProcessInfos : public ComObject<stubs::ICoreWebView2ProcessInfoCollection_NotImplemented> {
public:
    explicit ProcessInfos(std::vector<std::pair<INT32, COREWEBVIEW2_PROCESS_KIND>> processes)
        : m_processes(std::move(processes)) {}
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
        if (count == nullptr) return E_POINTER;
        *count = static_cast<UINT32>(m_processes.size());
        return S_OK;
    }
    // Valid indexes run from 0 to the count less one: with two processes, 0 and 1 work and 2 gives
    // OUT_OF_BOUNDS, leaving the output untouched. Each call makes a new object, so two reads of
    // one index give equal contents but different pointers. The caller owns the reference.
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ProcessInfo** value) override {
        if (value == nullptr) return E_POINTER;
        if (index >= m_processes.size()) return OUT_OF_BOUNDS;
        *value = make<ProcessInfo>(m_processes[index].first, m_processes[index].second).Detach();
        return S_OK;
    }

private:
    std::vector<std::pair<INT32, COREWEBVIEW2_PROCESS_KIND>> m_processes;
};

}  // namespace standin
