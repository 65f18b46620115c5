// The Linux capture helper: freezes the screen, lets the user drag out a region on a
// full-screen overlay, puts the region on the clipboard, offers to save it as PNG and
// answers like the Windows script: "cancelled", "copied" or "saved" + path on standard
// output with exit 0, or an error on standard error with exit 1.
//
// An X11 selection lives only as long as its owner, so the clipboard is held by a
// keeper: this same program started with KEEPER_FLAG, detached, which owns the
// clipboard until another program takes it and then exits.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/detail/worker_protocol.hpp"
#include "capture/linux_worker/selection.hpp"

namespace capture::linux_worker {
namespace {

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
using OwnedText = std::unique_ptr<char, GFree>;

constexpr std::string_view KEEPER_FLAG = "--keep-clipboard";

using detail::ANSWER_CANCELLED;
using detail::ANSWER_COPIED;
using detail::ANSWER_SAVED;

int answer(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Where the helper's own error goes; see keep_standard_error_for_answers.
std::FILE* g_errors = stderr;

int fail(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), g_errors);
    std::fputc('\n', g_errors);
    std::fflush(g_errors);
    return 1;
}

// The command shows the helper's standard error to the user as the failure's text, so
// the warnings that GTK and its modules print there go to /dev/null instead.
void keep_standard_error_for_answers() {
    const int own = ::dup(STDERR_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (own < 0 || null_fd < 0) return;
    if (std::FILE* errors = ::fdopen(own, "w")) {
        g_errors = errors;
        ::dup2(null_fd, STDERR_FILENO);
    }
    ::close(null_fd);
}

constexpr std::string_view NO_DISPLAY = "无法连接图形桌面，请确认当前处于可交互的桌面会话。";

// Only X11 lets a client read the whole screen, and the overlay works in the screen's
// physical pixels, so the helper opts out of GDK's window scaling.
bool open_display() {
    g_setenv("GDK_SCALE", "1", TRUE);
    gdk_set_allowed_backends("x11");
    return gtk_init_check(nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// The clipboard keeper.

constexpr int CLIPBOARD_ATTEMPTS = 6;
constexpr gulong CLIPBOARD_PAUSE_US = 80'000;
constexpr std::string_view KEEPER_READY = "ok";

void serve_image(GtkClipboard*, GtkSelectionData* selection, guint, gpointer image) {
    gtk_selection_data_set_pixbuf(selection, static_cast<GdkPixbuf*>(image));
}

void ownership_lost(GtkClipboard*, gpointer) { gtk_main_quit(); }

std::string read_all(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return bytes;
        }
    }
}

// Reads a PNG on standard input, takes the clipboard with it, says KEEPER_READY and
// serves the image until another owner takes over.
int run_keeper() {
    // Out of the capturing program's session and working directory, so neither its end
    // nor an unmounted folder takes the clipboard with it.
    ::setsid();
    if (::chdir("/") != 0) return 1;
    const std::string png = read_all(STDIN_FILENO);
    if (!open_display()) return 1;

    Owned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader ||
        !gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
        return 1;
    }
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!image) return 1;

    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_image_targets(list, 0, TRUE);
    int count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);

    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    bool owned = false;
    for (int attempt = 0; attempt < CLIPBOARD_ATTEMPTS && !owned; ++attempt) {
        owned = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), serve_image, ownership_lost,
                                            image);
        if (!owned) g_usleep(CLIPBOARD_PAUSE_US);
    }
    gtk_target_table_free(targets, count);
    if (!owned) return 1;

    if (answer(KEEPER_READY) != 0) return 1;
    // Nobody reads further; the capturing program has gone on.
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
    gtk_main();
    return 0;
}

constexpr std::string_view CLIPBOARD_FAILED = "无法写入剪贴板，请关闭正在占用剪贴板的程序后重试。";

