// What the page may load and where it may go: the page never uses the network and writes
// no files, so its window stays on the page origin, opens no other window, holds no frame
// of any document and starts no download; and a release build lists it for no remote
// inspector.
#include <glib.h>

#include <string_view>

#include "webshell/gtk/automation.hpp"
#include "webshell/gtk/schemes.hpp"
#include "webshell/gtk/window.hpp"

namespace webshell::detail {
namespace {

// Each makes WebKit listen on the address it names and serve the page's inspector to
// whoever connects, running script in the page with its every command.
constexpr const char* INSPECTOR_VARIABLES[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};

// Main thread only. Test builds write each decision down, so that a test can wait for
// the one its attempt led to instead of guessing when it is made.
void report(std::string_view kind, bool allowed, const gchar* uri) {
    if (automation_build()) report_policy(kind, allowed, uri ? uri : "");
}

const gchar* requested_uri(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// Main thread only.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    bool allowed = false;
    std::string_view kind = "other";
    const gchar* uri = nullptr;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        kind = "navigation-action";
        uri = requested_uri(decision);
        allowed = uri && is_page_address(uri);
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // A new window is never opened.
        kind = "new-window-action";
        uri = requested_uri(decision);
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Only a document WebKit can show in the window itself: a frame's document, of any
        // origin, could reach the page-call handler, which cannot tell frames apart.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        kind = "response";
        uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        allowed = webkit_response_policy_decision_is_main_frame_main_resource(response) &&
                  webkit_response_policy_decision_is_mime_type_supported(response);
    }
    report(kind, allowed, uri);
    if (allowed)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Main thread only. A script's window.open asks for a web view here with no policy
// decision before it; the window gives none.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    report("new-view", false, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
}

}  // namespace

void keep_on_page(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

void refuse_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                         report("download", false, webkit_uri_request_get_uri(webkit_download_get_request(download)));
                         webkit_download_cancel(download);
                     }),
                     nullptr);
}

void refuse_remote_inspector() {
    if (automation_build()) return;
    for (const char* name : INSPECTOR_VARIABLES) g_unsetenv(name);
}

}  // namespace webshell::detail
