// The GTK 3 + WebKitGTK 4.1 backend of the shell (X11). Everything GTK or WebKit is
// touched on the main thread only; other threads post their work to it.
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "webshell/detail/backend.hpp"
#include "webshell/detail/runtime.hpp"
#include "webshell/serving.hpp"

extern char** environ;

namespace webshell::detail {
namespace {

#ifdef NIMB_AUTOMATION
// A constant instead of an #ifdef at the place of use: the branches that test it are compiled in
// both kinds of build.
constexpr bool AUTOMATION = true;
#else
constexpr bool AUTOMATION = false;
#endif
// Test builds only, for the benchmark: with NIMB_REPORT_COMMANDS=<file>, the arrival of
// every page command is written there as "<CLOCK_MONOTONIC ns> <command>", one a line.
// The first line is written at once, later ones with the first command that comes 100 ms
// or more after the last write, so that reporting costs the round trips next to nothing.
void report_command(const std::string& command) {
    // Opened once, at the first command. If the variable is unset or the file cannot be opened,
    // this stays null and later calls return at once.
    static FILE* file = [] {
        const char* path = g_getenv("NIMB_REPORT_COMMANDS");
        FILE* f = path ? std::fopen(path, "w") : nullptr;
        // A full buffer of 1 << 20 = 1048576 bytes, so that a line normally stays in memory until
        // the flush below.
        if (f) std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
        return f;
    }();
    static long long flushed = 0;
    if (!file) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    std::fprintf(file, "%lld %s\n", ns, command.c_str());
    // The first line is flushed because flushed is still 0. After a flush at 0 ms, a line at 40 ms
    // stays in the buffer and one at 130 ms writes both out.
    if (flushed == 0 || ns - flushed > 100000000LL) {
        std::fflush(file);
        flushed = ns;
    }
}

// Handed to WebKit through data(), which needs a null byte at the end. The literal has one; a view
// cut out of a longer string would not do.
constexpr std::string_view PAGE_SCHEME = "nimb";
constexpr std::string_view ASSET_SCHEME = "asset";
constexpr std::string_view PAGE_ORIGIN = "nimb://localhost";
// on_message sends commands with this prefix to handle_shell_command, where the access list
// applies; the others go to the application's own handler.
constexpr std::string_view SHELL_COMMAND_PREFIX = "shell|";
constexpr std::string_view MESSAGE_HANDLER = "nimb";
// Files served through the local-file protocol are read whole; pet images are far smaller.
constexpr std::uintmax_t ASSET_FILE_LIMIT = 256ull * 1024 * 1024;

// Set first thing in build_shell. Until then it equals no running thread's id, so on_main_thread
// would answer false everywhere.
std::thread::id g_main_thread;

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// Runs fn on the main thread after what was posted before it.
void post_main(std::function<void()> fn) {
    // GLib passes a single plain pointer, so the function goes on the heap. The destroy callback
    // deletes it when the source is removed, after the function has run.
    auto* boxed = new std::function<void()>(std::move(fn));
    // GLib lets other threads add sources. Equal priority keeps the order of posting, and the
    // default priority comes before GTK's redraws and ordinary idle work.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Ends the source after one call; without it the function would run again on each turn
            // of the loop.
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs fn on the main thread and waits for its value; at once when already there.
template <class F>
auto on_main(F fn) -> decltype(fn()) {
    // Needed, not just quicker: if the main thread posted to itself and waited, the loop could not
    // turn and the wait would not end.
    if (on_main_thread()) return fn();
    using T = decltype(fn());
    // Shared because std::function needs a copyable closure and a promise can only be moved.
    auto promise = std::make_shared<std::promise<T>>();
    auto done = promise->get_future();
    post_main([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
    // Blocks until the loop reaches the posted function, so a caller on another thread must not
    // hold a lock that the main thread may want, such as m_windows_mutex.
    return done.get();
}

std::string random_key() {
    unsigned char bytes[24];
    std::size_t got = 0;
    // getrandom may fill less than asked or be interrupted by a signal, so the loop goes on from
    // the count filled so far.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        // High half first: the byte 0xa7 becomes "a7". The 24 bytes give a key of 48 characters.
        key.push_back(HEX[b >> 4]);
        key.push_back(HEX[b & 15]);
    }
    return key;
}

std::vector<std::string> recorded_arguments() {
    // The kernel lists the arguments here with a null byte after each. "pet", "--x" and an empty
    // argument give "--x" and ""; the program name is dropped because start_again puts the
    // executable's path in its place.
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

class GtkShell;

// One toplevel GTK window filled by a web view. Questions go through on_main and wait for the
// value; changes go through change, which does not wait. The object outlives its widget: once that
// is destroyed, alive() is false and questions return the closed-window error. Sizes are kept in
// GTK's logical units, and what is reported as physical is multiplied by the scale factor.
class PetWindow final : public Window {
public:
    PetWindow(GtkShell& shell, WindowConfig config) : m_shell(shell), m_config(std::move(config)) {}

    // Main thread only.
    Result<void> create();
    // Called from the widget's destroy signal. It only forgets the pointers, since GTK is already
    // taking down the window and the view inside it.
    void destroyed() { m_widget = nullptr, m_view = nullptr; }
    ::GtkWindow* widget() const { return GTK_WINDOW(m_widget); }
    WebKitWebView* view() const { return m_view; }
    bool alive() const { return m_widget != nullptr; }
    // Kept for start_dragging: the page asks for a drag by message, which carries no GDK event,
    // while the window manager needs the button, the root coordinates and the time of the press.
    void remember_press(GdkEventButton* event) {
        m_press_button = static_cast<gint>(event->button);
        m_press_x = event->x_root;
        m_press_y = event->y_root;
        m_press_time = event->time;
    }

    std::string label() const override { return m_config.label; }

    Result<std::optional<Monitor>> current_monitor() override {
        // Three outcomes: an error when the window is closed, an empty optional when it has no GDK
        // window yet or no monitor is found, and otherwise the monitor.
        return on_main([this]() -> Result<std::optional<Monitor>> {
            if (!alive()) return std::unexpected(closed_text());
            GdkWindow* gdk = gtk_widget_get_window(m_widget);
            GdkDisplay* display = gtk_widget_get_display(m_widget);
            GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
            if (!monitor) return std::optional<Monitor>{};
            GdkRectangle area;
            gdk_monitor_get_workarea(monitor, &area);
            // GDK gives the work area in logical units, so origin and size are both multiplied:
            // 1920 by 1053 at factor 2 is reported as 3840 by 2106.
            const int f = gdk_monitor_get_scale_factor(monitor);
            return std::optional<Monitor>{Monitor{
                {area.x * f, area.y * f, static_cast<std::uint32_t>(area.width * f),
                 static_cast<std::uint32_t>(area.height * f)},
                static_cast<double>(f)}};
        });
    }
    Result<double> scale_factor() override {
        return on_main([this]() -> Result<double> {
            if (!alive()) return std::unexpected(closed_text());
            return static_cast<double>(gtk_widget_get_scale_factor(m_widget));
        });
    }
    Result<PhysicalPosition> outer_position() override {
        return on_main([this]() -> Result<PhysicalPosition> {
            if (!alive()) return std::unexpected(closed_text());
            gint x = 0, y = 0;
            // GTK's position is logical too: (100, 50) at factor 2 is answered as (200, 100).
            gtk_window_get_position(widget(), &x, &y);
            const int f = gtk_widget_get_scale_factor(m_widget);
            return PhysicalPosition{x * f, y * f};
        });
    }
    Result<PhysicalSize> outer_size() override {
        return on_main([this]() -> Result<PhysicalSize> {
            if (!alive()) return std::unexpected(closed_text());
            const int f = gtk_widget_get_scale_factor(m_widget);
            // Reports the size last asked for, not one read back from GTK, so a change made just
            // before already shows: 300 by 200 at factor 2 gives 600 by 400.
            return PhysicalSize{static_cast<std::uint32_t>(m_width * f), static_cast<std::uint32_t>(m_height * f)};
        });
    }
    Result<void> set_size(double w, double h) override {
        return change([this, w, h] {
            // First the configured minimum, then rounding, then at least 1, because GTK refuses a
            // size of zero. With a minimum of 150, 120.4 becomes 150; with a minimum of 0, 0.3
            // rounds to 0 and becomes 1.
            m_width = std::max(static_cast<int>(std::lround(std::max(w, m_config.min_width))), 1);
            m_height = std::max(static_cast<int>(std::lround(std::max(h, m_config.min_height))), 1);
            apply_size();
        });
    }
    // A window the user may not resize keeps its minimum and maximum at the size we
    // set; GTK's own non-resizable mode would not let it shrink again.
    void apply_size() {
        if (!m_config.resizable) {
            GdkGeometry hints{};
            // Equal limits pin the window. They are set again with each new size, so going from
            // 200 by 200 to 300 by 250 moves both limits to 300 by 250.
            hints.min_width = hints.max_width = m_width;
            hints.min_height = hints.max_height = m_height;
            gtk_window_set_geometry_hints(widget(), nullptr, &hints,
                                          static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
        }
        gtk_window_resize(widget(), m_width, m_height);
    }
    Result<void> set_position(PhysicalPosition p) override {
        return change([this, p] {
            const int f = gtk_widget_get_scale_factor(m_widget);
            // Rounded down, not towards zero, as positions left of or above the origin are
            // negative: -3 at factor 2 becomes -2, where integer division would give -1. An odd
            // position is not kept at factor 2: 5 becomes 2, which reads back as 4.
            gtk_window_move(widget(), static_cast<gint>(std::floor(static_cast<double>(p.x) / f)),
                            static_cast<gint>(std::floor(static_cast<double>(p.y) / f)));
        });
    }
    Result<void> set_ignore_cursor_events(bool ignore) override {
        return change([this, ignore] {
            // Remembered as well as applied, because the shape can be set only on a realized
            // window; the realize handler and show() apply the stored value.
            m_ignore_cursor = ignore;
            apply_input_shape();
        });
    }
    Result<void> hide() override {
        return change([this] { gtk_widget_hide(m_widget); });
    }
    Result<void> show() override {
        return change([this] {
            gtk_widget_show_all(m_widget);
            apply_input_shape();
        });
    }
    Result<void> set_focus() override {
        return change([this] { gtk_window_present_with_time(widget(), GDK_CURRENT_TIME); });
    }
    Result<void> start_dragging() override {
        return change([this] {
            // Without a press seen by the view there is no button for the window manager to
            // follow, so the call does nothing and still succeeds.
            if (m_press_button == 0) return;
            gtk_window_begin_move_drag(widget(), m_press_button, static_cast<gint>(m_press_x),
                                       static_cast<gint>(m_press_y), m_press_time);
        });
    }
    Result<void> close() override;

    void apply_input_shape() {
        GdkWindow* gdk = m_widget ? gtk_widget_get_window(m_widget) : nullptr;
        // Before the widget is realized there is no GDK window to shape. The realize handler calls
        // this again, so the wish is not lost.
        if (!gdk) return;
        if (m_ignore_cursor) {
            // An empty region leaves no part of the window that takes the pointer, so clicks go to
            // whatever lies below.
            cairo_region_t* empty = cairo_region_create();
            gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
            cairo_region_destroy(empty);
        } else {
            // A null region removes the shape, and the whole window takes the pointer again.
            gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
        }
        // Sent now, so a click right after the command's answer already sees the change.
        gdk_display_flush(gdk_window_get_display(gdk));
    }

private:
    std::string closed_text() const { return "window `" + m_config.label + "` is closed"; }

    // A change asked for off the main thread is posted and reported done at once.
    template <class F>
    Result<void> change(F fn) {
        // Only a caller on the main thread learns that the window is closed. Elsewhere the answer
        // is success before the change is made.
        if (on_main_thread()) {
            if (!alive()) return std::unexpected(closed_text());
            fn();
            return {};
        }
        // alive() is asked again when the closure runs, as the window may have closed in between.
        // The closure holds a plain pointer and relies on m_windows, which keeps the object of a
        // closed window.
        post_main([this, fn = std::move(fn)]() mutable {
            if (alive()) fn();
        });
        return {};
    }

    GtkShell& m_shell;
    WindowConfig m_config;
    GtkWidget* m_widget = nullptr;
    WebKitWebView* m_view = nullptr;
    // The size last asked for, in logical units; set by create and set_size and read by outer_size
    // and apply_size.
    int m_width = 0;
    int m_height = 0;
    bool m_ignore_cursor = false;
    // 0 means that no press has been seen yet; start_dragging tests for it.
    gint m_press_button = 0;
    double m_press_x = 0, m_press_y = 0;
    guint32 m_press_time = 0;
};

// The answer to one page call. It takes its own references to WebKit's reply object and to the
// script context, and it may be called from any thread: the work with WebKit is done on the main
// thread, at once when already there.
class GtkResponder final : public Responder {
public:
    GtkResponder(WebKitScriptMessageReply* reply, JSCContext* js)
        : m_reply(webkit_script_message_reply_ref(reply)), m_js(JSC_CONTEXT(g_object_ref(js))) {}
    ~GtkResponder() override {
        WebKitScriptMessageReply* reply = m_reply;
        JSCContext* js = m_js;
        // The closure takes copies of the pointers and not this, because the responder is gone by
        // the time a posted release runs.
        auto release = [reply, js] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        };
        if (on_main_thread()) release();
        else post_main(release);
    }
    void resolve(std::string json_text) override {
        answer([this, json = std::move(json_text)] {
            JSCValue* value = jsc_value_new_from_json(m_js, json.c_str());
            if (!value) {
                webkit_script_message_reply_return_error_message(m_reply, "the answer is not JSON");
                return;
            }
            webkit_script_message_reply_return_value(m_reply, value);
            g_object_unref(value);
        });
    }
    void reject(std::string message) override {
        answer([this, text = std::move(message)] { webkit_script_message_reply_return_error_message(m_reply, text.c_str()); });
    }

private:
    template <class F>
    void answer(F fn) {
        // exchange sets the flag and returns the old value in one step, so of several calls, even
        // from different threads, the first one answers. A reject after a resolve does nothing.
        if (m_answered.exchange(true)) return;
        if (on_main_thread()) {
            fn();
            return;
        }
        // Keeps the reply alive until the main thread has used it.
        webkit_script_message_reply_ref(m_reply);
        g_object_ref(m_js);
        WebKitScriptMessageReply* reply = m_reply;
        JSCContext* js = m_js;
        post_main([fn = std::move(fn), reply, js]() mutable {
            fn();
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    }

    WebKitScriptMessageReply* m_reply;
    JSCContext* m_js;
    std::atomic<bool> m_answered{false};
};

// Both the loop's owner and the App given to the setup and the page-call handlers. build_shell
// constructs it and calls init; run then enters the loop, whose first turn creates the windows and
// runs the setup. Page calls come in through on_message, and quit ends the loop, after which
// exit_step closes the windows and ends the process.
class GtkShell final : public Shell, public App {
public:
    GtkShell(Builder::Parts parts, AppContext context)
        : m_parts(std::move(parts)), m_context(std::move(context)), m_key(random_key()), m_args(recorded_arguments()) {
        // The map points into m_parts.plugins, so that list must not change after this. When two
        // plug-ins offer the same command or both bring an autostart, the later one wins.
        for (const auto& plugin : m_parts.plugins) {
            if (plugin.autostart) m_autostart = plugin.autostart;
            for (const auto& command : plugin.commands) m_plugin_commands[command] = &plugin;
        }
    }

    Result<void> init() {
        m_web_context = webkit_web_context_new();
        // The shell itself is the callback data, with no destroy function, so it must live as long
        // as the web context can call back.
        webkit_web_context_register_uri_scheme(m_web_context, PAGE_SCHEME.data(), &GtkShell::on_page_request, this, nullptr);
        webkit_web_context_register_uri_scheme(m_web_context, ASSET_SCHEME.data(), &GtkShell::on_asset_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
        // Makes WebKit treat the scheme as a secure one, as it does https, so that the page and
        // its files are not handled as insecure content.
        webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME.data());
        webkit_security_manager_register_uri_scheme_as_secure(security, ASSET_SCHEME.data());
        // The local files have another origin than the page. This lets the page request them
        // across origins; the matching Access-Control-Allow-Origin header is added in
        // on_asset_request.
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ASSET_SCHEME.data());
        if (AUTOMATION) {
            // Test builds only: WebKitWebDriver drives the window `main` itself.
            webkit_web_context_set_automation_allowed(m_web_context, TRUE);
            g_signal_connect(m_web_context, "automation-started",
                             G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                                 auto* shell = static_cast<GtkShell*>(self);
                                 WebKitApplicationInfo* info = webkit_application_info_new();
                                 webkit_application_info_set_name(info, shell->m_context.product_name.c_str());
                                 webkit_automation_session_set_application_info(session, info);
                                 webkit_application_info_unref(info);
                                 g_signal_connect(session, "create-web-view",
                                                  G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                                      auto window = static_cast<GtkShell*>(self)->get_window("main");
                                                      auto* pet = static_cast<PetWindow*>(window.get());
                                                      // The driver gets the existing view and no new one
                                                      // is made. With no window `main`, or a closed one,
                                                      // it gets null.
                                                      return pet && pet->alive() ? pet->view() : nullptr;
                                                  }),
                                                  self);
                             }),
                             this);
        }
        return {};
    }

    // Shell
    [[noreturn]] void run() override {
        // Queued so that windows and setup run inside the loop, where gtk_main_quit has a loop to
        // end. High priority puts this turn before functions queued earlier with post_main.
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer self) -> gboolean {
                static_cast<GtkShell*>(self)->first_turn();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        // Returns once quit has called gtk_main_quit; exit_step then ends the process, so run does
        // not return.
        gtk_main();
        exit_step();
    }

    // App
    std::shared_ptr<Window> get_window(std::string_view label) override {
        std::lock_guard lock(m_windows_mutex);
        auto it = m_windows.find(std::string(label));
        // A closed window stays in the map and is still returned; its calls then report that it is
        // closed. Null means that no window was ever entered under this label.
        return it == m_windows.end() ? nullptr : it->second;
    }
    Result<CursorPoint> cursor_position() override {
        return on_main([]() -> Result<CursorPoint> {
            GdkDisplay* display = gdk_display_get_default();
            GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return std::unexpected("no pointer device");
            gint x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            // The factor is that of the monitor under the pointer: (400, 300) on a monitor with
            // factor 2 gives (800, 600). Without a monitor the values stay as they are.
            GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
            const int f = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
            return CursorPoint{static_cast<double>(x) * f, static_cast<double>(y) * f};
        });
    }
    bool primary_button_down() override {
        return on_main([] {
            GdkDisplay* display = gdk_display_get_default();
            GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            // Without a display, seat or pointer the button counts as up.
            if (!pointer) return false;
            GdkModifierType mask{};
            // Against the root window, so the button counts outside our window too.
            gdk_device_get_state(pointer, gdk_screen_get_root_window(gdk_screen_get_default()), nullptr, &mask);
            return (mask & GDK_BUTTON1_MASK) != 0;
        });
    }
    Result<std::filesystem::path> app_data_dir() override { return app_data_dir_for(m_context.identifier); }
    std::string version() const override { return m_context.version; }
    Autostart& autostart() override {
        // Thrown from the setup or a page-call handler, this reaches guarded, which ends the
        // process with 101.
        if (!m_autostart) throw std::logic_error("no start-at-login plug-in registered");
        return *m_autostart;
    }
    const ManagedState& state() const override { return m_parts.state; }
    const std::vector<std::string>& args() const override { return m_args; }
    void spawn(std::function<void()> task) override { m_runtime.spawn(std::move(task)); }
    std::future<void> spawn_blocking(std::function<void()> work) override { return m_runtime.spawn_blocking(std::move(work)); }

    // Only leaves a mark. exit_step reads it after the loop has ended and starts the new process
    // then.
    void set_restart_flag() override { m_restart = true; }
    Result<void> request_exit(int code) override {
        // Posted even from the main thread, so that the handler now running returns before the
        // loop is told to stop.
        post_main([this, code] { quit(code); });
        return {};
    }
    void cleanup_before_exit() override {
        on_main([this] {
            cleanup();
            // on_main hands the result to a promise through set_value, which needs a value; a
            // closure returning void would not compile.
            return 0;
        });
    }
    [[noreturn]] void restart_now() override {
        // The windows are closed before the new process starts, so the old and the new pet windows
        // are not on the screen together.
        cleanup_before_exit();
        start_again();
        end_process(0);
    }
    [[noreturn]] void exit_now(int code) override {
        cleanup_before_exit();
        end_process(code);
    }

    // Main thread only.
    void window_destroyed(PetWindow& window) {
        window.destroyed();
        // cleanup destroys the windows itself, and the last of them must not ask for an exit that
        // is already under way.
        if (m_cleaning) return;
        bool any = false;
        {
            std::lock_guard lock(m_windows_mutex);
            for (auto& [label, w] : m_windows) any = any || w->alive();
        }
        if (!any) quit(0);
    }

    WebKitWebContext* web_context() const { return m_web_context; }
    void apply_icon(::GtkWindow* window) const {
        const auto& rgba = m_context.icon_rgba;
        const int n = static_cast<int>(m_context.icon_size);
        // Four bytes a pixel: a size of 32 needs 32 * 32 * 4 = 4096 bytes. With any other length
        // the window is left without this icon, since the pixbuf would read past the data.
        if (n <= 0 || rgba.size() != static_cast<std::size_t>(n) * n * 4) return;
        // The pixbuf does not copy the pixels; they stay in m_context, which must not change or go
        // while an icon uses them. A row is n * 4 bytes, 128 for size 32.
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4, nullptr, nullptr);
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    const std::string& invoke_key() const { return m_key; }
    gboolean on_message(PetWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);

private:
    void quit(int code) {
        // The first request decides the exit code: after request_exit(3) has run, the closing of
        // the last window does not turn it into 0.
        if (m_quitting) return;
        m_quitting = true;
        m_exit_code = code;
        gtk_main_quit();
    }

    void first_turn() {
        for (const auto& config : m_context.windows) {
            if (!config.create) continue;
            auto window = std::make_shared<PetWindow>(*this, config);
            {
                std::lock_guard lock(m_windows_mutex);
                // Entered before create, so that the window can be found by its label as soon as
                // its page sends a message. The lock covers just the map, not the creation.
                m_windows[config.label] = window;
            }
            auto created = window->create();
            if (!created) {
                std::cerr << "the shell's setup failed: " << created.error() << '\n';
                end_process(101);
            }
        }
        // After the windows, so that the setup can find them with get_window.
        if (m_parts.setup) guarded([this] { m_parts.setup(*this); });
    }

    // A failure inside a handler of the loop ends the process with 101.
    template <class F>
    void guarded(F fn) {
        // The handlers are called from C code in GLib and WebKit, and an exception must not unwind
        // through those frames.
        try {
            fn();
        } catch (const std::exception& e) {
            std::cerr << "the event loop failed: " << e.what() << '\n';
            end_process(101);
        } catch (...) {
            std::cerr << "the event loop failed\n";
            end_process(101);
        }
    }

    void cleanup() {
        // exit_step and cleanup_before_exit both come here; the second call finds nothing left to
        // do.
        if (m_cleaned) return;
        m_cleaned = m_cleaning = true;
        // The windows are copied out so that the mutex is free while GTK runs the destroy
        // handlers. The shared pointers keep the objects alive through the loop.
        std::vector<std::shared_ptr<PetWindow>> windows;
        {
            std::lock_guard lock(m_windows_mutex);
            for (auto& [label, w] : m_windows) windows.push_back(w);
        }
        for (auto& w : windows) {
            if (!w->alive()) continue;
            gtk_widget_hide(GTK_WIDGET(w->widget()));
            gtk_widget_destroy(GTK_WIDGET(w->widget()));
        }
    }

    [[noreturn]] void exit_step() {
        cleanup();
        if (m_restart) start_again();
        // The restart code is a signal inside the program, so it leaves as 0; other codes pass
        // through, 3 as 3.
        end_process(m_exit_code == RESTART_EXIT_CODE ? 0 : m_exit_code);
    }

    // Starts this executable again with the recorded arguments, without waiting.
    void start_again() {
        std::error_code ec;
        // If the executable has been removed since the start, the kernel adds " (deleted)" to the
        // link's target. exists then normally fails and nothing is started.
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec || !std::filesystem::exists(exe, ec)) return;
        std::vector<std::string> argv_text{exe.string()};
        argv_text.insert(argv_text.end(), m_args.begin(), m_args.end());
        std::vector<char*> argv;
        // argv points into the strings of argv_text, so the list must be complete first: adding to
        // it later could move the strings. posix_spawn needs the null pointer at the end.
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
    }