// Starts the keeper with the region and waits until it owns the clipboard.
std::optional<std::string_view> put_on_clipboard(GdkPixbuf* region) {
    gchar* png_data = nullptr;
    gsize png_size = 0;
    if (!gdk_pixbuf_save_to_buffer(region, &png_data, &png_size, "png", nullptr, nullptr)) return CLIPBOARD_FAILED;
    const OwnedText png(png_data);

    const OwnedText self(g_file_read_link("/proc/self/exe", nullptr));
    if (!self) return CLIPBOARD_FAILED;
    const std::string flag(KEEPER_FLAG);
    Owned<GSubprocess> keeper(
        g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                       G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                         nullptr, self.get(), flag.c_str(), nullptr));
    if (!keeper) return CLIPBOARD_FAILED;

    GOutputStream* to_keeper = g_subprocess_get_stdin_pipe(keeper.get());
    const bool sent = g_output_stream_write_all(to_keeper, png.get(), png_size, nullptr, nullptr, nullptr) &&
                      g_output_stream_close(to_keeper, nullptr, nullptr);
    if (!sent) return CLIPBOARD_FAILED;

    Owned<GDataInputStream> from_keeper(g_data_input_stream_new(g_subprocess_get_stdout_pipe(keeper.get())));
    const OwnedText line(g_data_input_stream_read_line_utf8(from_keeper.get(), nullptr, nullptr, nullptr));
    if (!line || KEEPER_READY != line.get()) return CLIPBOARD_FAILED;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The overlay.

constexpr std::string_view OVERLAY_TITLE = "quorvel-nimb-capture";
constexpr std::string_view HINT_TEXT = "拖动选择截图区域 · Esc 取消";
// The Windows font first, then CJK fonts a Linux desktop is likely to have.
constexpr std::string_view HINT_FONT_FAMILIES = "Microsoft YaHei UI,WenQuanYi Micro Hei,Noto Sans CJK SC,sans-serif";
constexpr int HINT_FONT_POINTS = 11;
constexpr guint GRAB_RETRY_MS = 50;

struct Colour {
    double alpha, red, green, blue;
};
constexpr Colour SHADE{118, 22, 18, 15};
constexpr Colour BORDER{255, 239, 91, 98};
constexpr Colour HINT_FILL{205, 54, 47, 42};
constexpr Colour HINT_TEXT_COLOUR{255, 255, 255, 255};
constexpr double BORDER_WIDTH = 2;

void set_colour(cairo_t* cr, Colour c) {
    cairo_set_source_rgba(cr, c.red / 255, c.green / 255, c.blue / 255, c.alpha / 255);
}

struct Overlay {
    GdkPixbuf* screen = nullptr;
    GtkWidget* window = nullptr;
    Point start;
    Point current;
    bool dragging = false;
    bool accepted = false;
    Rect selection;
};

void close_overlay(Overlay& overlay, bool accepted) {
    overlay.accepted = accepted;
    gtk_main_quit();
}

