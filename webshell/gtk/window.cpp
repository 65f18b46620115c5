// The pet window on GTK 3 with its web view.
#include "webshell/gtk/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "webshell/detail/backend.hpp"
#include "webshell/detail/main_thread.hpp"
#include "webshell/gtk/automation.hpp"
#include "webshell/gtk/bridge.hpp"
#include "webshell/gtk/page_extension.hpp"
#include "webshell/gtk/schemes.hpp"

// Last: Xlib's macros must not meet the headers above.
#include <gdk/gdkx.h>

namespace webshell::detail {
namespace {

// Where a window manager says how far its frame reaches around a client window.
constexpr const char* FRAME_EXTENTS = "_NET_FRAME_EXTENTS";

// Counts changes of the monitors and of the work area; a window's kept monitor is good
// while the count is the one it was read at. Main thread only.
unsigned g_monitor_generation = 1;

void monitors_changed() { ++g_monitor_generation; }

// The root window's properties that GDK reads the work area from: the desktop's own and
// a monitor's (GTK's per-desktop property), and whether a window manager says it keeps
// them at all. GDK reports monitor changes but not these.
constexpr std::string_view WORK_AREA_PROPERTIES[] = {"_NET_WORKAREA", "_NET_CURRENT_DESKTOP",
                                                     "_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED"};
constexpr std::string_view MONITOR_WORK_AREA_PREFIX = "_GTK_WORKAREA_D";

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer) {
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type != PropertyNotify) return GDK_FILTER_CONTINUE;
    GdkDisplay* display = gdk_x11_lookup_xdisplay(event->xproperty.display);
    if (!display) return GDK_FILTER_CONTINUE;
    const std::string_view name = gdk_x11_get_xatom_name_for_display(display, event->xproperty.atom);
    if (name.starts_with(MONITOR_WORK_AREA_PREFIX) ||
        std::ranges::find(WORK_AREA_PROPERTIES, name) != std::end(WORK_AREA_PROPERTIES))
        monitors_changed();
    return GDK_FILTER_CONTINUE;
}

void watch_monitors(GtkWidget* widget) {
    static bool watching = false;
    if (watching) return;
    watching = true;
    GdkScreen* screen = gtk_widget_get_screen(widget);
    for (const char* signal : {"monitors-changed", "size-changed"}) {
        g_signal_connect(screen, signal, G_CALLBACK(+[](GdkScreen*, gpointer) { monitors_changed(); }), nullptr);
    }
    GdkDisplay* display = gdk_screen_get_display(screen);
    for (const char* signal : {"monitor-added", "monitor-removed"}) {
        g_signal_connect(display, signal, G_CALLBACK(+[](GdkDisplay*, GdkMonitor*, gpointer) { monitors_changed(); }),
                         nullptr);
    }
    GdkWindow* root = gdk_screen_get_root_window(screen);
    if (GDK_IS_X11_WINDOW(root)) {
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        const ::Window xroot = GDK_WINDOW_XID(root);
        XWindowAttributes attributes{};
        // Added to what GDK already listens to on the root window, not in place of it.
        if (XGetWindowAttributes(x, xroot, &attributes))
            XSelectInput(x, xroot, attributes.your_event_mask | PropertyChangeMask);
        gdk_window_add_filter(root, on_root_event, nullptr);
    }
}

// X11 draws a window's transparent parts only through a compositing manager; without
// one they show black over the desktop. Said on standard error at start and at every
// change, since nothing on the screen says why.
void report_compositing(GdkScreen* screen) {
    const char* display = gdk_display_get_name(gdk_screen_get_display(screen));
    if (gdk_screen_is_composited(screen)) {
        std::fprintf(stderr, "a compositing manager runs on display %s again: the pet window is transparent\n",
                     display);
    } else {
        std::fprintf(stderr,
                     "no compositing manager runs on display %s: the pet window's transparent parts show black\n",
                     display);
    }
}

