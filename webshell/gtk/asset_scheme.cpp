// The local-file protocol: files inside the application-data directory, with ranges.
#include "webshell/detail/backend.hpp"
#include "webshell/gtk/schemes.hpp"

namespace webshell::detail {
namespace {

// One record per registration, owned by WebKit as the handler's data. The runtime is a bare
// pointer, so it must outlive every request; the context is shared, so work in the pool can hold a
// share of its own.
struct AssetScheme {
    std::shared_ptr<const AppContext> context;
    Runtime* runtime;
};

// Main thread only.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* scheme = static_cast<const AssetScheme*>(data);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    std::string wanted = path ? path : "";
    // One slash goes, no more: "/a/b.png" becomes "a/b.png", but "//a/b.png" keeps its second
    // slash and stays absolute. A null path ends as an empty string.
    if (wanted.starts_with('/')) wanted.erase(0, 1);
    std::string range;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
    }
    // The closure takes the strings and a share of the context, never the request or the record,
    // so nothing it reads depends on how long those live. The folder is looked up anew for each
    // request, and a failure there becomes the answer's error.
    answer_from_pool(*scheme->runtime, request,
                     [context = scheme->context, wanted = std::move(wanted), range = std::move(range)] {
                         auto root = app_data_dir_for(context->identifier);
                         if (!root) return SchemeAnswer{.error = std::move(root.error())};
                         return asset_answer(asset_scope(*context, *root), wanted, range, PAGE_ORIGIN);
                     });
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, std::shared_ptr<const AppContext> context, Runtime& runtime) {
    // Ownership passes to WebKit with the registration; the destroy callback there is the only
    // place that deletes the record.
    auto* scheme = new AssetScheme{std::move(context), &runtime};
    webkit_web_context_register_uri_scheme(web_context, ASSET_SCHEME.data(), on_asset_request, scheme,
                                           [](gpointer data) { delete static_cast<AssetScheme*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, ASSET_SCHEME.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ASSET_SCHEME.data());
}

}  // namespace webshell::detail
