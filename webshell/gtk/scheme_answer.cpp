// Carrying a prepared answer to a WebKit URI-scheme request.
#include <gio/gio.h>

#include "webshell/detail/main_thread.hpp"
#include "webshell/gtk/schemes.hpp"

namespace webshell::detail {
namespace {

// Main thread only.
void finish(WebKitURISchemeRequest* request, SchemeAnswer& a) {
    if (!a.error.empty()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, a.error.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes move into GBytes without a copy; GLib frees the string with them.
    auto* body = new std::string(std::move(a.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, body);
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(a.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, a.content_type.c_str());
    // Setting headers replaces all of them, the content type included.
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", a.content_type.c_str());
    soup_message_headers_append(h, "Content-Length", std::to_string(size).c_str());
    for (const auto& [name, value] : a.headers) soup_message_headers_append(h, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void answer_from_pool(Runtime& runtime, WebKitURISchemeRequest* request, std::function<SchemeAnswer()> prepare) {
    // One reference for the journey; released on the main thread after finishing.
    g_object_ref(request);
    runtime.serve([request, prepare = std::move(prepare)] {
        post_to_main([request, answer = prepared(prepare)]() mutable {
            finish(request, answer);
            g_object_unref(request);
        });
    });
}

}  // namespace webshell::detail