void watch_compositing(GtkWidget* widget) {
    static bool watching = false;
    if (watching) return;
    watching = true;
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (!gdk_screen_is_composited(screen)) report_compositing(screen);
    g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen* s, gpointer) { report_compositing(s); }),
                     nullptr);
}

}  // namespace

// Reads hold the window too: the caller waits, but the window must not depend on it.
Result<std::optional<Monitor>> PetWindow::current_monitor() {
    return run_on_main([self = shared_from_this()]() -> Result<std::optional<Monitor>> {
        if (!self->alive()) return std::unexpected(closed_text(self->m_config.label));
        GdkMonitor* monitor = self->monitor_at_window();
        if (!monitor) return std::nullopt;
        if (!self->m_monitor || monitor != self->m_monitor_of || self->m_monitor_generation != g_monitor_generation) {
            self->m_monitor_generation = g_monitor_generation;
            self->m_monitor_of = monitor;
            self->m_monitor = read_monitor(monitor);
        }
        return self->m_monitor;
    });
}

// GDK's own rule (the monitor the window overlaps most, else the one nearest to its
// centre) over the place kept here: GDK's search would ask X for the place again.
GdkMonitor* PetWindow::monitor_at_window() {
    GdkWindow* gdk = gtk_widget_get_window(m_widget);
    GdkDisplay* display = gtk_widget_get_display(m_widget);
    if (!gdk) return nullptr;
    if (!gtk_widget_get_mapped(m_widget)) return gdk_display_get_monitor_at_window(display, gdk);
    const GdkPoint origin = client_origin();
    const GdkRectangle window{origin.x, origin.y, gdk_window_get_width(gdk), gdk_window_get_height(gdk)};
    GdkMonitor* best = nullptr;
    int most = 0;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry, overlap;
        gdk_monitor_get_geometry(monitor, &geometry);
        if (gdk_rectangle_intersect(&window, &geometry, &overlap) && overlap.width * overlap.height > most) {
            most = overlap.width * overlap.height;
            best = monitor;
        }
    }
    if (best) return best;
    return gdk_display_get_monitor_at_point(display, window.x + window.width / 2, window.y + window.height / 2);
}

Monitor PetWindow::read_monitor(GdkMonitor* monitor) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    const int f = gdk_monitor_get_scale_factor(monitor);
    return Monitor{{area.x * f, area.y * f, static_cast<std::uint32_t>(area.width * f),
                    static_cast<std::uint32_t>(area.height * f)},
                   static_cast<double>(f)};
}

GdkFilterReturn PetWindow::on_x_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto& self = *static_cast<PetWindow*>(data);
    const auto* event = static_cast<const XEvent*>(native);
    switch (event->type) {
        case ConfigureNotify:
            // The window's own, as GDK takes its place from them; not those of windows below it.
            if (event->xconfigure.event == event->xconfigure.window) self.m_configured_serial = event->xany.serial;
            break;
        case MapNotify:
            // Shown again, perhaps after moves made while hidden: X tells the place anew.
            self.m_move_serial = std::max(self.m_move_serial, event->xany.serial);
            self.m_frame_offset.reset();
            break;
        case ReparentNotify: self.m_frame_offset.reset(); break;
        case PropertyNotify:
            if (GdkDisplay* display = gdk_x11_lookup_xdisplay(event->xany.display);
                display && event->xproperty.atom == gdk_x11_get_xatom_by_name_for_display(display, FRAME_EXTENTS)) {
                self.m_frame_offset.reset();
            }
            break;
        default: break;
    }
    return GDK_FILTER_CONTINUE;
}