    [[noreturn]] static void end_process(int code) {
        // _exit does not write out stdio's buffers, so messages still held there would be lost
        // without these two calls.
        std::fflush(stdout);
        std::fflush(stderr);
        // Other threads may still hold the run time's work; nothing of ours needs
        // destructors at this point, and the web processes go with our sockets.
        _exit(code);
    }

    void handle_shell_command(PetWindow& window, Invoke request);

    static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);

    Builder::Parts m_parts;
    AppContext m_context;
    std::string m_key;
    std::vector<std::string> m_args;
    // From command name to the plug-in that handles it; the pointers lead into m_parts, which owns
    // the plug-ins.
    std::map<std::string, const Plugin*> m_plugin_commands;
    std::shared_ptr<Autostart> m_autostart;
    Runtime m_runtime;
    WebKitWebContext* m_web_context = nullptr;
    std::mutex m_windows_mutex;
    std::map<std::string, std::shared_ptr<PetWindow>> m_windows;
    // Atomic because set_restart_flag may be called from another thread; the flags below are used
    // on the main thread.
    std::atomic<bool> m_restart{false};
    bool m_quitting = false;
    bool m_cleaning = false;
    bool m_cleaned = false;
    int m_exit_code = 0;
};

// Sends messages to a page's script from any thread. It holds the window weakly, so that a task
// keeping its channel does not keep the window object.
class GtkChannel final : public Channel {
public:
    GtkChannel(std::weak_ptr<Window> window, std::string id) : m_window(std::move(window)), m_id(std::move(id)) {}
    // true means that the message was posted, not that the page got it: if the window is closed by
    // the time the closure runs, the message is dropped. false means that the window object is
    // gone.
    bool send(std::string json_text) override {
        auto window = m_window.lock();
        if (!window) return false;
        auto* gtk_window = static_cast<PetWindow*>(window.get());
        // json_text goes into the script as an expression and so must be valid JSON text. The &&
        // makes the script do nothing in a document without the bridge.
        std::string script = "window.__NIMB_BRIDGE__&&window.__NIMB_BRIDGE__.__deliver(\"" + m_id + "\"," + json_text + ")";
        // Capturing the shared pointer keeps the object behind gtk_window alive until the closure
        // has run.
        post_main([window, gtk_window, script = std::move(script)] {
            if (!gtk_window->alive()) return;
            webkit_web_view_evaluate_javascript(gtk_window->view(), script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        });
        return true;
    }

private:
    std::weak_ptr<Window> m_window;
    std::string m_id;
};

// Builds from the outside in: the toplevel, then the content manager with message handler and
// bridge, then the view that uses it, then the signal handlers. Loading and showing come last, so
// that the handlers are in place before the page runs or the window is realized.
Result<void> PetWindow::create() {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!widget) return std::unexpected("cannot create window `" + m_config.label + "`");
    m_widget = widget;
    ::GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, m_config.title.c_str());
    gtk_window_set_decorated(window, m_config.decorations);
    gtk_window_set_keep_above(window, m_config.always_on_top);
    if (m_config.visible_on_all_workspaces) gtk_window_stick(window);
    gtk_window_set_skip_taskbar_hint(window, m_config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, m_config.skip_taskbar);
    if (!m_config.shadow) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    if (m_config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(widget);
        // The visual with an alpha channel has to be set before the widget is realized. Where the
        // screen has none, the window keeps its default visual.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, visual);
        gtk_widget_set_app_paintable(widget, TRUE);
        g_signal_connect(widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                             cairo_set_source_rgba(cr, 0, 0, 0, 0);
                             // SOURCE replaces the pixels. With the default operator, painting
                             // with alpha 0 would leave what was there. Returning FALSE lets GTK
                             // go on to draw the view on top.
                             cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                             cairo_paint(cr);
                             return FALSE;
                         }),
                         nullptr);
    }
    m_shell.apply_icon(window);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER.data(), nullptr);
    const std::string signal = "script-message-with-reply-received::" + std::string(MESSAGE_HANDLER);
    g_signal_connect(content, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                         auto* w = static_cast<PetWindow*>(self);
                         return w->m_shell.on_message(*w, value, reply);
                     }),
                     this);
    const std::string allow = std::string(PAGE_ORIGIN) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    const std::string bridge = bridge_script(m_shell.invoke_key());
    // Injected at document start, so the bridge exists before the page's own scripts run, and into
    // the top frame, not into frames inside the page.
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // Web context, content manager and automation flag can be set only while the view is being
    // constructed, hence g_object_new with properties.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_shell.web_context(), "user-content-manager",
                                          content, "is-controlled-by-automation", AUTOMATION ? TRUE : FALSE, nullptr));
    // The view holds its own reference to the content manager, so the one from its creation is
    // given up here.
    g_object_unref(content);
    if (m_config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(m_view, &clear);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Test builds show the page's console on standard output.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, AUTOMATION);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                         static_cast<PetWindow*>(self)->remember_press(event);
                         // FALSE passes the event on to WebKit; with TRUE the page would get no
                         // button presses.
                         return FALSE;
                     }),
                     this);
    // TRUE tells WebKit that the menu is dealt with, so none appears.
    g_signal_connect(m_view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                                             gpointer) -> gboolean { return TRUE; }),
                     nullptr);

    // Must be set before apply_size, which takes the size, and for a fixed window its limits, from
    // these members. A configured 199.6 becomes 200.
    m_width = static_cast<int>(std::lround(m_config.width));
    m_height = static_cast<int>(std::lround(m_config.height));
    gtk_widget_set_size_request(GTK_WIDGET(m_view), static_cast<gint>(m_config.min_width), static_cast<gint>(m_config.min_height));
    gtk_window_set_default_size(window, m_width, m_height);
    apply_size();
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(m_view));
    g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* w = static_cast<PetWindow*>(self);
                         w->m_shell.window_destroyed(*w);
                     }),
                     this);
    // The GDK window that carries the input shape exists only from here on, so a wish stored
    // earlier takes effect now.
    g_signal_connect(widget, "realize", G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<PetWindow*>(self)->apply_input_shape(); }),
                     this);

    const std::string url = std::string(PAGE_ORIGIN) + "/" + m_config.url;
    webkit_web_view_load_uri(m_view, url.c_str());
    gtk_widget_show_all(widget);
    return {};
}

