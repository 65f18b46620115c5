// The application and its event loop on Win32 with WebView2: windows, the pointer,
// page calls routed through the shell's router, and the ways out.
#include <windows.h>
#include <shellapi.h>

#include "webshell/detail/backend.hpp"
#include "webshell/detail/main_thread.hpp"
#include "webshell/detail/shell_base.hpp"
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
// The web view's background before the page sets its own: transparent, with no white
// first frame.
constexpr wchar_t DEFAULT_BACKGROUND_VARIABLE[] = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";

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
    Win32Shell(Builder::Parts parts, AppContext context, ComPtr<ICoreWebView2Environment> environment)
        : ShellBase(std::move(parts), std::move(context), recorded_arguments(), program_path()),
          m_environment(std::move(environment)) {}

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
    const std::string& invoke_key() const override { return key(); }
    void on_page_message(PetWindow& window, const std::string& source,
                         const std::optional<std::string>& text) override {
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

    ComPtr<ICoreWebView2Environment> m_environment;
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
    // A value the user set wins.
    if (GetEnvironmentVariableW(DEFAULT_BACKGROUND_VARIABLE, nullptr, 0) == 0) {
        SetEnvironmentVariableW(DEFAULT_BACKGROUND_VARIABLE, L"0");
    }
    auto environment = create_environment(profile);
    if (!environment) return std::unexpected("running the application failed: " + environment.error());
    return std::unique_ptr<Shell>(
        std::make_unique<Win32Shell>(std::move(parts), std::move(context), std::move(*environment)));
}

}  // namespace webshell::detail
