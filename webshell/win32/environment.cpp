#include "webshell/win32/environment.hpp"

#include <cstring>
#include <cwchar>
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

std::string no_runtime(HRESULT result) { return "no WebView2 runtime: " + win32::hresult_text(result); }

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
    // Only the loader beside the program: no other folder on the search path is tried.
    const std::filesystem::path loader = program_folder() / LOADER;
    HMODULE dll = LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!dll) return std::unexpected("cannot load " + loader.string() + ": " + win32::error_text(GetLastError()));
    // Through void*: the address's real type is known only to us.
    auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(GetProcAddress(dll, CREATE_ENVIRONMENT)));
    if (!create) return std::unexpected(loader.string() + " has no " + CREATE_ENVIRONMENT);

    auto completed = win32::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [done = std::move(done)](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            if (FAILED(result) || !environment) {
                done(std::unexpected(no_runtime(FAILED(result) ? result : E_POINTER)));
            } else {
                done(Environment(environment));
            }
            return S_OK;
        });
    ComPtr<ICoreWebView2EnvironmentOptions> options;
    options.Attach(new Options());
    const HRESULT started = create(nullptr, user_data_folder.c_str(), options.Get(), completed.Get());
    if (FAILED(started)) return std::unexpected(no_runtime(started));
    return {};
}

records::Result<Environment> create_environment(const std::filesystem::path& user_data_folder) {
    auto outcome = std::make_shared<std::optional<records::Result<Environment>>>();
    if (auto started = start_environment(user_data_folder,
                                         [outcome](records::Result<Environment> made) { *outcome = std::move(made); });
        !started) {
        return std::unexpected(std::move(started.error()));
    }
    // The runtime answers through the thread's messages.
    MSG message;
    while (!*outcome) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) return std::unexpected(std::string("the event loop ended before the web view"));
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return std::move(**outcome);
}

}  // namespace webshell::detail