Result<void> PetWindow::close() {
    // Destroying the widget emits its destroy signal, which leads through window_destroyed: the
    // pointers are cleared, and if this was the last window, the exit begins.
    return change([this] { gtk_widget_destroy(m_widget); });
}

void GtkShell::handle_shell_command(PetWindow& window, Invoke request) {
    const std::string& name = request.command;
    // Checked before the command is looked up, so it holds for the plug-ins' commands as for the
    // built-in ones.
    if (!m_context.allowed_shell_commands.contains(name)) {
        request.responder->reject("command `" + name + "` is not allowed by the access list");
        return;
    }
    // Turns a result into the page's answer: success resolves with the JSON text null, failure
    // rejects with its message.
    auto done = [&request](Result<void> r) {
        if (r) request.responder->resolve("null");
        else request.responder->reject(r.error());
    };
    if (name == "shell|app_version") {
        request.responder->resolve(nlohmann::json(m_context.version).dump());
    } else if (name == "shell|window_start_dragging") {
        done(window.start_dragging());
    } else if (name == "shell|window_close") {
        done(window.close());
    } else if (auto it = m_plugin_commands.find(name); it != m_plugin_commands.end() && it->second->handle) {
        // name refers into request, so it must not be read after this move.
        it->second->handle(std::move(request));
    } else {
        request.responder->reject(command_not_found(name));
    }
}