GdkPoint PetWindow::client_origin() {
    GdkWindow* gdk = gtk_widget_get_window(m_widget);
    const bool configured = m_configured_serial && *m_configured_serial >= m_move_serial;
    if (configured && (!m_read_serial || *m_configured_serial >= *m_read_serial)) {
        GdkPoint at{};
        gdk_window_get_position(gdk, &at.x, &at.y);
        return at;
    }
    if (!m_read_serial || *m_read_serial < m_move_serial) {
        gdk_window_get_origin(gdk, &m_read_origin.x, &m_read_origin.y);
        m_read_serial = XNextRequest(GDK_WINDOW_XDISPLAY(gdk)) - 1;
    }
    return m_read_origin;
}

// Moves leave the frame where it is around the window, so the offset outlives them.
GdkPoint PetWindow::frame_offset() {
    if (!m_frame_offset) {
        GdkWindow* gdk = gtk_widget_get_window(m_widget);
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        GdkPoint origin{};
        gdk_window_get_origin(gdk, &origin.x, &origin.y);
        m_frame_offset = GdkPoint{origin.x - frame.x, origin.y - frame.y};
    }
    return *m_frame_offset;
}

GdkPoint PetWindow::outer_origin() {
    // A window that is not on the screen has no configure events to go by.
    if (!gtk_widget_get_mapped(m_widget) || !gtk_widget_get_window(m_widget)) {
        GdkPoint at{};
        gtk_window_get_position(widget(), &at.x, &at.y);
        return at;
    }
    const GdkPoint origin = client_origin(), offset = frame_offset();
    return {origin.x - offset.x, origin.y - offset.y};
}

Result<double> PetWindow::scale_factor() {
    return run_on_main([self = shared_from_this()]() -> Result<double> {
        if (!self->alive()) return std::unexpected(closed_text(self->m_config.label));
        return static_cast<double>(gtk_widget_get_scale_factor(self->m_widget));
    });
}

Result<PhysicalPosition> PetWindow::outer_position() {
    return run_on_main([self = shared_from_this()]() -> Result<PhysicalPosition> {
        if (!self->alive()) return std::unexpected(closed_text(self->m_config.label));
        const GdkPoint at = self->outer_origin();
        const int f = gtk_widget_get_scale_factor(self->m_widget);
        return PhysicalPosition{at.x * f, at.y * f};
    });
}

Result<PhysicalSize> PetWindow::outer_size() {
    return run_on_main([self = shared_from_this()]() -> Result<PhysicalSize> {
        if (!self->alive()) return std::unexpected(closed_text(self->m_config.label));
        const int f = gtk_widget_get_scale_factor(self->m_widget);
        return PhysicalSize{static_cast<std::uint32_t>(self->m_width * f),
                            static_cast<std::uint32_t>(self->m_height * f)};
    });
}

Result<void> PetWindow::set_size(double w, double h) {
    return change([w, h](PetWindow& self) {
        self.m_width = std::max(static_cast<int>(std::lround(std::max(w, self.m_config.min_width))), 1);
        self.m_height = std::max(static_cast<int>(std::lround(std::max(h, self.m_config.min_height))), 1);
        self.apply_size();
    });
}

