// The pet window: a GTK window holding one web view. Its operations may be asked on
// any thread: reads made off the main thread wait for the main thread's answer,
// changes are posted and return at once. A posted change holds the window itself
// (shared_from_this), so it never runs on a window that was dropped.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "webshell/config.hpp"
#include "webshell/detail/page_watch.hpp"
#include "webshell/detail/shell_base.hpp"
#include "webshell/window.hpp"

namespace webshell::detail {

class PetWindow;

// What a window needs from the application that made it. Main thread only.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    [[nodiscard]] virtual WebKitWebContext* web_context() const = 0;
    [[nodiscard]] virtual const std::string& invoke_key() const = 0;
    virtual void apply_icon(::GtkWindow* window) const = 0;
    virtual void on_page_message(PetWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) = 0;
    virtual void window_destroyed(PetWindow& window) = 0;
};

class PetWindow final : public BackendWindow, public std::enable_shared_from_this<PetWindow> {
public:
    // The host outlives every window; the window outlives its widget (the host keeps
    // it to the end), which is why the widget's signals may carry `this`.
    PetWindow(WindowHost& host, WindowConfig config)
        : m_host(host),
          m_config(std::move(config)),
          m_page([] { return std::chrono::steady_clock::now(); }, hung_page_span()) {}

    // Main thread only.
    [[nodiscard]] Result<void> create() override;
    [[nodiscard]] bool alive() const override { return m_widget != nullptr; }
    [[nodiscard]] WebKitWebView* view() const { return m_view; }
    // Hides and destroys the widget, if it still exists.
    void destroy_widget() override;
    // The document the view shows: a number that changes whenever it leaves one for
    // another (a reload, the page loaded again after its process was lost). Main thread
    // only.
    [[nodiscard]] std::uint64_t document() const { return m_document; }
    // Loads the page again, not as a lost one, unless the view still shows `document`.
    // Any thread.
    Result<void> reload_if_left(std::uint64_t document);

    std::string label() const override { return m_config.label; }
    Result<std::optional<Monitor>> current_monitor() override;
    Result<double> scale_factor() override;
    Result<PhysicalPosition> outer_position() override;
    Result<PhysicalSize> outer_size() override;
    Result<void> set_size(double logical_width, double logical_height) override;
    Result<void> set_position(PhysicalPosition position) override;
    Result<void> set_ignore_cursor_events(bool ignore) override;
    Result<void> hide() override;
    Result<void> show() override;
    Result<void> set_focus() override;
    Result<void> start_dragging() override;
    Result<void> close() override;

private:
    ::GtkWindow* widget() const { return GTK_WINDOW(m_widget); }
    void apply_size();
    void apply_input_shape();
    [[nodiscard]] std::string page_url() const;
    void load_page();
    // The web process ended: the page again, as a new document, unless it was lost too
    // often of late, which ends the program.
    void on_page_lost();
    void on_responsiveness();
    // While the web process does not answer, a timer looks again when it would be hung
    // for good, and ends it then.
    void watch_hang();
    void stop_watching_hang();
    static gboolean on_hang_check(gpointer self);
    void remember_press(const GdkEventButton* event);
    // The monitor it is on, and that monitor's work area, read from X once and kept while
    // the window stays on that monitor and the monitors and the work area do not change.
    [[nodiscard]] GdkMonitor* monitor_at_window();
    [[nodiscard]] static Monitor read_monitor(GdkMonitor* monitor);
    // Where the window is, in logical pixels: its frame's outer top-left corner. The walk
    // and the page's polls ask for it far more often than it changes, so it comes from
    // what X last reported (main thread only).
    [[nodiscard]] GdkPoint outer_origin();
    [[nodiscard]] GdkPoint client_origin();
    [[nodiscard]] GdkPoint frame_offset();
    // Raw X events of the window, seen before GDK turns them into its own.
    static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer self);

    template <class F>
    Result<void> change(F fn) {
        return change_window(*this, std::move(fn));
    }

    WindowHost& m_host;
    WindowConfig m_config;
    GtkWidget* m_widget = nullptr;
    WebKitWebView* m_view = nullptr;
    int m_width = 0;
    int m_height = 0;
    // The click-through the page asked for, and how often its page was lost of late.
    PageWatch m_page;
    guint m_hang_timer = 0;
    // Counts the documents the view has committed.
    std::uint64_t m_document = 0;
    gint m_press_button = 0;
    double m_press_x = 0, m_press_y = 0;
    guint32 m_press_time = 0;
    // The window's own origin is GDK's, kept from the window's configure events, once the
    // last of them came after our last move (by the request serials X puts on events);
    // until then it is read from X once, which answers after it has done our move.
    unsigned long m_move_serial = 0;
    std::optional<unsigned long> m_configured_serial, m_read_serial;
    GdkPoint m_read_origin{};
    // From the window's origin to its frame's: read from X, and again after a reparent, a
    // map or a change of the frame extents the window manager declares.
    std::optional<GdkPoint> m_frame_offset;
    std::optional<Monitor> m_monitor;
    GdkMonitor* m_monitor_of = nullptr;  // compared only, never followed: GDK may have dropped it
    unsigned m_monitor_generation = 0;
};

// The settings of each web view, kept in one place (web_settings.cpp).
void configure_web_view(WebKitWebView* view, const WindowConfig& config);
// The one web context of the application, with its memory and cache settings, and its
// web process in WebKit's sandbox unless there is a reason it cannot start.
WebKitWebContext* new_web_context(const std::optional<std::string>& why_no_sandbox);

// What the page may load and where it may go (page_policy.cpp). Main thread only.
// Navigation stays on the page origin, in the window's own document only: no frames, no
// new windows.
void keep_on_page(WebKitWebView* view);
// Every download is cancelled before it writes anything.
void refuse_downloads(WebKitWebContext* context);
// A release build takes no remote-inspector address from the environment; call it before
// the web context is made.
void refuse_remote_inspector();

}  // namespace webshell::detail