gboolean draw_overlay(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto& overlay = *static_cast<Overlay*>(data);
    gdk_cairo_set_source_pixbuf(cr, overlay.screen, 0, 0);
    cairo_paint(cr);
    set_colour(cr, SHADE);
    cairo_paint(cr);

    const Rect& s = overlay.selection;
    if (!s.empty()) {
        cairo_save(cr);
        cairo_rectangle(cr, s.left, s.top, s.width, s.height);
        cairo_clip(cr);
        gdk_cairo_set_source_pixbuf(cr, overlay.screen, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        set_colour(cr, BORDER);
        cairo_set_line_width(cr, BORDER_WIDTH);
        cairo_rectangle(cr, s.left, s.top, s.width, s.height);
        cairo_stroke(cr);
    }

    Owned<PangoLayout> layout(gtk_widget_create_pango_layout(widget, std::string(HINT_TEXT).c_str()));
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, std::string(HINT_FONT_FAMILIES).c_str());
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_font_description_set_size(font, HINT_FONT_POINTS * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    int text_width = 0;
    int text_height = 0;
    pango_layout_get_pixel_size(layout.get(), &text_width, &text_height);
    const Rect box = hint_box(gtk_widget_get_allocated_width(widget), text_width, text_height);
    set_colour(cr, HINT_FILL);
    cairo_rectangle(cr, box.left, box.top, box.width, box.height);
    cairo_fill(cr);
    const Point origin = hint_text_origin(box);
    set_colour(cr, HINT_TEXT_COLOUR);
    cairo_move_to(cr, origin.x, origin.y);
    pango_cairo_show_layout(cr, layout.get());
    return TRUE;
}

Point pointer(double x, double y) { return {static_cast<int>(x), static_cast<int>(y)}; }

gboolean button_pressed(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& overlay = *static_cast<Overlay*>(data);
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return TRUE;
    overlay.start = overlay.current = pointer(event->x, event->y);
    overlay.dragging = true;
    overlay.selection = {};
    gtk_widget_queue_draw(overlay.window);
    return TRUE;
}

gboolean pointer_moved(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto& overlay = *static_cast<Overlay*>(data);
    if (!overlay.dragging) return TRUE;
    overlay.current = pointer(event->x, event->y);
    overlay.selection = normalised(overlay.start, overlay.current);
    gtk_widget_queue_draw(overlay.window);
    return TRUE;
}

gboolean button_released(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& overlay = *static_cast<Overlay*>(data);
    if (!overlay.dragging || event->button != GDK_BUTTON_PRIMARY) return TRUE;
    overlay.dragging = false;
    overlay.current = pointer(event->x, event->y);
    overlay.selection = normalised(overlay.start, overlay.current);
    if (is_acceptable(overlay.selection)) {
        close_overlay(overlay, true);
    } else {
        gtk_widget_queue_draw(overlay.window);
    }
    return TRUE;
}

gboolean key_pressed(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (event->keyval == GDK_KEY_Escape) close_overlay(*static_cast<Overlay*>(data), false);
    return TRUE;
}

gboolean closed_otherwise(GtkWidget*, GdkEvent*, gpointer data) {
    close_overlay(*static_cast<Overlay*>(data), false);
    return TRUE;
}

// The overlay is an override-redirect window over the whole screen, so no window
// manager moves or decorates it; it takes pointer and keyboard with a grab. Another
// program's grab (an open menu) may still be ending, so it keeps trying while it is
// open: without the keyboard, Esc could not cancel.
gboolean grab_input(gpointer data) {
    auto& overlay = *static_cast<Overlay*>(data);
    GdkWindow* window = gtk_widget_get_window(overlay.window);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    const GdkGrabStatus status = gdk_seat_grab(seat, window, GDK_SEAT_CAPABILITY_ALL, FALSE,
                                               gdk_window_get_cursor(window), nullptr, nullptr, nullptr);
    return status == GDK_GRAB_SUCCESS ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

gboolean overlay_mapped(GtkWidget*, GdkEvent*, gpointer data) {
    if (grab_input(data) == G_SOURCE_CONTINUE) g_timeout_add(GRAB_RETRY_MS, grab_input, data);
    return FALSE;
}

// Shows the overlay over the captured screen until the user accepts a selection or
// gives up; the accepted selection, or none.
std::optional<Rect> select_region(GdkPixbuf* screen) {
    Overlay overlay;
    overlay.screen = screen;
    overlay.window = gtk_window_new(GTK_WINDOW_POPUP);
    GtkWindow* window = GTK_WINDOW(overlay.window);
    gtk_window_set_title(window, std::string(OVERLAY_TITLE).c_str());
    gtk_window_move(window, 0, 0);
    gtk_window_resize(window, gdk_pixbuf_get_width(screen), gdk_pixbuf_get_height(screen));
    gtk_widget_set_app_paintable(overlay.window, TRUE);
    gtk_widget_add_events(overlay.window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                              GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK);
    g_signal_connect(overlay.window, "draw", G_CALLBACK(draw_overlay), &overlay);
    g_signal_connect(overlay.window, "button-press-event", G_CALLBACK(button_pressed), &overlay);
    g_signal_connect(overlay.window, "motion-notify-event", G_CALLBACK(pointer_moved), &overlay);
    g_signal_connect(overlay.window, "button-release-event", G_CALLBACK(button_released), &overlay);
    g_signal_connect(overlay.window, "key-press-event", G_CALLBACK(key_pressed), &overlay);
    g_signal_connect(overlay.window, "delete-event", G_CALLBACK(closed_otherwise), &overlay);
    g_signal_connect(overlay.window, "map-event", G_CALLBACK(overlay_mapped), &overlay);

    gtk_widget_realize(overlay.window);
    Owned<GdkCursor> cross(gdk_cursor_new_from_name(gtk_widget_get_display(overlay.window), "crosshair"));
    gdk_window_set_cursor(gtk_widget_get_window(overlay.window), cross.get());
    gtk_widget_show(overlay.window);
    gtk_main();

    g_source_remove_by_user_data(&overlay);
    gtk_widget_destroy(overlay.window);
    // Let the overlay leave the screen before the save dialog comes up.
    while (gtk_events_pending()) gtk_main_iteration();
    if (!overlay.accepted) return std::nullopt;
    return overlay.selection;
}

// ---------------------------------------------------------------------------
// The save dialog.

constexpr std::string_view SAVE_TITLE = "保存截图";
constexpr std::string_view SAVE_FILTER_NAME = "PNG 图片 (*.png)";
constexpr std::string_view SAVE_FILTER_PATTERN = "*.png";
constexpr std::string_view SAVE_BUTTON = "保存";
constexpr std::string_view CANCEL_BUTTON = "取消";

// Where the dialog opens: the user's pictures folder, else the home folder.
std::string initial_folder() {
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (pictures && g_file_test(pictures, G_FILE_TEST_IS_DIR)) return pictures;
    return g_get_home_dir();
}

// The path the user chose, or none when they cancelled.
std::optional<std::string> choose_save_path(const std::string& suggested_name) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        std::string(SAVE_TITLE).c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, std::string(CANCEL_BUTTON).c_str(),
        GTK_RESPONSE_CANCEL, std::string(SAVE_BUTTON).c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, std::string(SAVE_FILTER_NAME).c_str());
    gtk_file_filter_add_pattern(filter, std::string(SAVE_FILTER_PATTERN).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    gtk_file_chooser_set_current_folder(chooser, initial_folder().c_str());
    gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());

    std::optional<std::string> chosen;
    while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        const OwnedText name(gtk_file_chooser_get_filename(chooser));
        if (!name) break;
        const std::string path = with_default_extension(name.get());
        // The dialog asked about replacing the name as typed; a name that gained the
        // extension goes back to it so it can ask about that one.
        if (path != name.get() && g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
            gtk_file_chooser_set_filename(chooser, path.c_str());
            continue;
        }
        chosen = path;
        break;
    }
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return chosen;
}

