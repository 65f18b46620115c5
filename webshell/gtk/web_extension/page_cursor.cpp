// The program's extension of the web process: answers the page's cursor poll where the
// page runs, so the poll's calls never cross to the program. Everything here runs on the
// web process's main thread. Anything it cannot answer is left to the program.
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "webshell/detail/page_address.hpp"
#include "webshell/detail/page_message.hpp"
#include "webshell/gtk/web_extension/protocol.hpp"

namespace {

namespace protocol = webshell::page_extension;

// Window managers say where they put a window's frame in this property.
constexpr std::string_view FRAME_EXTENTS = "_NET_FRAME_EXTENTS";
// A deeper chain of parents than any window manager makes.
constexpr int MOST_PARENTS = 32;

struct Setup {
    std::string key;
    std::string page_scheme;
    std::string page_host;
};
Setup g_setup;

// The pet window of one page, as the program last told it.
struct PetWindow {
    xcb_window_t window = XCB_NONE;
    double scale = 0;
};
using SharedWindow = std::shared_ptr<PetWindow>;
constexpr const char* PAGE_WINDOW_KEY = "nimb-pet-window";

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Takes a reply and drops its error, so that failed requests never pile up unread.
template <class T, class Cookie, class Fn>
Reply<T> take(xcb_connection_t* c, Cookie cookie, Fn reply_fn) {
    xcb_generic_error_t* error = nullptr;
    Reply<T> reply(reply_fn(c, cookie, &error));
    std::free(error);
    return reply;
}

struct Offset {
    double x, y;
};

// The extension's own display connection, opened at the first call.
class Pointer {
public:
    // The pointer from the outer top-left corner of the window's frame, in physical pixels,
    // read from X now: the corner as GDK reports a toplevel's position (the frame the
    // window manager declares, else the topmost ancestor below the root).
    std::optional<Offset> from_frame(xcb_window_t window) {
        xcb_connection_t* c = connection();
        if (!c) return std::nullopt;
        // Sent together, answered in one round trip.
        const auto pointer_cookie = xcb_query_pointer(c, window);
        const auto tree_cookie = xcb_query_tree(c, window);
        const auto geometry_cookie = xcb_get_geometry(c, window);
        const auto extents_cookie = xcb_get_property(c, 0, window, m_frame_extents, XCB_ATOM_CARDINAL, 0, 4);
        auto pointer = take<xcb_query_pointer_reply_t>(c, pointer_cookie, xcb_query_pointer_reply);
        auto tree = take<xcb_query_tree_reply_t>(c, tree_cookie, xcb_query_tree_reply);
        auto geometry = take<xcb_get_geometry_reply_t>(c, geometry_cookie, xcb_get_geometry_reply);
        auto extents = take<xcb_get_property_reply_t>(c, extents_cookie, xcb_get_property_reply);
        if (xcb_connection_has_error(c)) return lose_connection();
        if (!pointer || !tree || !geometry || !pointer->same_screen) return std::nullopt;

        const int root_x = pointer->root_x, root_y = pointer->root_y;
        if (extents && extents->format == 32 && xcb_get_property_value_length(extents.get()) == 4 * 4) {
            const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(extents.get()));
            // left, right, top, bottom around the window's inner top-left corner.
            const int inner_x = root_x - pointer->win_x, inner_y = root_y - pointer->win_y;
            return Offset{static_cast<double>(root_x - (inner_x - static_cast<int>(sides[0]))),
                          static_cast<double>(root_y - (inner_y - static_cast<int>(sides[2])))};
        }
        xcb_window_t frame = window;
        xcb_window_t parent = tree->parent;
        const xcb_window_t root = tree->root;
        for (int depth = 0; parent != root && parent != XCB_NONE; ++depth) {
            if (depth == MOST_PARENTS) return std::nullopt;
            frame = parent;
            auto up = take<xcb_query_tree_reply_t>(c, xcb_query_tree(c, frame), xcb_query_tree_reply);
            if (!up) return std::nullopt;
            parent = up->parent;
        }
        if (frame != window) {
            geometry = take<xcb_get_geometry_reply_t>(c, xcb_get_geometry(c, frame), xcb_get_geometry_reply);
            if (!geometry) return std::nullopt;
        }
        return Offset{static_cast<double>(root_x - geometry->x), static_cast<double>(root_y - geometry->y)};
    }

private:
    xcb_connection_t* connection() {
        if (m_connection || m_lost) return m_connection;
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            m_lost = true;
            return nullptr;
        }
        auto atom = take<xcb_intern_atom_reply_t>(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(FRAME_EXTENTS.size()), FRAME_EXTENTS.data()),
            xcb_intern_atom_reply);
        if (!atom) {
            xcb_disconnect(c);
            m_lost = true;
            return nullptr;
        }
        m_frame_extents = atom->atom;
        m_connection = c;
        return c;
    }

    // A connection that failed stays closed: the program answers from then on.
    std::nullopt_t lose_connection() {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        m_lost = true;
        return std::nullopt;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_atom_t m_frame_extents = XCB_NONE;
    bool m_lost = false;
};
Pointer g_pointer;

// JavaScriptCore's own C interface, not its GObject one: a call through the GObject
// interface wraps the context and every value in objects of its own and costs the
// web process, at the poll's rate, more than the rest of the poll together. Its strings
// below are made once and kept for the process's life.

