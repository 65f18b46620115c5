// The application and its event loop on Win32 with WebView2: windows, the pointer,
// page calls routed through the shell's router, and the ways out.
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <atomic>
#include <map>
#include <mutex>

#include "webshell/detail/backend.hpp"
#include "webshell/detail/main_thread.hpp"
#include "webshell/detail/request_router.hpp"
#include "webshell/detail/runtime.hpp"
#include "webshell/process.hpp"
#include "webshell/win32/desktop.hpp"
#include "webshell/win32/environment.hpp"
#include "webshell/win32/main_thread.hpp"
#include "webshell/win32/page_calls.hpp"
#include "webshell/win32/web_resources.hpp"
#include "webshell/win32/window.hpp"

namespace webshell::detail {
namespace {

using win32::ComPtr;

// The web view keeps its profile here, inside the application's own folder.
constexpr wchar_t USER_DATA_FOLDER[] = L"EBWebView";

std::string random_key() {
    unsigned char bytes[24];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        fail_loop("running the application failed: no random numbers for the invoke key");
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key.push_back(HEX[b >> 4]);
        key.push_back(HEX[b & 15]);
    }
    return key;
}

std::vector<std::string> recorded_arguments() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; argv && i < count; ++i) args.push_back(win32::narrow(argv[i]));
    if (argv) LocalFree(argv);
    return args;
}

// The shell lives to the end of the process (which ends by _Exit, never by destroying
// it), so its own handlers and posted steps may name it; everything else that crosses
// threads holds what it touches.
class Win32Shell final : public Shell, public App, public WindowHost {
public:
    Win32Shell(Builder::Parts parts, AppContext context, ComPtr<ICoreWebView2Environment> environment)
        : m_parts(std::move(parts)),
          m_context(std::make_shared<const AppContext>(std::move(context))),
          m_key(random_key()),
          m_args(recorded_arguments()),
          // Resolved now: an update may replace the file by the time of a restart.
          m_program(program_path()),
          m_router(m_parts, *m_context),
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
    std::shared_ptr<Window> get_window(std::string_view label) override { return find_window(label); }
    Result<CursorPoint> cursor_position() override {
        POINT at{};
        if (!GetCursorPos(&at)) return std::unexpected(win32::error_text(GetLastError()));
        return CursorPoint{static_cast<double>(at.x), static_cast<double>(at.y)};
    }
    bool primary_button_down() override { return win32::primary_button_down(); }
    Result<std::filesystem::path> app_data_dir() override { return app_data_dir_for(m_context->identifier); }
    std::string version() const override { return m_context->version; }
    Autostart& autostart() override {
        if (!m_router.autostart()) throw std::logic_error("no start-at-login plug-in registered");
        return *m_router.autostart();
    }
    const ManagedState& state() const override { return m_parts.state; }
    const std::vector<std::string>& args() const override { return m_args; }
    void spawn(std::function<void()> task) override { m_runtime.spawn(std::move(task)); }
    std::future<void> spawn_blocking(std::function<void()> work) override {
        return m_runtime.spawn_blocking(std::move(work));
    }

    void set_restart_flag() override { m_restart = true; }
    Result<void> request_exit(int code) override {
        post_to_main([this, code] { quit(code); });
        return {};
    }
    void cleanup_before_exit() override {
        run_on_main([this] {
            cleanup();
            return 0;
        });
    }
    [[noreturn]] void restart_now() override {
        cleanup_before_exit();
        start_again();
        end_process(0);
    }
    [[noreturn]] void exit_now(int code) override {
        cleanup_before_exit();
        end_process(code);
    }

    // WindowHost
    ICoreWebView2Environment* environment() const override { return m_environment.Get(); }
    const std::string& invoke_key() const override { return m_key; }
    void on_page_message(PetWindow& window, const std::string& source,
                         const std::optional<std::string>& text) override {
        auto request = read_page_call(window.shared_from_this(), m_key, source, text);
        if (!request) return;
        request->app = this;
        m_router.route(std::move(*request), window);
    }
    void on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args) override {
        answer_web_resource(m_environment.Get(), args, m_context, m_runtime);
    }
    void window_destroyed(PetWindow&) override {
        if (m_cleaning) return;
        bool any = false;
        {
            std::lock_guard lock(m_windows_mutex);
            for (auto& [label, w] : m_windows) any = any || w->alive();
        }
        if (!any) quit(0);
    }

private:
    std::shared_ptr<PetWindow> find_window(std::string_view label) {
        std::lock_guard lock(m_windows_mutex);
        auto it = m_windows.find(std::string(label));
        return it == m_windows.end() ? nullptr : it->second;
    }

    void quit(int code) {
        if (m_quitting) return;
        m_quitting = true;
        m_exit_code = code;
        PostQuitMessage(0);
    }

    void first_turn() {
        for (const auto& config : m_context->windows) {
            if (!config.create) continue;
            auto window = std::make_shared<PetWindow>(*this, config);
            {
                std::lock_guard lock(m_windows_mutex);
                m_windows[config.label] = window;
            }
            if (auto created = window->create(); !created) fail_loop("the shell's setup failed: " + created.error());
        }
        if (m_parts.setup) m_parts.setup(*this);
    }

    void cleanup() {
        if (m_cleaned) return;
        m_cleaned = m_cleaning = true;
        std::vector<std::shared_ptr<PetWindow>> windows;
        {
            std::lock_guard lock(m_windows_mutex);
            for (auto& [label, w] : m_windows) windows.push_back(w);
        }
        for (auto& w : windows) w->destroy_widget();
    }

    [[noreturn]] void exit_step() {
        cleanup();
        if (m_restart) start_again();
        end_process(m_exit_code == RESTART_EXIT_CODE ? 0 : m_exit_code);
    }

    // Starts the program file at the path resolved at start-up with the recorded
    // arguments, without waiting. When nothing can be started that is a failure of the
    // way out, not a success.
    void start_again() {
        if (m_program.empty()) fail_loop("the restart failed: the program's path is unknown");
        if (auto started = start_detached(win32::narrow(m_program.wstring()), m_args); !started) {
            fail_loop("the restart failed: cannot start " + win32::narrow(m_program.wstring()) + ": " +
                      started.error());
        }
    }

    Builder::Parts m_parts;
    std::shared_ptr<const AppContext> m_context;
    std::string m_key;
    std::vector<std::string> m_args;
    std::filesystem::path m_program;
    RequestRouter m_router;
    ComPtr<ICoreWebView2Environment> m_environment;
    Runtime m_runtime;
    std::mutex m_windows_mutex;
    std::map<std::string, std::shared_ptr<PetWindow>> m_windows;
    std::atomic<bool> m_restart{false};
    bool m_quitting = false;
    bool m_cleaning = false;
    bool m_cleaned = false;
    int m_exit_code = 0;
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
    auto data = app_data_dir_for(context.identifier);
    if (!data) return std::unexpected("running the application failed: " + data.error());
    auto environment = create_environment(*data / USER_DATA_FOLDER);
    if (!environment) return std::unexpected("running the application failed: " + environment.error());
    return std::unique_ptr<Shell>(
        std::make_unique<Win32Shell>(std::move(parts), std::move(context), std::move(*environment)));
}

}  // namespace webshell::detail
