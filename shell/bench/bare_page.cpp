// The reference for the start-up benchmark: the least a WebKitGTK program does to show
// a page from its own scheme whose script reaches the native side. Like the test build
// of the program, it writes the arrival of that first message to the file named by
// NIMB_REPORT_COMMANDS as "<CLOCK_MONOTONIC ns> <name>", then idles until it is stopped.
// With `--strip FILE FRAMES FRAME_MS BOX` it plays that sprite strip the plain way, a
// background stepped by a timer, in a square of BOX CSS pixels.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

constexpr const char* SCHEME = "bench";
constexpr const char* HANDLER = "bench";
constexpr const char* PAGE_URL = "bench://localhost/index.html";

// A page and a module script of its own, as the program's page has.
constexpr std::string_view INDEX_HTML =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title>"
    "<script type=\"module\" src=\"/main.js\"></script></head><body><div id=\"root\"></div></body></html>";
constexpr std::string_view MAIN_JS =
    "document.getElementById('root').textContent = 'ready';\n"
    "window.webkit.messageHandlers.bench.postMessage('ready');\n"
    "const strip = new URLSearchParams(location.search);\n"
    "if (strip.has('frames')) {\n"
    "  const frames = Number(strip.get('frames')), ms = Number(strip.get('ms')), box = strip.get('box') + 'px';\n"
    "  const sprite = document.createElement('div');\n"
    "  Object.assign(sprite.style, { width: box, height: box, backgroundImage: 'url(/strip.png)',\n"
    "    backgroundRepeat: 'no-repeat', backgroundSize: `${frames * 100}% 100%` });\n"
    "  document.body.append(sprite);\n"
    "  let index = 0;\n"
    "  const step = () => {\n"
    "    sprite.style.backgroundPosition = `${frames > 1 ? (index / (frames - 1)) * 100 : 0}% 0%`;\n"
    "    index = (index + 1) % frames;\n"
    "    setTimeout(step, ms);\n"
    "  };\n"
    "  step();\n"
    "}\n";

std::string g_strip;  // the strip file's bytes, in strip mode

void answer(WebKitURISchemeRequest* request, std::string_view body, const char* type) {
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
    const std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path == "/main.js") {
        answer(request, MAIN_JS, "text/javascript");
    } else if (path == "/strip.png") {
        answer(request, g_strip, "image/png");
    } else {
        answer(request, INDEX_HTML, "text/html");
    }
}

void on_message(WebKitUserContentManager*, JSCValue*, gpointer) {
    static bool reported = false;
    const char* path = g_getenv("NIMB_REPORT_COMMANDS");
    if (reported || !path) return;
    reported = true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (FILE* file = std::fopen(path, "w")) {
        std::fprintf(file, "%lld ready\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fclose(file);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    std::string url = PAGE_URL;
    if (argc == 6 && std::string_view(argv[1]) == "--strip") {
        std::ifstream file(argv[2], std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        g_strip = bytes.str();
        if (g_strip.empty()) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 1;
        }
        url += std::string("?frames=") + argv[3] + "&ms=" + argv[4] + "&box=" + argv[5];
    }
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, SCHEME, on_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), SCHEME);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, HANDLER);
    const std::string signal = std::string("script-message-received::") + HANDLER;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 280, 350);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
