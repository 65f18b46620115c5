// Every WebKit setting of the backend's web views, in one place.
#include <cstdio>

#include "webshell/gtk/window.hpp"

namespace webshell::detail {
namespace {

constexpr guint WEB_PROCESS_MEMORY_MIB = 512;
constexpr double CONSERVATIVE_SHARE = 0.2;
constexpr double STRICT_SHARE = 0.3;
// Each check walks the web process's whole memory map (/proc/self/smaps, about 20 ms
// of CPU): at WebKit's 30 s that was a tenth of the pet's cost at rest.
constexpr double MEMORY_CHECK_SECONDS = 120;

}  // namespace

WebKitWebContext* new_web_context(const std::optional<std::string>& why_no_sandbox) {
    refuse_remote_inspector();
    // The web process gives back its caches early: the pet page needs far less than the
    // limit WebKit takes from the machine's memory.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, WEB_PROCESS_MEMORY_MIB);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, CONSERVATIVE_SHARE);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, STRICT_SHARE);
    webkit_memory_pressure_settings_set_poll_interval(pressure, MEMORY_CHECK_SECONDS);
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    // One page of our own, loaded once: no cache of pages or resources beyond the page in use.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    refuse_downloads(context);
    // The web process decodes pictures from the pet service: it runs in WebKit's sandbox,
    // which must be asked for before the first web process starts. Where the sandbox
    // cannot start, WebKit would end the program instead of showing the pet.
    if (why_no_sandbox) {
        std::fprintf(stderr, "the web process runs without WebKit's sandbox: %s\n", why_no_sandbox->c_str());
    } else {
        webkit_web_context_set_sandbox_enabled(context, TRUE);
    }
    return context;
}

void configure_web_view(WebKitWebView* view, const WindowConfig& config) {
    if (config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    keep_on_page(view);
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
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
}

}  // namespace webshell::detail
