// Every WebKit setting of the backend's web views, in one place.
#include "webshell/gtk/window.hpp"

namespace webshell::detail {

bool automation_build() {
#ifdef NIMB_AUTOMATION
    return true;
#else
    return false;
#endif
}

void configure_web_context(WebKitWebContext* context) {
    // One page of our own, loaded once: no cache of pages or resources beyond the page in use.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void configure_web_view(WebKitWebView* view, const WindowConfig& config) {
    if (config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // What the page never uses costs memory and start-up time in the web process.
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Test builds show the page's console on standard output.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, automation_build());
    // The pet window has no context menu of the web view's own.
    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                                           gpointer) -> gboolean { return TRUE; }),
                     nullptr);
}

}  // namespace webshell::detail
