// The reference for the start-up benchmark: the least a WebKitGTK program does to show
// a page from its own scheme whose script reaches the native side. Like the test build
// of the program, it writes the arrival of that first message to the file named by
// NIMB_REPORT_COMMANDS as "<CLOCK_MONOTONIC ns> <name>", then idles until it is stopped.
// With `--strip FILE FRAMES FRAME_MS BOX` it plays that sprite strip the plain way, a
// background stepped by a timer, in a square of BOX CSS pixels. With `--poll MS` its script
// calls a message handler with a reply every MS ms (a step skipped while the last call waits),
// the least a page's poll of the native side can cost. Two other ways to answer such a poll,
// to weigh them against it: `--by-script MS` posts the call without a reply and answers it with
// a script of its own text; `--by-function MS` answers it through one function body with the
// values as arguments. `--watch MS` polls nothing from the page: a thread reads the pointer
// every MS ms and only a move is sent to the page, which reads the latest every 50 ms.
// `--shadow` gives the strip the drop shadow the pet's figure has; `--resize W H` resizes the
// window at the page's first message, as the program's window takes the pet's size.
// `--walk MS` is the floor of the walking pet: each SIGWINCH starts or stops it (the engine
// keeps SIGUSR1 for itself). While it walks, its script calls a handler with a reply every
// MS ms, and the handler moves the window 3 px to and fro by gtk_window_move, the program's
// own call, and answers the new left edge. `--transparent` gives the window the program's
// see-through visual, so the compositor blends it the same way. A SIGHUP makes the walking
// page time its moves back to back, and then its poll's calls that move nothing, and print
// "loop <ms per move> <ms per call>" on standard output. `--sandbox` runs its web process in
// WebKit's sandbox (bubblewrap and the bus proxy), as the program's runs wherever it can.
// `--page DIR` shows the program's own built page from DIR instead of its few lines, with
// the least bridge that page needs: each call is posted as its command's name and never
// answered, so the first message is the page's first command.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr const char* SCHEME = "bench";
constexpr const char* HANDLER = "bench";
constexpr const char* POLL_HANDLER = "poll";
constexpr const char* ANSWERED_HANDLER = "answered";
constexpr const char* WALK_HANDLER = "walk";
constexpr int WALK_STEP_PX = 3;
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
    "  if (strip.has('shadow')) sprite.style.filter = 'drop-shadow(0 8px 5px rgba(58, 35, 19, 0.18))';\n"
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
    "}\n"
    "if (strip.has('answered')) {\n"
    "  const handler = window.webkit.messageHandlers.answered;\n"
    "  const pending = new Map();\n"
    "  let next = 1, waiting = false;\n"
    "  window.__answer = (id, value) => { const done = pending.get(id); pending.delete(id); if (done) done(value); };\n"
    "  setInterval(() => {\n"
    "    if (waiting) return;\n"
    "    waiting = true;\n"
    "    const id = next++;\n"
    "    new Promise((done) => pending.set(id, done)).then(() => { waiting = false; });\n"
    "    handler.postMessage(JSON.stringify({ id, cmd: 'app_version', args: {} }));\n"
    "  }, Number(strip.get('answered')));\n"
    "}\n"
    "if (strip.has('walk')) {\n"
    "  const handler = window.webkit.messageHandlers.walk;\n"
    "  let timer = 0, waiting = false, step = 0;\n"
    "  window.__walk = (on) => {\n"
    "    clearInterval(timer);\n"
    "    if (!on) return;\n"
    "    timer = setInterval(() => {\n"
    "      if (waiting) return;\n"
    "      waiting = true;\n"
    "      const deltaX = step++ % 2 === 0 ? 3 : -3;\n"
    "      handler.postMessage(JSON.stringify({ cmd: 'move_pet_window', args: { deltaX } })).then(() => { waiting = false; });\n"
    "    }, Number(strip.get('walk')));\n"
    "  };\n"
    "  window.__loop = async (count) => {\n"
    "    const time = async (call) => {\n"
    "      for (let i = 0; i < 300; i++) await call(i);\n"
    "      const start = performance.now();\n"
    "      for (let i = 0; i < count; i++) await call(i);\n"
    "      return (performance.now() - start) / count;\n"
    "    };\n"
    "    const poll = window.webkit.messageHandlers.poll;\n"
    "    const move = await time((i) => handler.postMessage(\n"
    "      JSON.stringify({ cmd: 'move_pet_window', args: { deltaX: i % 2 === 0 ? 3 : -3 } })));\n"
    "    const call = await time(() => poll.postMessage(JSON.stringify({ cmd: 'app_version', args: {} })));\n"
    "    window.webkit.messageHandlers.bench.postMessage(`loop ${move} ${call}`);\n"
    "  };\n"
    "}\n"
    "if (strip.has('watch')) {\n"
    "  let latest = null, seen = 0;\n"
    "  window.__moved = (x, y) => { latest = { x, y }; };\n"
    "  setInterval(() => { if (latest) seen += latest.x; }, 50);\n"
    "}\n";

