// The loader's one entry point and the environment it makes. With no control channel
// (NIMB_WEBVIEW_STANDIN unset or nobody listening) there is no runtime, as with the
// real loader on a machine without one.
#include "webshell/win32/testing/webview_standin/environment.hpp"

#include <windows.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "webshell/win32/testing/webview_standin/chromium.hpp"
#include "webshell/win32/testing/webview_standin/controller.hpp"
#include "webshell/win32/testing/webview_standin/headers.hpp"
#include "webshell/win32/testing/webview_standin/process_events.hpp"
#include "webshell/win32/testing/webview_standin/renderer.hpp"
#include "webshell/win32/testing/webview_standin/web_resource.hpp"
#include "webshell/win32/text.hpp"

namespace standin {
namespace {

namespace fs = std::filesystem;
using webshell::win32::narrow;

bool process_alive(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

// When this program first asked for an environment: the stand-in's refusals tell how
// long after it they came.
ULONGLONG first_asked() {
    static const ULONGLONG first = GetTickCount64();
    return first;
}
ULONGLONG since_first_asked() { return GetTickCount64() - first_asked(); }

// What the browser processes that hold the folder now leave to a new environment.
struct Blocker {
    // Why every controller of the environment fails (S_OK: none fails).
    HRESULT result = S_OK;
    // The environment itself is refused with `result` (the marker's "refuses":
    // "environment" for every one, "renewed environment" for all after the first).
    bool refuses_environment = false;
};

// A dying browser takes the environment with it; a running one refuses it when its
// program uses other options, or when its program was killed and left it behind.
Blocker blocker_in(const fs::path& folder, const std::string& arguments, bool renewed) {
    std::error_code ec;
    Blocker blocked;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::wstring name = entry.path().filename().wstring();
        if (!name.starts_with(BROWSER_MARKER_PREFIX) || !name.ends_with(BROWSER_MARKER_SUFFIX)) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const json marker = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
        if (!marker.is_object()) continue;
        // A browser that still exits holds the folder whether or not its program is gone.
        if (marker.value("state", "") == "exiting") return {E_UNEXPECTED};
        if (marker.value("state", "") != "running") continue;
        const DWORD program = marker.value("pid", 0u);
        // Gone with its program (a marker left by a killed stand-in): the folder is free.
        if (!process_alive(marker.value("browser", program))) continue;
        if (!process_alive(program) || marker.value("arguments", "") != arguments) {
            blocked.result = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            const std::string refuses = marker.value("refuses", "");
            // "refusesForMs": environments are refused only that long after the first was asked for.
            const bool refusing =
                !marker.contains("refusesForMs") || since_first_asked() < marker.value("refusesForMs", 0ull);
            blocked.refuses_environment =
                blocked.refuses_environment ||
                (refusing && (refuses == "environment" || (renewed && refuses == "renewed environment")));
        }
    }
    return blocked;
}

std::wstring next_marker_name() {
    static std::atomic<int> made{0};
    return std::wstring(BROWSER_MARKER_PREFIX) + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++made) + std::wstring(BROWSER_MARKER_SUFFIX);
}

json options_of(ICoreWebView2EnvironmentOptions* options) {
    if (options == nullptr) return nullptr;
    json read = json::object();
    const auto take = [&](const char* key, HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
        LPWSTR text = nullptr;
        if (SUCCEEDED((options->*get)(&text)) && text != nullptr) {
            read[key] = narrow(text);
            CoTaskMemFree(text);
        }
    };
    take("additionalBrowserArguments", &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
    take("language", &ICoreWebView2EnvironmentOptions::get_Language);
    take("targetCompatibleBrowserVersion", &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
    return read;
}

// The runtime's default folder beside the program: <program>.WebView2.
fs::path default_folder() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return fs::path(path + L".WebView2");
}

}  // namespace

Environment::Environment(fs::path user_data_folder, std::string arguments, HRESULT blocked)
    : m_folder(std::move(user_data_folder)),
      m_arguments(std::move(arguments)),
      m_marker_name(next_marker_name()),
      m_blocked(blocked) {
    // Bound to another program's browser process, this environment starts none of its own.
    if (m_blocked == S_OK) {
        m_running = true;
        write_marker("running");
    }
}

void Environment::write_marker(std::string_view state) const {
    const json marker = {{"pid", GetCurrentProcessId()}, {"state", state}, {"arguments", m_arguments}};
    std::ofstream(m_folder / m_marker_name, std::ios::binary | std::ios::trunc) << marker.dump();
}

HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (handler == nullptr) return E_POINTER;
    // The environment lives on the thread that made it.
    if (GetCurrentThreadId() != Control::get().ui_thread()) return RPC_E_WRONG_THREAD;
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held(handler);
    // WebView2 reports a failed creation through the handler, never from the call.
    if (m_blocked != S_OK) {
        Control::get().send({{"event", "controller_failed"},
                             {"hresult", static_cast<unsigned long>(m_blocked)},
                             {"at", since_first_asked()}});
        Control::get().post([held, blocked = m_blocked] { held->Invoke(blocked, nullptr); });
        return S_OK;
    }
    auto web_view = make<WebView>(ComPtr<Environment>(this));
    auto controller = make<Controller>(parent, web_view, ComPtr<Environment>(this));
    web_view->take_requests();
    controller->take_requests();
    take_window_requests(controller.Get());
    ++m_open_controllers;
    Control::get().send({{"event", "controller"}, {"parent", reinterpret_cast<std::uintptr_t>(parent)}});
    Control::get().post([held, controller] { held->Invoke(S_OK, controller.Get()); });
    return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
    if (response == nullptr) return E_POINTER;
    if (Control::get().take_failure("CreateWebResourceResponse")) return E_OUTOFMEMORY;
    *response = make<Response>(content, status, from_api(reason), parse_header_lines(from_api(headers))).Detach();
    return S_OK;
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) { return co_string(L"0.0.0.0 stand-in", version); }

