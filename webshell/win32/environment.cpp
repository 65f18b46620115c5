#include "webshell/win32/environment.hpp"

#include <cstring>
#include <cwchar>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace webshell::detail {
namespace {

using win32::ComPtr;

constexpr wchar_t LOADER[] = L"WebView2Loader.dll";
constexpr char CREATE_ENVIRONMENT[] = "CreateCoreWebView2EnvironmentWithOptions";
// The browser's own pop-ups (autofill, saved passwords, its PDF bar) and its reputation
// lookups: the page uses none of them and never the network.
constexpr wchar_t BROWSER_ARGUMENTS[] = L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
// The runtime version the SDK's header was made for (from WebView2EnvironmentOptions.h).
constexpr wchar_t TARGET_BROWSER_VERSION[] = NIMB_WEBVIEW2_TARGET_VERSION;

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// What the runtime answers while another browser process holds the profile: one with
// other options (or DPI awareness), or one a killed instance left behind. Only a later
// try tells which, so the refusal says no more than the runtime's own reason.
constexpr HRESULT PROFILE_HELD = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
constexpr char LOOP_ENDED[] = "the event loop ended before the web view";

// Why no environment was made: the runtime's answer (or the system's code) and its text.
struct Refusal {
    HRESULT result;
    std::string text;
};
using Answer = std::expected<Environment, Refusal>;

// The runtime's answers when none is installed, or the one it was bound to is gone.
bool no_runtime(HRESULT result) {
    return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
           result == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED);
}

Refusal refused_by_runtime(HRESULT result) {
    const std::string reason = win32::runtime_reason(result);
    if (no_runtime(result)) return {result, "no WebView2 runtime: " + reason};
    return {result, "the WebView2 runtime refused the web view's environment: " + reason};
}

HRESULT co_string(const wchar_t* text, LPWSTR* out) {
    if (!out) return E_POINTER;
    const std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, text, bytes);
    return S_OK;
}

// The environment's options, read by the loader; fixed values, so the setters refuse.
class Options final : public win32::Object<ICoreWebView2EnvironmentOptions> {
public:
    Options() : Object(IID_ICoreWebView2EnvironmentOptions) {}
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return co_string(BROWSER_ARGUMENTS, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    // None: the runtime's default, as an unset option reads.
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return co_string(TARGET_BROWSER_VERSION, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }
};

// Asks the loader beside the program for an environment; `done` gets the runtime's answer
// from the thread's messages. A refusal now means `done` never runs.
std::expected<void, Refusal> ask_environment(const std::filesystem::path& user_data_folder,
                                             std::function<void(Answer)> done) {
    // Only the loader beside the program: no other folder on the search path is tried.
    const std::filesystem::path loader = program_folder() / LOADER;
    HMODULE dll = LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!dll) {
        const DWORD error = GetLastError();
        return std::unexpected(
            Refusal{HRESULT_FROM_WIN32(error), "cannot load " + loader.string() + ": " + win32::error_text(error)});
    }
    // Through void*: the address's real type is known only to us.
    auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(GetProcAddress(dll, CREATE_ENVIRONMENT)));
    if (!create) return std::unexpected(Refusal{E_NOINTERFACE, loader.string() + " has no " + CREATE_ENVIRONMENT});

    auto completed = win32::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [done = std::move(done)](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            if (FAILED(result) || !environment) {
                done(std::unexpected(refused_by_runtime(FAILED(result) ? result : E_POINTER)));
            } else {
                done(Environment(environment));
            }
            return S_OK;
        });
    ComPtr<ICoreWebView2EnvironmentOptions> options;
    options.Attach(new Options());
    const HRESULT started = create(nullptr, user_data_folder.c_str(), options.Get(), completed.Get());
    if (FAILED(started)) return std::unexpected(refused_by_runtime(started));
    return {};
}

// One environment asked for, waited for by running the thread's messages.
Answer wait_for_environment(const std::filesystem::path& user_data_folder) {
    auto outcome = std::make_shared<std::optional<Answer>>();
    if (auto started = ask_environment(user_data_folder, [outcome](Answer answer) { *outcome = std::move(answer); });
        !started) {
        return std::unexpected(std::move(started.error()));
    }
    // The runtime answers through the thread's messages.
    MSG message;
    while (!*outcome) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) return std::unexpected(Refusal{E_ABORT, LOOP_ENDED});
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return std::move(**outcome);
}

// Runs the thread's messages for `ms`, as the web view's own answers come through them.
records::Result<void> run_messages_for(UINT ms) {
    const UINT_PTR timer = SetTimer(nullptr, 0, ms, nullptr);
    if (!timer) return std::unexpected("cannot wait for the web view's profile: " + win32::error_text(GetLastError()));
    MSG message;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        if (message.message == WM_TIMER && message.hwnd == nullptr && message.wParam == timer) {
            KillTimer(nullptr, timer);
            return {};
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    KillTimer(nullptr, timer);
    return std::unexpected(std::string(LOOP_ENDED));
}

}  // namespace

std::filesystem::path program_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path);
}

std::filesystem::path program_folder() { return program_path().parent_path(); }

records::Result<void> start_environment(const std::filesystem::path& user_data_folder,
                                        std::function<void(records::Result<Environment>)> done) {
    auto started = ask_environment(user_data_folder, [done = std::move(done)](Answer answer) {
        if (!answer) return done(std::unexpected(std::move(answer.error().text)));
        done(std::move(*answer));
    });
    if (!started) return std::unexpected(std::move(started.error().text));
    return {};
}

// Only a profile still held is worth waiting for: without a runtime or its loader no try
// will do better.
records::Result<Environment> create_environment(const std::filesystem::path& user_data_folder, CreationRetry& retry) {
    for (;;) {
        auto answer = wait_for_environment(user_data_folder);
        if (answer) return std::move(*answer);
        if (answer.error().result != PROFILE_HELD || !retry.again()) {
            return std::unexpected(std::move(answer.error().text));
        }
        if (auto waited = run_messages_for(CreationRetry::RETRY_MS); !waited) {
            return std::unexpected(std::move(waited.error()));
        }
    }
}

}  // namespace webshell::detail
