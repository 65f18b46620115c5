/*
 * Starts child processes and tells of the exit of each through its callback. start records the
 * process by id, a detached thread waits for its end and posts to the UI thread, and gone then
 * drops the record and calls back. The waiting threads do not touch the map, which is why it has
 * no lock.
 */
#include "webshell/win32/testing/webview_standin/renderer.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "webshell/win32/testing/webview_standin/control.hpp"

namespace standin::renderer {
namespace {

// Owns the process handle until gone closes it; an empty callback means the exit is not told.
struct Running {
    HANDLE process;
    Exited exited;
};

std::map<DWORD, Running>& renderers() {
    static std::map<DWORD, Running> running;
    return running;
}

std::filesystem::path beside_the_loader() {
    HMODULE loader = nullptr;
    // Looks the module up by an address inside it, which finds the module holding this code even
    // when that is a DLL and not the program. The reference count is unchanged, so nothing has to
    // be freed.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&beside_the_loader), &loader);
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(loader, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path() / L"nimb_renderer_standin.exe";
}

void gone(DWORD pid) {
    auto found = renderers().find(pid);
    if (found == renderers().end()) return;
    DWORD code = 0;
    GetExitCodeProcess(found->second.process, &code);
    CloseHandle(found->second.process);
    Exited exited = std::move(found->second.exited);
    // Erased before the callback runs, so that the callback may start or end renderers without
    // disturbing this entry.
    renderers().erase(found);
    if (exited) exited(pid, code);
}

}  // namespace

DWORD start(Exited exited) {
    const std::filesystem::path program = beside_the_loader();
    // Quoted because the path may contain spaces, and kept in a mutable string because
    // CreateProcessW may write to it.
    std::wstring command = L"\"" + program.wstring() + L"\" " + std::to_wstring(GetCurrentProcessId());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &started)) {
        return 0;
    }
    CloseHandle(started.hThread);
    HANDLE watched = nullptr;
    DuplicateHandle(GetCurrentProcess(), started.hProcess, GetCurrentProcess(), &watched, SYNCHRONIZE, FALSE, 0);
    renderers()[started.dwProcessId] = {started.hProcess, std::move(exited)};
    // The watcher holds a handle of its own; the exit is told from the UI thread's loop.
    std::thread([watched, pid = started.dwProcessId] {
        WaitForSingleObject(watched, INFINITE);
        CloseHandle(watched);
        Control::get().post([pid] { gone(pid); });
    }).detach();
    return started.dwProcessId;
}

void end_quietly(DWORD pid) {
    auto found = renderers().find(pid);
    if (found == renderers().end()) return;
    // Only the callback is cleared; the entry stays, so gone still closes the handle.
    found->second.exited = nullptr;
    TerminateProcess(found->second.process, 0);
}

std::vector<DWORD> running() {
    std::vector<DWORD> pids;
    for (const auto& [pid, renderer] : renderers()) {
        // A zero timeout only polls. It leaves out a process that has ended but whose gone has not
        // run yet.
        if (WaitForSingleObject(renderer.process, 0) == WAIT_TIMEOUT) pids.push_back(pid);
    }
    return pids;
}

}  // namespace standin::renderer