HRESULT Environment::add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                              EventRegistrationToken* token) {
    return m_browser_exited.add(handler, token);
}
HRESULT Environment::remove_BrowserProcessExited(EventRegistrationToken token) {
    return m_browser_exited.remove(token);
}

HRESULT Environment::GetProcessInfos(ICoreWebView2ProcessInfoCollection** value) {
    if (value == nullptr) return E_POINTER;
    if (Control::get().take_failure("GetProcessInfos")) return E_FAIL;
    std::vector<std::pair<INT32, COREWEBVIEW2_PROCESS_KIND>> processes = {
        {static_cast<INT32>(GetCurrentProcessId()), COREWEBVIEW2_PROCESS_KIND_BROWSER}};
    json renderers = json::array();
    for (const DWORD pid : renderer::running()) {
        processes.emplace_back(static_cast<INT32>(pid), COREWEBVIEW2_PROCESS_KIND_RENDERER);
        renderers.push_back(pid);
    }
    Control::get().send({{"event", "process_infos"}, {"renderers", renderers}});
    *value = make<ProcessInfos>(std::move(processes)).Detach();
    return S_OK;
}

void Environment::controller_closed() {
    if (--m_open_controllers > 0 || !m_running) return;
    write_marker("exiting");
    // The browser process winds down on its own, after the host's call has returned.
    ComPtr<Environment> self(this);
    Control::get().post(
        [self] { Control::get().post([self] { self->exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL); }); });
}

void Environment::browser_failed() {
    if (m_running) exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
}

void Environment::exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
    if (!m_running) return;
    m_running = false;
    std::error_code ec;
    fs::remove(m_folder / m_marker_name, ec);
    const bool normal = kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
    Control::get().send({{"event", "browser_exited"}, {"kind", normal ? "normal" : "failed"}});
    auto args = make<BrowserProcessExitedArgs>(kind, static_cast<UINT32>(GetCurrentProcessId()));
    m_browser_exited.raise(static_cast<ICoreWebView2Environment*>(this), args.Get());
}

}  // namespace standin

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    using namespace standin;
    if (handler == nullptr) return E_POINTER;
    auto& control = Control::get();
    first_asked();
    if (!control.start()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const json read_options = options_of(options);
    wchar_t background[32] = {};
    const DWORD background_length = GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", background, 32);
    control.send({{"event", "environment"},
                  {"pid", GetCurrentProcessId()},
                  {"commandLine", narrow(GetCommandLineW())},
                  {"browserFolder", browser_folder == nullptr ? json() : json(narrow(browser_folder))},
                  {"userDataFolder", user_data_folder == nullptr ? json() : json(narrow(user_data_folder))},
                  {"options", read_options},
                  // The runtime's first frame takes this colour, before the host sets one.
                  {"defaultBackgroundColor",
                   background_length == 0 || background_length >= 32 ? json() : json(narrow(background))}});
    const std::filesystem::path folder =
        user_data_folder == nullptr ? default_folder() : std::filesystem::path(user_data_folder);
    const std::string arguments =
        read_options.is_object() ? read_options.value("additionalBrowserArguments", std::string()) : std::string();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    static std::atomic<int> asked{0};
    const Blocker blocker = blocker_in(folder, arguments, asked++ > 0);
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held(handler);
    // As WebView2 does, a refused environment is reported through the handler.
    if (blocker.refuses_environment) {
        control.send({{"event", "environment_failed"},
                      {"hresult", static_cast<unsigned long>(blocker.result)},
                      {"at", since_first_asked()}});
        control.post([held, refused = blocker.result] { held->Invoke(refused, nullptr); });
        return S_OK;
    }
    auto environment = make<Environment>(folder, arguments, blocker.result);
    control.post([held, environment] { held->Invoke(S_OK, environment.Get()); });
    return S_OK;
}
