// What the page may load and where it may go: the page never uses the network and writes
// no files, so its window stays on the page origin, opens no other window, holds no frame
// of any document and starts no download; and a release build lists it for no remote
// inspector.
#include <glib.h>

#include "webshell/gtk/schemes.hpp"
#include "webshell/gtk/window.hpp"

namespace webshell::detail {
namespace {

// Each makes WebKit listen on the address it names and serve the page's inspector to
// whoever connects, running script in the page with its every command.
constexpr const char* INSPECTOR_VARIABLES[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};

// Main thread only.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    bool allowed = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        allowed = uri && is_page_address(uri);
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Only a document WebKit can show in the window itself: a frame's document, of any
        // origin, could reach the page-call handler, which cannot tell frames apart.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        allowed = webkit_response_policy_decision_is_main_frame_main_resource(response) &&
                  webkit_response_policy_decision_is_mime_type_supported(response);
    }
    // A new window is never opened.
    if (allowed)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

bool is_page_address(std::string_view uri) {
    GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return false;
    const gchar* host = g_uri_get_host(parsed);
    const bool ours = std::string_view(g_uri_get_scheme(parsed)) == PAGE_SCHEME && host &&
                      std::string_view(host) == PAGE_HOST && g_uri_get_port(parsed) == -1 &&
                      g_uri_get_userinfo(parsed) == nullptr;
    g_uri_unref(parsed);
    return ours;
}

void keep_on_page(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

void refuse_downloads(WebKitWebContext* context) {
    g_signal_connect(
        context, "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
        nullptr);
}

void refuse_remote_inspector() {
    if (automation_build()) return;
    for (const char* name : INSPECTOR_VARIABLES) g_unsetenv(name);
}

}  // namespace webshell::detail