JSValueRef refuse(JSContextRef js, JSValueRef* exception) {
    static const JSStringRef text = JSStringCreateWithUTF8CString(webshell::detail::WRONG_INVOKE_KEY.data());
    const JSValueRef message = JSValueMakeString(js, text);
    *exception = JSObjectMakeError(js, 1, &message, nullptr);
    return nullptr;
}

bool is_key(JSContextRef js, JSValueRef value) {
    if (!JSValueIsString(js, value)) return false;
    JSStringRef text = JSValueToStringCopy(js, value, nullptr);
    if (!text) return false;
    const bool same = JSStringIsEqualToUTF8CString(text, g_setup.key.c_str());
    JSStringRelease(text);
    return same;
}

// JavaScriptCore starts a full collection when allocation or a report of abandoned objects
// makes one worth it. The pet's playing strip allocates too little for the first, and
// would grow the page's heap by tens of MiB between collections; a report from the poll
// now and then (JSGarbageCollect only reports: the engine still decides) keeps it small.
constexpr unsigned CALLS_PER_REPORT = 20;
unsigned g_calls_since_report = 0;

void pace_collections(JSContextRef js) {
    if (++g_calls_since_report < CALLS_PER_REPORT) return;
    g_calls_since_report = 0;
    JSGarbageCollect(js);
}

// The page's function: the key first, then the position read now, or null.
JSValueRef answer_cursor(JSContextRef js, JSObjectRef function, JSObjectRef, size_t count, const JSValueRef args[],
                         JSValueRef* exception) {
    if (count < 1 || !is_key(js, args[0])) return refuse(js, exception);
    pace_collections(js);
    const PetWindow& pet = **static_cast<SharedWindow*>(JSObjectGetPrivate(function));
    if (pet.window == XCB_NONE || !(pet.scale > 0)) return JSValueMakeNull(js);
    const auto offset = g_pointer.from_frame(pet.window);
    if (!offset) return JSValueMakeNull(js);
    static const JSStringRef x = JSStringCreateWithUTF8CString("x"), y = JSStringCreateWithUTF8CString("y");
    JSObjectRef answer = JSObjectMake(js, nullptr, nullptr);
    JSObjectSetProperty(js, answer, x, JSValueMakeNumber(js, offset->x / pet.scale), kJSPropertyAttributeNone, nullptr);
    JSObjectSetProperty(js, answer, y, JSValueMakeNumber(js, offset->y / pet.scale), kJSPropertyAttributeNone, nullptr);
    return answer;
}

// A function object that owns its share of the page's window.
JSClassRef cursor_class() {
    static const JSClassRef made = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.callAsFunction = answer_cursor;
        definition.finalize = [](JSObjectRef object) { delete static_cast<SharedWindow*>(JSObjectGetPrivate(object)); };
        return JSClassCreate(&definition);
    }();
    return made;
}

SharedWindow& page_window(WebKitWebPage* page) {
    return *static_cast<SharedWindow*>(g_object_get_data(G_OBJECT(page), PAGE_WINDOW_KEY));
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (protocol::WINDOW_MESSAGE != webkit_user_message_get_name(message)) return FALSE;
    GVariant* facts = webkit_user_message_get_parameters(message);
    if (!facts || !g_variant_is_of_type(facts, G_VARIANT_TYPE(protocol::WINDOW_FORMAT.data()))) return TRUE;
    guint64 window = 0;
    double scale = 0;
    g_variant_get(facts, protocol::WINDOW_FORMAT.data(), &window, &scale);
    PetWindow& pet = *page_window(page);
    pet.window = static_cast<xcb_window_t>(window);
    pet.scale = scale;
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_object_set_data_full(G_OBJECT(page), PAGE_WINDOW_KEY, new SharedWindow(std::make_shared<PetWindow>()),
                           [](gpointer p) { delete static_cast<SharedWindow*>(p); });
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

// Our page's main frame, in the page's own world, on the application's origin: no
// other frame, document or world gets the function.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    const gchar* uri = webkit_frame_get_uri(frame);
    if (!uri || !webshell::detail::is_on_origin(uri, {g_setup.page_scheme, g_setup.page_host})) return;
    if (!g_object_get_data(G_OBJECT(page), PAGE_WINDOW_KEY)) return;
    // The GObject interface has no way to a context's own handle.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef js = webkit_frame_get_javascript_context_for_script_world(frame, world);
    G_GNUC_END_IGNORE_DEPRECATIONS
    static const JSStringRef name = JSStringCreateWithUTF8CString(protocol::CURSOR_FUNCTION.data());
    JSObjectRef function = JSObjectMake(js, cursor_class(), new SharedWindow(page_window(page)));
    // Not writable, enumerable or configurable: the page cannot replace it.
    JSObjectSetProperty(js, JSContextGetGlobalObject(js), name, function,
                        kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum | kJSPropertyAttributeDontDelete,
                        nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
    auto* setup = const_cast<GVariant*>(data);
    // Without the key and the origin the extension serves nothing.
    if (!setup || !g_variant_is_of_type(setup, G_VARIANT_TYPE(protocol::INIT_FORMAT.data()))) return;
    gchar* key = nullptr;
    gchar* scheme = nullptr;
    gchar* host = nullptr;
    g_variant_get(setup, protocol::INIT_FORMAT.data(), &key, &scheme, &host);
    g_setup = {key, scheme, host};
    g_free(key);
    g_free(scheme);
    g_free(host);
    if (g_setup.key.empty()) return;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