// The bridge the program's page looks for before its first command, as little as it can be.
constexpr std::string_view LEAST_BRIDGE =
    "window.__NIMB_BRIDGE__ = Object.freeze({\n"
    "  invoke: (cmd) => {\n"
    "    window.webkit.messageHandlers.bench.postMessage(String(cmd));\n"
    "    return new Promise(() => {});\n"
    "  },\n"
    "  Channel: class { constructor() { this.onmessage = null; } },\n"
    "  convertFileSrc: (path, protocol) => `${protocol || 'asset'}://localhost/${encodeURIComponent(path)}`,\n"
    "});\n";

std::string g_strip;     // the strip file's bytes, in strip mode
std::string g_page_dir;  // with --page: the built page's folder

const char* content_type(std::string_view path) {
    constexpr std::pair<std::string_view, const char*> TYPES[] = {
        {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".png", "image/png"}};
    for (const auto& [ending, type] : TYPES) {
        if (path.ends_with(ending)) return type;
    }
    return "application/octet-stream";
}

// A file of the built page, read at each request as the program prepares each answer.
void answer_from_page(WebKitURISchemeRequest* request, std::string_view path) {
    const std::string file = g_page_dir + std::string(path == "/" ? "/index.html" : path);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no file %s", file.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Copied: WebKit reads the stream after this returns.
    const std::string text = bytes.str();
    GBytes* body = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_content_type(response, content_type(file));
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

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
    if (!g_page_dir.empty()) {
        answer_from_page(request, path);
    } else if (path == "/main.js") {
        answer(request, MAIN_JS, "text/javascript");
    } else if (path == "/strip.png") {
        answer(request, g_strip, "image/png");
    } else {
        answer(request, INDEX_HTML, "text/html");
    }
}

int g_resize_width = 0, g_resize_height = 0;  // with --resize: the size taken at the first message

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    static bool reported = false;
    const char* path = g_getenv("NIMB_REPORT_COMMANDS");
    if (g_str_has_prefix(text, "loop ")) {
        std::printf("%s\n", text);
        std::fflush(stdout);
    } else if (!reported) {
        reported = true;
        if (g_resize_width > 0) gtk_window_resize(GTK_WINDOW(window), g_resize_width, g_resize_height);
        // The message's own text names it: "ready", or the command of the program's page.
        FILE* file = path ? std::fopen(path, "w") : nullptr;
        if (file) {
            std::fprintf(file, "%lld %s\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, text);
            std::fclose(file);
        }
    }
    g_free(text);
}

// Answers a poll the way the program answers a bare call: its text read, a JSON value back.
gboolean on_poll(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    g_free(jsc_value_to_string(value));
    JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(value), "\"0.1.7\"");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

// Moves the window the way the program does, by gtk_window_move, to and fro so it stays in
// place; the window's left edge is its own to keep, as a native pet's would be.
struct Walker {
    GtkWindow* window = nullptr;
    int x = 0, y = 0;
    bool placed = false;
};
Walker g_walker;

gboolean on_walk(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    gchar* text = jsc_value_to_string(value);
    const bool left = std::strstr(text, "\"deltaX\":-") != nullptr;
    g_free(text);
    if (!g_walker.placed) {
        gtk_window_get_position(g_walker.window, &g_walker.x, &g_walker.y);
        g_walker.placed = true;
    }
    g_walker.x += left ? -WALK_STEP_PX : WALK_STEP_PX;
    gtk_window_move(g_walker.window, g_walker.x, g_walker.y);
    const std::string json = "{\"hitBoundary\":false,\"x\":" + std::to_string(g_walker.x) + "}";
    JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(value), json.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

// A signal starts the walk and the next stops it, so one page gives its rest and its walk.
constexpr int BACK_TO_BACK_CALLS = 3000;
gboolean time_back_to_back(gpointer view) {
    const std::string script = "window.__loop(" + std::to_string(BACK_TO_BACK_CALLS) + ")";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    return G_SOURCE_CONTINUE;
}

gboolean toggle_walk(gpointer view) {
    static bool walking = false;
    walking = !walking;
    const char* script = walking ? "window.__walk(true)" : "window.__walk(false)";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_CONTINUE;
}

// The program's see-through window: an RGBA visual, cleared to nothing under the page.
void make_transparent(GtkWidget* window, WebKitWebView* view) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                         cairo_set_source_rgba(cr, 0, 0, 0, 0);
                         cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                         cairo_paint(cr);
                         return FALSE;
                     }),
                     nullptr);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
}

// The number the page gave a call posted without a reply.
long call_id(WebKitJavascriptResult* result) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    long id = 0;
    std::sscanf(text, "{\"id\":%ld", &id);
    g_free(text);
    return id;
}

// Answers a call posted without a reply with a script that resolves the page's promise.
void on_answer_by_script(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
    const long id = call_id(result);
    const std::string script = "window.__answer(" + std::to_string(id) + ",\"0.1.7\")";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The same answer through a function body that never changes, its values as arguments.
void on_answer_by_function(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
    const long id = call_id(result);
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "id", "x", static_cast<gint64>(id));
    g_variant_dict_insert(&args, "value", "s", "0.1.7");
    static constexpr std::string_view BODY = "window.__answer(id, value)";
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), BODY.data(), static_cast<gssize>(BODY.size()),
                                                   g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
}