// A window the user may not resize keeps its minimum and maximum at the size we set;
// GTK's own non-resizable mode would not let it shrink again.
void PetWindow::apply_size() {
    if (!m_config.resizable) {
        GdkGeometry hints{};
        hints.min_width = hints.max_width = m_width;
        hints.min_height = hints.max_height = m_height;
        gtk_window_set_geometry_hints(widget(), nullptr, &hints,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_resize(widget(), m_width, m_height);
}

Result<void> PetWindow::set_position(PhysicalPosition p) {
    return change([p](PetWindow& self) {
        const int f = gtk_widget_get_scale_factor(self.m_widget);
        gtk_window_move(self.widget(), static_cast<gint>(std::floor(static_cast<double>(p.x) / f)),
                        static_cast<gint>(std::floor(static_cast<double>(p.y) / f)));
        // The place is known again from the first configure event after this request: the
        // window manager may put the window elsewhere.
        if (GdkWindow* gdk = gtk_widget_get_window(self.m_widget))
            self.m_move_serial = XNextRequest(GDK_WINDOW_XDISPLAY(gdk)) - 1;
    });
}

Result<void> PetWindow::set_ignore_cursor_events(bool ignore) {
    return change([ignore](PetWindow& self) {
        self.m_page.page_asks(ignore);
        self.apply_input_shape();
    });
}

Result<void> PetWindow::hide() {
    return change([](PetWindow& self) { gtk_widget_hide(self.m_widget); });
}

Result<void> PetWindow::show() {
    return change([](PetWindow& self) {
        gtk_widget_show_all(self.m_widget);
        // A move made while it was hidden is done on the way to the screen.
        if (GdkWindow* gdk = gtk_widget_get_window(self.m_widget))
            self.m_move_serial = XNextRequest(GDK_WINDOW_XDISPLAY(gdk)) - 1;
        self.apply_input_shape();
    });
}

Result<void> PetWindow::set_focus() {
    return change([](PetWindow& self) { gtk_window_present_with_time(self.widget(), GDK_CURRENT_TIME); });
}

Result<void> PetWindow::start_dragging() {
    return change([](PetWindow& self) {
        if (self.m_press_button == 0) return;
        gtk_window_begin_move_drag(self.widget(), self.m_press_button, static_cast<gint>(self.m_press_x),
                                   static_cast<gint>(self.m_press_y), self.m_press_time);
    });
}

Result<void> PetWindow::close() {
    return change([](PetWindow& self) { gtk_widget_destroy(self.m_widget); });
}

void PetWindow::destroy_widget() {
    if (!alive()) return;
    gtk_widget_hide(m_widget);
    gtk_widget_destroy(m_widget);
}

void PetWindow::apply_input_shape() {
    GdkWindow* gdk = m_widget ? gtk_widget_get_window(m_widget) : nullptr;
    if (!gdk) return;
    if (m_page.ignores_cursor()) {
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
    // Sent now, so a click right after the command's answer already sees the change.
    gdk_display_flush(gdk_window_get_display(gdk));
}

std::string PetWindow::page_url() const { return std::string(PAGE_ORIGIN) + "/" + m_config.url; }

void PetWindow::load_page() { webkit_web_view_load_uri(m_view, page_url().c_str()); }

// WebKit starts no new web process by itself: without a load the window keeps its
// last picture, deaf to the pointer, while the program runs on.
void PetWindow::on_page_lost() {
    if (!alive()) return;
    stop_watching_hang();
    if (auto reload = m_page.page_lost(); !reload) fail_loop(reload.error());
    apply_input_shape();
    load_page();
}

// The answer of a call reaches only the document that made it; one loaded since read
// what the call changed too early.
Result<void> PetWindow::reload_if_left(std::uint64_t document) {
    return change([document](PetWindow& self) {
        const bool left = self.m_document != document;
        if (automation_build()) report_policy("reload-if-left", left, self.page_url());
        if (!left) return;
        // The new document takes the mouse as a first one does, until it asks otherwise.
        self.stop_watching_hang();
        self.m_page.page_replaced();
        self.apply_input_shape();
        self.load_page();
    });
}

// WebKit reports a web process that leaves a key press unanswered for a few seconds (a
// click or a move is not enough): a hung page does not keep catching clicks meanwhile.
// Once it answers, the window takes the page's own wish again, which its poll sends only
// when it changes.
void PetWindow::on_responsiveness() {
    if (!alive()) return;
    if (webkit_web_view_get_is_web_process_responsive(m_view)) {
        stop_watching_hang();
        if (!m_page.page_answers()) return;
    } else {
        m_page.page_unresponsive();
        watch_hang();
    }
    apply_input_shape();
}

void PetWindow::watch_hang() {
    if (m_hang_timer != 0) return;
    const auto wait = m_page.until_hung_for_good();
    m_hang_timer = g_timeout_add(static_cast<guint>(wait.count()), on_hang_check, this);
}

void PetWindow::stop_watching_hang() {
    if (m_hang_timer != 0) g_source_remove(m_hang_timer);
    m_hang_timer = 0;
}

// The loss that follows the end comes as any other (on_page_lost), counted with them.
gboolean PetWindow::on_hang_check(gpointer data) {
    auto& self = *static_cast<PetWindow*>(data);
    self.m_hang_timer = 0;
    if (!self.alive()) return G_SOURCE_REMOVE;
    if (self.m_page.hung_for_good()) {
        webkit_web_view_terminate_web_process(self.m_view);
    } else if (!webkit_web_view_get_is_web_process_responsive(self.m_view)) {
        self.watch_hang();
    }
    return G_SOURCE_REMOVE;
}

void PetWindow::remember_press(const GdkEventButton* event) {
    m_press_button = static_cast<gint>(event->button);
    m_press_x = event->x_root;
    m_press_y = event->y_root;
    m_press_time = event->time;
}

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
        watch_compositing(widget);
        GdkScreen* screen = gtk_widget_get_screen(widget);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, visual);
        gtk_widget_set_app_paintable(widget, TRUE);
        g_signal_connect(widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                             cairo_set_source_rgba(cr, 0, 0, 0, 0);
                             cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                             cairo_paint(cr);
                             return FALSE;
                         }),
                         nullptr);
    }
    m_host.apply_icon(window);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // In the relay's world alone: no script of the page can post to it (bridge.cpp).
    webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER.data(),
                                                                           RELAY_WORLD.data());
    const std::string signal = "script-message-with-reply-received::" + std::string(MESSAGE_HANDLER);
    g_signal_connect(content, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                         auto* w = static_cast<PetWindow*>(self);
                         w->m_host.on_page_message(*w, value, reply);
                         return TRUE;
                     }),
                     this);
    const std::string allow = std::string(PAGE_ORIGIN) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    const std::string bridge = bridge_script(m_host.invoke_key());
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string relay = relay_script(m_host.invoke_key());
    script = webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, RELAY_WORLD.data(),
                                              allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_host.web_context(),
                                          "user-content-manager", content, "is-controlled-by-automation",
                                          automation_build() ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    configure_web_view(m_view, m_config);
    g_signal_connect(m_view, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                         static_cast<PetWindow*>(self)->remember_press(event);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(m_view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                         static_cast<PetWindow*>(self)->on_page_lost();
                     }),
                     this);
    // The view leaves its document once a new one is committed, whatever started the load.
    g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<PetWindow*>(self)->m_document;
                     }),
                     this);
    g_signal_connect(m_view, "notify::is-web-process-responsive", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         static_cast<PetWindow*>(self)->on_responsiveness();
                     }),
                     this);

    m_width = static_cast<int>(std::lround(m_config.width));
    m_height = static_cast<int>(std::lround(m_config.height));
    gtk_widget_set_size_request(GTK_WIDGET(m_view), static_cast<gint>(m_config.min_width),
                                static_cast<gint>(m_config.min_height));
    gtk_window_set_default_size(window, m_width, m_height);
    apply_size();
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(m_view));
    tell_page_extension_about(widget, m_view);
    g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* w = static_cast<PetWindow*>(self);
                         w->stop_watching_hang();
                         w->m_widget = nullptr;
                         w->m_view = nullptr;
                         w->m_host.window_destroyed(*w);
                     }),
                     this);
    watch_monitors(widget);
    g_signal_connect(widget, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                         static_cast<PetWindow*>(self)->apply_input_shape();
                         gdk_window_add_filter(gtk_widget_get_window(widget), on_x_event, self);
                     }),
                     this);

    load_page();
    gtk_widget_show_all(widget);
    return {};
}

}  // namespace webshell::detail
