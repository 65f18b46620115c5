// The application and its event loop on GTK 3 (X11): windows, the pointer, page calls
// routed to the shell's own commands or the application's handler, and the ways out.
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "webshell/detail/backend.hpp"
#include "webshell/detail/runtime.hpp"
#include "webshell/gtk/automation.hpp"
#include "webshell/gtk/main_thread.hpp"
#include "webshell/gtk/page_calls.hpp"
#include "webshell/gtk/page_extension.hpp"
#include "webshell/gtk/schemes.hpp"
#include "webshell/gtk/window.hpp"

extern char** environ;

namespace webshell::detail {
namespace {

constexpr std::string_view SHELL_COMMAND_PREFIX = "shell|";
constexpr std::string_view SELF_EXECUTABLE = "/proc/self/exe";

std::string random_key() {
    unsigned char bytes[24];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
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
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    bool first = true;
    while (std::getline(in, arg, '\0')) {
        if (!first) args.push_back(arg);
        first = false;
    }
    return args;
}

// The program's own file, resolved now: once an update or a package upgrade has
// replaced it by rename, the link reads "<path> (deleted)", while the path resolved at
// start-up names the new file.
std::filesystem::path resolved_program() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink(SELF_EXECUTABLE, ec);
    return ec ? std::filesystem::path() : path;
}

// Xlib calls this when the display connection is gone; it must not return.
int on_display_lost(Display* display) {
    const char* name = display ? DisplayString(display) : nullptr;
    std::fprintf(stderr, "the display connection was lost%s%s\n", name ? ": " : "", name ? name : "");
    end_process(LOOP_FAILURE_EXIT_CODE);
}

// The shell lives to the end of the process (which ends by _exit, never by destroying
// it), so its own handlers and posted steps may name it; everything else that crosses
// threads holds what it touches.
class GtkShell final : public Shell, public App, public WindowHost {
public:
    GtkShell(Builder::Parts parts, AppContext context)
        : m_parts(std::move(parts)),
          m_context(std::make_shared<const AppContext>(std::move(context))),
          m_key(random_key()),
          m_args(recorded_arguments()),
          m_program(resolved_program()) {
        for (const auto& plugin : m_parts.plugins) {
            if (plugin.autostart) m_autostart = plugin.autostart;
            for (const auto& command : plugin.commands) m_plugin_commands[command] = &plugin;
        }
    }

    void init() {
        m_web_context = new_web_context();
        register_page_scheme(m_web_context, m_context, m_runtime);
        register_asset_scheme(m_web_context, m_context->identifier, m_runtime);
        if (auto folder = find_page_extension(m_program)) load_page_extension(m_web_context, *folder, m_key);
        if (automation_build()) {
            allow_automation(m_web_context, m_context->product_name, [this]() -> WebKitWebView* {
                auto window = find_window("main");
                return window && window->alive() ? window->view() : nullptr;
            });
        }
    }

    // Shell
    [[noreturn]] void run() override {
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer self) -> gboolean {
                static_cast<GtkShell*>(self)->first_turn();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        gtk_main();
        exit_step();
    }