// Reads the pointer every MS ms on a thread of its own X connection; only a move wakes
// the main thread, which sends it to the page.
struct Moved {
    GtkWidget* view;
    int x, y;
};

gboolean send_move(gpointer data) {
    const Moved* moved = static_cast<const Moved*>(data);
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "x", "i", moved->x);
    g_variant_dict_insert(&args, "y", "i", moved->y);
    static constexpr std::string_view BODY = "window.__moved(x, y)";
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(moved->view), BODY.data(),
                                                   static_cast<gssize>(BODY.size()), g_variant_dict_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    delete moved;
    return G_SOURCE_REMOVE;
}

void watch_pointer(int ms, GtkWidget* view) {
    std::thread([ms, view] {
        Display* x = XOpenDisplay(nullptr);
        if (!x) return;
        const ::Window root = DefaultRootWindow(x);
        int last_x = -1, last_y = -1;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            ::Window r, c;
            int rx, ry, wx, wy;
            unsigned mask;
            if (!XQueryPointer(x, root, &r, &c, &rx, &ry, &wx, &wy, &mask)) continue;
            if (rx == last_x && ry == last_y) continue;
            last_x = rx;
            last_y = ry;
            g_idle_add(send_move, new Moved{view, rx, ry});
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    std::string url = PAGE_URL;
    int watch_ms = 0;
    bool walking = false, transparent = false, sandboxed = false;
    GCallback answer_by = nullptr;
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
        } else if (option == "--resize" && i + 2 < argc) {
            g_resize_width = std::atoi(argv[i + 1]);
            g_resize_height = std::atoi(argv[i + 2]);
            i += 2;
        } else if (option == "--shadow") {
            add("shadow=1");
        } else if (option == "--transparent") {
            transparent = true;
        } else if (option == "--sandbox") {
            sandboxed = true;
        } else if (option == "--page" && i + 1 < argc) {
            g_page_dir = argv[++i];
        } else if (option == "--walk" && i + 1 < argc) {
            walking = true;
            add(std::string("walk=") + argv[i + 1]);
            i += 1;
        } else if (option == "--watch" && i + 1 < argc) {
            watch_ms = std::atoi(argv[i + 1]);
            add("watch=1");
            i += 1;
        } else if ((option == "--by-script" || option == "--by-function") && i + 1 < argc) {
            answer_by = option == "--by-script" ? G_CALLBACK(on_answer_by_script) : G_CALLBACK(on_answer_by_function);
            add(std::string("answered=") + argv[i + 1]);
            i += 1;
        } else if ((option == "--poll" || option == "--tick") && i + 1 < argc) {
            add(std::string(option.substr(2)) + "=" + argv[i + 1]);
            i += 1;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--strip FILE FRAMES FRAME_MS BOX [--shadow]] [--resize W H]\n"
                         "  [--poll MS | --by-script MS | --by-function MS] [--tick MS] [--watch MS]\n"
                         "  [--walk MS] [--transparent] [--sandbox] [--page DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    WebKitWebContext* context = webkit_web_context_new();
    // Asked for before the first web process starts, as the program asks.
    if (sandboxed) webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, SCHEME, on_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), SCHEME);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, HANDLER);
    const std::string signal = std::string("script-message-received::") + HANDLER;
    webkit_user_content_manager_register_script_message_handler_with_reply(content, POLL_HANDLER, nullptr);
    const std::string poll_signal = std::string("script-message-with-reply-received::") + POLL_HANDLER;
    g_signal_connect(content, poll_signal.c_str(), G_CALLBACK(on_poll), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, WALK_HANDLER, nullptr);
    const std::string walk_signal = std::string("script-message-with-reply-received::") + WALK_HANDLER;
    g_signal_connect(content, walk_signal.c_str(), G_CALLBACK(on_walk), nullptr);
    if (!g_page_dir.empty()) {
        WebKitUserScript* bridge =
            webkit_user_script_new(LEAST_BRIDGE.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, bridge);
        webkit_user_script_unref(bridge);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), window);
    gtk_window_set_default_size(GTK_WINDOW(window), 280, 350);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    if (transparent) make_transparent(window, WEBKIT_WEB_VIEW(view));
    g_walker.window = GTK_WINDOW(window);
    if (walking) {
        g_unix_signal_add(SIGWINCH, toggle_walk, view);
        g_unix_signal_add(SIGHUP, time_back_to_back, view);
    }
    if (answer_by) {
        webkit_user_content_manager_register_script_message_handler(content, ANSWERED_HANDLER);
        g_signal_connect(content, (std::string("script-message-received::") + ANSWERED_HANDLER).c_str(), answer_by,
                         view);
    }
    g_object_unref(content);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_widget_show_all(window);
    if (watch_ms > 0) watch_pointer(watch_ms, view);
    gtk_main();
    return 0;
}