// ---------------------------------------------------------------------------

constexpr std::string_view USAGE = "用法：quorvel-nimb-capture 建议的文件名";
constexpr std::string_view SCREEN_NOT_CAPTURED = "无法截取屏幕图像。";

int run_capture(const std::string& suggested_name) {
    if (!open_display()) return fail(NO_DISPLAY);

    GdkWindow* root = gdk_get_default_root_window();
    Owned<GdkPixbuf> screen(
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)));
    if (!screen) return fail(SCREEN_NOT_CAPTURED);

    const auto selected = select_region(screen.get());
    if (!selected) return answer(ANSWER_CANCELLED);
    // Pointer positions under a grab may lie outside the overlay; cut only what was captured.
    const GdkRectangle wanted{selected->left, selected->top, selected->width, selected->height};
    const GdkRectangle whole{0, 0, gdk_pixbuf_get_width(screen.get()), gdk_pixbuf_get_height(screen.get())};
    GdkRectangle cut{};
    if (!gdk_rectangle_intersect(&wanted, &whole, &cut)) return answer(ANSWER_CANCELLED);
    const Rect selection{cut.x, cut.y, cut.width, cut.height};

    Owned<GdkPixbuf> region(gdk_pixbuf_new(GDK_COLORSPACE_RGB, gdk_pixbuf_get_has_alpha(screen.get()), 8,
                                           selection.width, selection.height));
    if (!region) return fail(SCREEN_NOT_CAPTURED);
    gdk_pixbuf_copy_area(screen.get(), selection.left, selection.top, selection.width, selection.height, region.get(),
                         0, 0);
    screen.reset();

    if (const auto error = put_on_clipboard(region.get())) return fail(*error);

    const auto path = choose_save_path(suggested_name);
    // The region is on the clipboard already; a failed save is no failure.
    if (!path || !gdk_pixbuf_save(region.get(), path->c_str(), "png", nullptr, nullptr)) return answer(ANSWER_COPIED);
    return answer(std::string(ANSWER_SAVED) + "\n" + *path);
}

}  // namespace
}  // namespace capture::linux_worker

// In sanitizer builds: GTK and its modules keep one-time allocations until exit, and a
// leak report would turn every answer of the helper into exit code 1.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
    using namespace capture::linux_worker;
    // A keeper that dies early must not take this process with it.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc == 2 && KEEPER_FLAG == argv[1]) return run_keeper();
    if (argc != 2) return fail(USAGE);
    keep_standard_error_for_answers();
    return run_capture(argv[1]);
}
