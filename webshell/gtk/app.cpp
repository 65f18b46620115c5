// The application and its event loop on GTK 3 (X11): windows, the pointer, page calls
// routed to the shell's own commands or the application's handler, and the ways out.
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "webshell/child_environment.hpp"
#include "webshell/detail/backend.hpp"
#include "webshell/detail/shell_base.hpp"
#include "webshell/gtk/automation.hpp"
#include "webshell/detail/main_thread.hpp"
#include "webshell/gtk/page_calls.hpp"
#include "webshell/gtk/page_extension.hpp"
#include "webshell/gtk/schemes.hpp"
#include "webshell/gtk/web_sandbox.hpp"
#include "webshell/gtk/window.hpp"

namespace webshell::detail {
namespace {

constexpr std::string_view SELF_EXECUTABLE = "/proc/self/exe";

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

// GLib ends the process with SIGTRAP on an error it takes for fatal, whatever log handler
// is set: WebKit's launcher does so when a web process is killed while it starts. The pet
// cannot be kept then, but the end is the loop's failure all the same. Only what is safe
// in a signal handler.
constexpr std::string_view FATAL_LIBRARY_ERROR =
    "the event loop failed: a fatal error of GLib or WebKit (said above) ended the program\n";

void on_fatal_library_error(int) {
    (void)!::write(STDERR_FILENO, FATAL_LIBRARY_ERROR.data(), FATAL_LIBRARY_ERROR.size());
    ::_exit(LOOP_FAILURE_EXIT_CODE);
}

void end_fatal_library_errors_as_failures() {
    struct sigaction action {};
    action.sa_handler = on_fatal_library_error;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTRAP, &action, nullptr);
}

class GtkShell final : public ShellBase, public WindowHost {
public:
    GtkShell(Builder::Parts parts, AppContext context)
        : ShellBase(std::move(parts), std::move(context), recorded_arguments(), resolved_program()) {}

    void init(const std::optional<std::string>& why_no_sandbox) {
        m_web_context = new_web_context(why_no_sandbox);
        register_page_scheme(m_web_context, context(), runtime());
        register_asset_scheme(m_web_context, context(), runtime());
        if (auto folder = find_page_extension(program())) load_page_extension(m_web_context, *folder, key());
        if (automation_build()) {
            // A session drives the context's first window, the application's main one.
            const std::string label = context()->windows.empty() ? "" : context()->windows.front().label;
            allow_automation(m_web_context, context()->product_name, [this, label]() -> WebKitWebView* {
                auto window = std::static_pointer_cast<PetWindow>(find_window(label));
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
    // WindowHost
    WebKitWebContext* web_context() const override { return m_web_context; }
    const std::string& invoke_key() const override { return key(); }
    void apply_icon(::GtkWindow* window) const override {
        const auto& rgba = context()->icon_rgba;
        const int n = static_cast<int>(context()->icon_size);
        if (n <= 0 || rgba.size() != static_cast<std::size_t>(n) * n * 4) return;
        GdkPixbuf* icon =
            gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4, nullptr, nullptr);
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    void on_page_message(PetWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) override {
        auto request = read_page_call(window.shared_from_this(), key(), value, reply);
        if (!request) return;
        if (automation_build()) report_command(request->command);
        route(std::move(*request), window);
    }
    void window_destroyed(PetWindow&) override { window_gone(); }

private:
    std::shared_ptr<BackendWindow> make_window(const WindowConfig& config) override {
        return std::make_shared<PetWindow>(*this, config);
    }
    void end_loop() override { gtk_main_quit(); }

    WebKitWebContext* m_web_context = nullptr;
};

}  // namespace

Result<std::unique_ptr<Shell>> build_shell(Builder::Parts parts, AppContext context) {
    remember_main_thread();
    // Our window code speaks X11 (input shapes, the root window's button state).
    set_for_this_process("GDK_BACKEND", "x11");
    // The pet's window is small: painted on the processor, its frames cost a third less CPU
    // and its web process 40 MiB less memory than painted through GL, which without a GPU
    // is Mesa's software GL. That rasterizer runs a thread per processor and wakes them all
    // for every frame; one thread composites the small window for less. What the user set
    // stays, and the programs started for the user get neither.
    set_for_this_process("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
    set_for_this_process("LP_NUM_THREADS", "0");
    g_set_prgname("quorvel-nimb");
    // Bubblewrap is tried while GTK starts.
    WebSandboxCheck sandbox(g_get_user_runtime_dir());
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected("running the application failed: cannot open the display");
    }
    // GDK's own handler would end the process with 1 and no word; Xlib keeps one
    // handler for every display, set after GDK has set its own.
    XSetIOErrorHandler(on_display_lost);
    end_fatal_library_errors_as_failures();
    auto shell = std::make_unique<GtkShell>(std::move(parts), std::move(context));
    shell->init(sandbox.why_not());
    return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace webshell::detail
