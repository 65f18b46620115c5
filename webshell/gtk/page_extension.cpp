// The UI-process side of the web-process extension.
#include "webshell/gtk/page_extension.hpp"

#include "webshell/gtk/schemes.hpp"
#include "webshell/gtk/web_extension/protocol.hpp"

// Last: Xlib's macros must not meet the headers above.
#include <gdk/gdkx.h>

namespace webshell::detail {
namespace {

namespace protocol = page_extension;

// Relative to the program's folder: installed (bin/ → lib/<package>/) and in the build tree.
constexpr std::string_view FOLDERS[] = {NIMB_PAGE_EXTENSION_INSTALLED, NIMB_PAGE_EXTENSION_BUILT};
constexpr std::string_view FILE_NAME = NIMB_PAGE_EXTENSION_FILE;

// Sends the page's extension the window's X11 id and scale factor. Before the toplevel is realized
// there is no GdkWindow, and on another display backend no X11 id, so nothing is sent then.
void send_window(WebKitWebView* view) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GdkWindow* gdk = gtk_widget_is_toplevel(toplevel) ? gtk_widget_get_window(toplevel) : nullptr;
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    // The arguments are variadic: the casts must match the types the format string names, since
    // nothing converts them.
    GVariant* facts = g_variant_new(protocol::WINDOW_FORMAT.data(), static_cast<guint64>(GDK_WINDOW_XID(gdk)),
                                    static_cast<double>(gtk_widget_get_scale_factor(toplevel)));
    webkit_web_view_send_message_to_page(view, webkit_user_message_new(protocol::WINDOW_MESSAGE.data(), facts), nullptr,
                                         nullptr, nullptr);
}

}  // namespace

// The first folder that holds the file wins, so an installed extension goes before one in the
// build tree. With a program at /opt/x/bin/app and a folder "../lib/x", the result is
// /opt/x/lib/x.
std::optional<std::filesystem::path> find_page_extension(const std::filesystem::path& program) {
    if (program.empty()) return std::nullopt;
    for (const std::string_view folder : FOLDERS) {
        const auto dir = program.parent_path() / folder;
        std::error_code ec;
        // With the error code an unreadable folder counts as no match instead of throwing.
        if (std::filesystem::is_regular_file(dir / FILE_NAME, ec)) return dir.lexically_normal();
    }
    return std::nullopt;
}

// Call this before the context starts a web process, as the folder and the data are read when one
// starts.
void load_page_extension(WebKitWebContext* web_context, const std::filesystem::path& folder,
                         const std::string& invoke_key) {
    webkit_web_context_set_web_extensions_directory(web_context, folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        web_context, g_variant_new(protocol::INIT_FORMAT.data(), invoke_key.c_str(), std::string(PAGE.scheme).c_str(),
                                   std::string(PAGE.host).c_str()));
}

void tell_page_extension_about(GtkWidget* toplevel, WebKitWebView* view) {
    // Swapped, so the view arrives as the first argument of send_window. The connection takes no
    // reference: the view must live as long as the toplevel can emit these signals.
    g_signal_connect_swapped(toplevel, "realize", G_CALLBACK(send_window), view);
    g_signal_connect_swapped(toplevel, "notify::scale-factor", G_CALLBACK(send_window), view);
    // A page in a new web process gets its own extension.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_COMMITTED) send_window(view);
                     }),
                     nullptr);
}

}  // namespace webshell::detail