    // App
    std::shared_ptr<Window> get_window(std::string_view label) override { return find_window(label); }
    Result<CursorPoint> cursor_position() override {
        return run_on_main([]() -> Result<CursorPoint> {
            GdkDisplay* display = gdk_display_get_default();
            GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return std::unexpected("no pointer device");
            // Unrounded: with a scale factor of 2 an odd physical pixel is half a logical one.
            gdouble x = 0, y = 0;
            gdk_device_get_position_double(pointer, nullptr, &x, &y);
            GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(std::floor(x)),
                                                                   static_cast<int>(std::floor(y)));
            const int f = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
            return CursorPoint{x * f, y * f};
        });
    }
    bool primary_button_down() override {
        return run_on_main([] {
            GdkDisplay* display = gdk_display_get_default();
            GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return false;
            GdkModifierType mask{};
            // Against the root window, so the button counts outside our window too.
            gdk_device_get_state(pointer, gdk_screen_get_root_window(gdk_screen_get_default()), nullptr, &mask);
            return (mask & GDK_BUTTON1_MASK) != 0;
        });
    }
    Result<std::filesystem::path> app_data_dir() override { return app_data_dir_for(m_context->identifier); }
    std::string version() const override { return m_context->version; }
    Autostart& autostart() override {
        if (!m_autostart) throw std::logic_error("no start-at-login plug-in registered");
        return *m_autostart;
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
    WebKitWebContext* web_context() const override { return m_web_context; }
    const std::string& invoke_key() const override { return m_key; }
    void apply_icon(::GtkWindow* window) const override {
        const auto& rgba = m_context->icon_rgba;
        const int n = static_cast<int>(m_context->icon_size);
        if (n <= 0 || rgba.size() != static_cast<std::size_t>(n) * n * 4) return;
        GdkPixbuf* icon =
            gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4, nullptr, nullptr);
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    void on_page_message(PetWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) override {
        auto request = read_page_call(window.shared_from_this(), m_key, value, reply);
        if (!request) return;
        if (automation_build()) report_command(request->command);
        request->app = this;
        run_guarded([&] {
            if (request->command.starts_with(SHELL_COMMAND_PREFIX))
                return handle_shell_command(window, std::move(*request));
            auto responder = request->responder;
            const std::string command = request->command;
            const bool taken = m_parts.handler && m_parts.handler(std::move(*request));
            if (!taken) responder->reject(command_not_found(command));
        });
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

    void handle_shell_command(PetWindow& window, Invoke request) {
        const std::string& name = request.command;
        if (!m_context->allowed_shell_commands.contains(name)) {
            request.responder->reject("command `" + name + "` is not allowed by the access list");
            return;
        }
        auto done = [&request](Result<void> r) {
            if (r)
                request.responder->resolve("null");
            else
                request.responder->reject(r.error());
        };
        if (name == "shell|app_version") {
            request.responder->resolve(nlohmann::json(m_context->version).dump());
        } else if (name == "shell|window_start_dragging") {
            done(window.start_dragging());
        } else if (name == "shell|window_close") {
            done(window.close());
        } else if (auto it = m_plugin_commands.find(name); it != m_plugin_commands.end() && it->second->handle) {
            it->second->handle(std::move(request));
        } else {
            request.responder->reject(command_not_found(name));
        }
    }

    void quit(int code) {
        if (m_quitting) return;
        m_quitting = true;
        m_exit_code = code;
        gtk_main_quit();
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
        if (m_parts.setup) run_guarded([this] { m_parts.setup(*this); });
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
        std::vector<std::string> argv_text{m_program.string()};
        argv_text.insert(argv_text.end(), m_args.begin(), m_args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // glibc's posix_spawn reports a failed exec as its own result.
        if (const int error = posix_spawn(&pid, m_program.c_str(), nullptr, nullptr, argv.data(), environ);
            error != 0) {
            fail_loop("the restart failed: cannot start " + m_program.string() + ": " + std::strerror(error));
        }
    }

    Builder::Parts m_parts;
    std::shared_ptr<const AppContext> m_context;
    std::string m_key;
    std::vector<std::string> m_args;
    std::filesystem::path m_program;
    std::map<std::string, const Plugin*> m_plugin_commands;
    std::shared_ptr<Autostart> m_autostart;
    Runtime m_runtime;
    WebKitWebContext* m_web_context = nullptr;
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
    // Our window code speaks X11 (input shapes, the root window's button state).
    g_setenv("GDK_BACKEND", "x11", FALSE);
    // The pet's window is small: painted on the processor, its frames cost a third less CPU
    // and its web process 40 MiB less memory than painted through GL, which without a GPU
    // is Mesa's software GL. That rasterizer runs a thread per processor and wakes them all
    // for every frame; one thread composites the small window for less. What the user set stays.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    g_setenv("LP_NUM_THREADS", "0", FALSE);
    g_set_prgname("quorvel-nimb");
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected("running the application failed: cannot open the display");
    }
    // GDK's own handler would end the process with 1 and no word; Xlib keeps one
    // handler for every display, set after GDK has set its own.
    XSetIOErrorHandler(on_display_lost);
    auto shell = std::make_unique<GtkShell>(std::move(parts), std::move(context));
    shell->init();
    return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace webshell::detail
