// The reference for the start-up benchmark: the least a WebKitGTK program does to show
// a page from its own scheme whose script reaches the native side. Like the test build
// of the program, it writes the arrival of that first message to the file named by
// NIMB_REPORT_COMMANDS as "<CLOCK_MONOTONIC ns> <name>", then idles until it is stopped.
// With `--strip FILE FRAMES FRAME_MS BOX` it plays that sprite strip the plain way, a
// background stepped by a timer, in a square of BOX CSS pixels. With `--poll MS` its script
// calls a message handler with a reply every MS ms (a step skipped while the last call waits),
// the least a page's poll of the native side can cost.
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
constexpr const char* POLL_HANDLER = "poll";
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
    "}\n"
    "if (strip.has('tick')) setInterval(() => {}, Number(strip.get('tick')));\n"
    "if (strip.has('poll')) {\n"
    "  const handler = window.webkit.messageHandlers.poll;\n"
    "  let waiting = false;\n"
    "  setInterval(() => {\n"
    "    if (waiting) return;\n"
    "    waiting = true;\n"
    "    handler.postMessage(JSON.stringify({ cmd: 'app_version', args: {} })).then(() => { waiting = false; });\n"
    "  }, Number(strip.get('poll')));\n"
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

// Answers a poll the way the program answers a bare call: its text read, a JSON value back.
gboolean on_poll(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    g_free(jsc_value_to_string(value));
    JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(value), "\"0.1.7\"");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    std::string url = PAGE_URL;
    char separator = '?';
    const auto add = [&](const std::string& part) {
        url += separator + part;
        separator = '&';
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--strip" && i + 4 < argc) {
            std::ifstream file(argv[i + 1], std::ios::binary);
            std::ostringstream bytes;
            bytes << file.rdbuf();
            g_strip = bytes.str();
            if (g_strip.empty()) {
                std::fprintf(stderr, "cannot read %s\n", argv[i + 1]);
                return 1;
            }
            add(std::string("frames=") + argv[i + 2] + "&ms=" + argv[i + 3] + "&box=" + argv[i + 4]);
            i += 4;
        } else if ((option == "--poll" || option == "--tick") && i + 1 < argc) {
            add(std::string(option.substr(2)) + "=" + argv[i + 1]);
            i += 1;
        } else {
            std::fprintf(stderr, "usage: %s [--strip FILE FRAMES FRAME_MS BOX] [--poll MS] [--tick MS]\n", argv[0]);
            return 2;
        }
    }
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, SCHEME, on_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), SCHEME);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, HANDLER);
    const std::string signal = std::string("script-message-received::") + HANDLER;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, POLL_HANDLER, nullptr);
    const std::string poll_signal = std::string("script-message-with-reply-received::") + POLL_HANDLER;
    g_signal_connect(content, poll_signal.c_str(), G_CALLBACK(on_poll), nullptr);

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
