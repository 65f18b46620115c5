// The application and its event loop on Win32 with WebView2: windows, the pointer,
// page calls routed through the shell's router, and the ways out.
#include <windows.h>
#include <shellapi.h>

#include "webshell/detail/backend.hpp"
#include "webshell/detail/main_thread.hpp"
#include "webshell/detail/shell_base.hpp"
#include "webshell/child_environment.hpp"
#include "webshell/win32/desktop.hpp"
#include "webshell/win32/environment.hpp"
#include "webshell/win32/known_folder.hpp"
#include "webshell/win32/main_thread.hpp"
#include "webshell/win32/page_calls.hpp"
#include "webshell/win32/web_resources.hpp"
#include "webshell/win32/window.hpp"

namespace webshell::detail {
namespace {

using win32::ComPtr;

// The web view keeps its profile here, in the application's local folder: it belongs to
// this machine, and it lies outside the asset protocol's scope.
constexpr wchar_t USER_DATA_FOLDER[] = L"EBWebView";
// How long the program, on its way out, waits for its browser process to let go of the
// profile, so the next instance (a restart, the updated program) can open it.
constexpr DWORD BROWSER_EXIT_WAIT_MS = 5000;
// The web view's background before the page sets its own: transparent, with no white
// first frame.
constexpr char DEFAULT_BACKGROUND_VARIABLE[] = "WEBVIEW2_DEFAULT_BACKGROUND_COLOR";

std::vector<std::string> recorded_arguments() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; argv && i < count; ++i) args.push_back(win32::narrow(argv[i]));
    if (argv) LocalFree(argv);
    return args;
}

class Win32Shell final : public ShellBase, public WindowHost {
public:
    Win32Shell(Builder::Parts parts, AppContext context, std::filesystem::path profile, Environment environment,
               CreationRetry retry)
        : ShellBase(std::move(parts), std::move(context), recorded_arguments(), program_path()),
          m_profile(std::move(profile)),
          m_retry(retry) {
        adopt(std::move(environment));
    }

    // Shell
    [[noreturn]] void run() override {
        post_to_main([this] { first_turn(); });
        MSG message;
        for (;;) {
            const BOOL got = GetMessageW(&message, nullptr, 0, 0);
            if (got == 0) break;
            if (got == -1) fail_loop("the event loop failed: " + win32::error_text(GetLastError()));
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        exit_step();
    }

    // App
    Result<CursorPoint> cursor_position() override {
        POINT at{};
        if (!GetCursorPos(&at)) return std::unexpected(win32::error_text(GetLastError()));
        return CursorPoint{static_cast<double>(at.x), static_cast<double>(at.y)};
    }
    bool primary_button_down() override { return win32::primary_button_down(); }
    // WindowHost
    ICoreWebView2Environment* environment() const override { return m_environment.Get(); }
    void renew_environment(std::function<void(Result<void>)> done) override {
        auto started = start_environment(m_profile, [this, done](Result<Environment> made) {
            if (!made) return done(std::unexpected(std::move(made.error())));
            adopt(std::move(*made));
            done({});
        });
        if (!started) done(std::unexpected(std::move(started.error())));
    }
    void web_view_made() override { m_browser_holds_profile = true; }
    CreationRetry& creation_retry() override { return m_retry; }
    const std::string& invoke_key() const override { return key(); }
    void on_page_message(PetWindow& window, const std::string& source, std::optional<std::wstring_view> text) override {
        auto request = read_page_call(window.shared_from_this(), key(), source, text);
        if (request) route(std::move(*request), window);
    }
    void on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args) override {
        answer_web_resource(m_environment.Get(), args, context(), runtime());
    }
    void window_destroyed(PetWindow&) override { window_gone(); }

private:
    std::shared_ptr<BackendWindow> make_window(const WindowConfig& config) override {
        return std::make_shared<PetWindow>(*this, config);
    }
    void end_loop() override { PostQuitMessage(0); }

    // The windows are gone, and with them the web views: their browser process exits once
    // it has let go of the profile. Waited for within a bound, running the thread's
    // messages, as the runtime tells of it through them.
    void windows_freed() override {
        const DWORD until = GetTickCount() + BROWSER_EXIT_WAIT_MS;
        while (m_browser_holds_profile && m_browser_exit_told) {
            const DWORD now = GetTickCount();
            if (static_cast<LONG>(until - now) <= 0) break;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, until - now, QS_ALLINPUT);
            MSG message;
            while (m_browser_holds_profile && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                // The loop has ended already, or ends with the process now.
                if (message.message == WM_QUIT) continue;
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }

    // The environment the next web views are made from, told to report the end of its
    // browser process.
    void adopt(Environment environment) {
        m_environment = std::move(environment);
        m_browser_holds_profile = false;
        m_browser_exit_told = false;
        const auto environment5 =
            win32::query<ICoreWebView2Environment5>(m_environment.Get(), IID_ICoreWebView2Environment5);
        if (!environment5) return;
        m_browser_exit_told = SUCCEEDED(environment5->add_BrowserProcessExited(
            win32::handler<ICoreWebView2BrowserProcessExitedEventHandler>(
                IID_ICoreWebView2BrowserProcessExitedEventHandler,
                [this, from = m_environment.Get()](ICoreWebView2Environment*,
                                                   ICoreWebView2BrowserProcessExitedEventArgs*) {
                    if (from == m_environment.Get()) m_browser_holds_profile = false;
                    return S_OK;
                })
                .Get(),
            &m_browser_exit_token));
    }

    std::filesystem::path m_profile;
    CreationRetry m_retry;
    Environment m_environment;
    bool m_browser_holds_profile = false;
    bool m_browser_exit_told = false;
    EventRegistrationToken m_browser_exit_token{};
};

}  // namespace

Result<std::unique_ptr<Shell>> build_shell(Builder::Parts parts, AppContext context) {
    remember_main_thread();
    // Positions and sizes are the screen's own pixels on every monitor.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return std::unexpected("running the application failed: COM cannot start on the main thread");
    }
    if (!make_post_window()) {
        return std::unexpected("running the application failed: no message window: " +
                               win32::error_text(GetLastError()));
    }
    auto local = local_app_data_dir_for(context.identifier);
    if (!local) return std::unexpected("running the application failed: " + local.error());
    const std::filesystem::path profile = *local / USER_DATA_FOLDER;
    // A value the user set wins; the programs started later do not get ours.
    set_for_this_process(DEFAULT_BACKGROUND_VARIABLE, "0");
    CreationRetry retry;
    auto environment = create_environment(profile, retry);
    if (!environment) return std::unexpected("running the application failed: " + environment.error());
    return std::unique_ptr<Shell>(
        std::make_unique<Win32Shell>(std::move(parts), std::move(context), profile, std::move(*environment), retry));
}

}  // namespace webshell::detail