// Takes one page call. The checks run from the outside in: the view's address, the kind of value,
// the shape of the message, then the key. What fails is answered with an error there and then.
// TRUE is returned on every path, because the reply has been given or handed to a responder.
gboolean GtkShell::on_message(PetWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    const gchar* uri = window.view() ? webkit_web_view_get_uri(window.view()) : nullptr;
    const std::string page_prefix = std::string(PAGE_ORIGIN) + "/";
    if (!uri || !std::string_view(uri).starts_with(page_prefix)) {
        webkit_script_message_reply_return_error_message(reply, "requests are taken only from the application's page");
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "malformed request");
        return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    // With false as the last argument a parse error throws nothing but gives a discarded value.
    // That is no object, so the next test answers it as malformed.
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    // contains is asked before [], which would add a missing member as null instead of reporting
    // it.
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string() || !message.contains("key") ||
        !message["key"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "malformed request");
        return TRUE;
    }
    if (message["key"].get_ref<const std::string&>() != m_key) {
        webkit_script_message_reply_return_error_message(reply, "invalid invoke key");
        return TRUE;
    }

    Invoke request;
    request.command = message["cmd"].get<std::string>();
    if (AUTOMATION) report_command(request.command);
    // Arguments are optional. When they are missing or not an object, such as [1], request.args
    // keeps its initial value and the call still goes on.
    if (auto args = message.find("args"); args != message.end() && args->is_object()) request.args = std::move(*args);
    request.responder = std::make_shared<GtkResponder>(reply, jsc_value_get_context(value));
    request.app = this;
    std::weak_ptr<Window> weak = get_window(window.label());
    // The factory makes a new channel for an id at each call. It captures the window weakly, so a
    // stored request does not keep the window object.
    request.channel_by_id = [weak](std::string_view id) -> std::shared_ptr<Channel> {
        return std::make_shared<GtkChannel>(weak, std::string(id));
    };

    guarded([&] {
        if (request.command.starts_with(SHELL_COMMAND_PREFIX)) {
            handle_shell_command(window, std::move(request));
            return;
        }
        // Responder and command name are copied first, because request is moved into the handler
        // and both are needed if the handler declines or none is set.
        auto responder = request.responder;
        const std::string command = request.command;
        const bool taken = m_parts.handler && m_parts.handler(std::move(request));
        if (!taken) responder->reject(command_not_found(command));
    });
    return TRUE;
}

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    std::vector<std::pair<std::string, std::string>> headers, std::string body) {
    // g_bytes_new copies the body, so WebKit can go on reading the stream after this function has
    // returned and body is gone.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // Setting headers replaces all of them, the content type included.
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", content_type.c_str());
    soup_message_headers_append(h, "Content-Length", std::to_string(body.size()).c_str());
    for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
    // The response takes over the header object, which is why h is not released with the others
    // below.
    webkit_uri_scheme_response_set_http_headers(response, h);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Makes the load itself fail with the given text, instead of answering with an HTTP status. The
// error is freed here, as WebKit does not take it over.
void fail_request(WebKitURISchemeRequest* request, const std::string& why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void GtkShell::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    std::string wanted = path ? path : "";
    // Keeps the request alive on its way through the worker and back; the posted closure drops the
    // reference after finishing it, on the main thread.
    g_object_ref(request);
    shell->m_runtime.spawn([shell, request, wanted] {
        auto answer = serve_page(shell->m_context, wanted);
        post_main([request, answer = std::move(answer)]() mutable {
            if (!answer) {
                fail_request(request, answer.error());
            } else {
                std::vector<std::pair<std::string, std::string>> headers;
                // An empty policy means that no header is sent, not a header with an empty value.
                if (!answer->content_security_policy.empty()) {
                    headers.emplace_back("Content-Security-Policy", answer->content_security_policy);
                }
                finish_request(request, 200, answer->content_type, std::move(headers), std::move(answer->body));
            }
            g_object_unref(request);
        });
    });
}

void GtkShell::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    std::string wanted = path ? path : "";
    // One slash is removed, the one that starts the address's path: /pets/cat.png becomes
    // pets/cat.png, and //srv/cat.png becomes /srv/cat.png.
    if (wanted.starts_with('/')) wanted.erase(0, 1);
    std::string range;
    // Read here because the request is a WebKit object for the main thread; the worker gets plain
    // strings. No Range header leaves range empty.
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
    }
    g_object_ref(request);
    shell->m_runtime.spawn([shell, request, wanted, range] {
        struct Answer {
            std::string error;
            int status = 200;
            std::string type;
            std::vector<std::pair<std::string, std::string>> headers;
            std::string body;
        } a;
        auto root = shell->app_data_dir();
        // A failure to find the data folder is carried on as a failed file, so that one test below
        // reports both.
        auto file = root ? resolve_asset_path(*root, wanted) : Result<std::filesystem::path>(std::unexpected(root.error()));
        std::error_code ec;
        // The error code form does not throw. The 0 for an unresolved file is not used, as that
        // case is answered first.
        const auto size = file ? std::filesystem::file_size(*file, ec) : 0;
        if (!file) {
            a.error = file.error();
        } else if (ec || size > ASSET_FILE_LIMIT) {
            a.error = "asset cannot be read";
        } else {
            a.type = content_type_for(file->string());
            a.headers.emplace_back("Access-Control-Allow-Origin", std::string(PAGE_ORIGIN));
            a.headers.emplace_back("Accept-Ranges", "bytes");
            // For a file of 1000 bytes, a part with start 200 and length 100 is read from byte 200
            // and answered with 206 and "bytes 200-299/1000"; the end is start + length - 1
            // because both ends count.
            const RangeRequest r = parse_range(range, size);
            if (r.kind == RangeRequest::Kind::Unsatisfiable) {
                a.status = 416;
                a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            } else {
                const std::uint64_t start = r.kind == RangeRequest::Kind::Partial ? r.range.start : 0;
                const std::uint64_t length = r.kind == RangeRequest::Kind::Partial ? r.range.length : size;
                std::ifstream in(*file, std::ios::binary);
                a.body.resize(length);
                in.seekg(static_cast<std::streamoff>(start));
                in.read(a.body.data(), static_cast<std::streamsize>(length));
                // read sets the fail bit when it gets fewer bytes than asked, for instance because
                // the file shrank after its size was taken. The request then fails instead of
                // sending a body padded with zeros.
                if (!in) {
                    a.error = "asset cannot be read";
                } else if (r.kind == RangeRequest::Kind::Partial) {
                    a.status = 206;
                    a.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                                std::to_string(start + length - 1) + "/" +
                                                                std::to_string(size));
                }
            }
        }
        // The answer is moved to the main thread, where WebKit may be used; an error text decides
        // between failing and finishing.
        post_main([request, a = std::move(a)]() mutable {
            if (!a.error.empty()) fail_request(request, a.error);
            else finish_request(request, a.status, a.type, std::move(a.headers), std::move(a.body));
            g_object_unref(request);
        });
    });
}

}  // namespace

Result<std::unique_ptr<Shell>> build_shell(Builder::Parts parts, AppContext context) {
    // Must come first and on the thread that will call run, because on_main and post_main tell the
    // threads apart by it.
    g_main_thread = std::this_thread::get_id();
    // Our window code speaks X11 (input shapes, the root window's button state).
    g_setenv("GDK_BACKEND", "x11", FALSE);
    g_set_prgname("quorvel-nimb");
    // The checking form returns FALSE when no display can be opened, where gtk_init would end the
    // process, so the caller gets an error to report.
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected("running the application failed: cannot open the display");
    }
    auto shell = std::make_unique<GtkShell>(std::move(parts), std::move(context));
    if (auto r = shell->init(); !r) return std::unexpected("running the application failed: " + r.error());
    return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace webshell::detail
