// The page origin: the embedded page files, with the policy header on HTML answers.
#include "webshell/gtk/schemes.hpp"

namespace webshell::detail {
namespace {

// Handed to WebKit as the callback's data. The context is shared so that a closure on the pool can
// hold it; the run time is borrowed.
struct PageScheme {
    std::shared_ptr<const AppContext> context;
    Runtime* runtime;
};

// Main thread only.
void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* scheme = static_cast<const PageScheme*>(data);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    // The path is copied into the closure, which may outlive this call; a null path becomes an
    // empty one.
    answer_from_pool(*scheme->runtime, request, [context = scheme->context, wanted = std::string(path ? path : "")] {
        return page_answer(*context, wanted);
    });
}

}  // namespace

void register_page_scheme(WebKitWebContext* web_context, std::shared_ptr<const AppContext> context, Runtime& runtime) {
    auto* scheme = new PageScheme{std::move(context), &runtime};
    // The shell object belongs to the registration: the last argument deletes it when WebKit drops
    // the scheme's data.
    webkit_web_context_register_uri_scheme(web_context, PAGE_SCHEME.data(), on_page_request, scheme,
                                           [](gpointer data) { delete static_cast<PageScheme*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME.data());
}

}  // namespace webshell::detail
