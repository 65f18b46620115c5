#include "webshell/gtk/automation.hpp"

#include <time.h>

#include <cstdio>

namespace webshell::detail {
namespace {

struct Automation {
    std::string product_name;
    std::function<WebKitWebView*()> main_view;
};

}  // namespace

// The session's handlers name the Automation record, which lives as long as the web
// context (to the end of the process).
void allow_automation(WebKitWebContext* web_context, std::string product_name,
                      std::function<WebKitWebView*()> main_view) {
    auto* automation = new Automation{std::move(product_name), std::move(main_view)};
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect_data(
        web_context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
            auto* automation = static_cast<Automation*>(data);
            WebKitApplicationInfo* info = webkit_application_info_new();
            webkit_application_info_set_name(info, automation->product_name.c_str());
            webkit_automation_session_set_application_info(session, info);
            webkit_application_info_unref(info);
            g_signal_connect(session, "create-web-view",
                             G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                 return static_cast<Automation*>(data)->main_view();
                             }),
                             data);
        }),
        automation, [](gpointer data, GClosure*) { delete static_cast<Automation*>(data); }, GConnectFlags{});
}

// The first line is written at once, later ones with the first command that comes 100 ms
// or more after the last write, so that reporting costs the round trips next to nothing.
void report_command(const std::string& command) {
    static FILE* file = [] {
        const char* path = g_getenv("NIMB_REPORT_COMMANDS");
        FILE* f = path ? std::fopen(path, "w") : nullptr;
        if (f) std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
        return f;
    }();
    static long long flushed = 0;
    if (!file) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    std::fprintf(file, "%lld %s\n", ns, command.c_str());
    if (flushed == 0 || ns - flushed > 100000000LL) {
        std::fflush(file);
        flushed = ns;
    }
}

// Unbuffered past each line: a test waits for the decision its attempt led to before it
// looks where the window is.
void report_policy(std::string_view kind, bool allowed, std::string_view uri) {
    static FILE* file = [] {
        const char* path = g_getenv("NIMB_REPORT_POLICY");
        return path ? std::fopen(path, "w") : nullptr;
    }();
    if (!file) return;
    std::fprintf(file, "%.*s %s %.*s\n", static_cast<int>(kind.size()), kind.data(), allowed ? "allowed" : "refused",
                 static_cast<int>(uri.size()), uri.data());
    std::fflush(file);
}

}  // namespace webshell::detail
