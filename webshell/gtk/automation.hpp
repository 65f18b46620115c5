// Test builds only: WebKitWebDriver driving the window, and the benchmark's record of
// when each page command arrived. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace webshell::detail {

// Lets WebKitWebDriver start sessions on the web context; a session gets the web view
// that main_view answers (null when there is none).
void allow_automation(WebKitWebContext* web_context, std::string product_name,
                      std::function<WebKitWebView*()> main_view);

// With NIMB_REPORT_COMMANDS=<file>, the arrival of every page command is written there
// as "<CLOCK_MONOTONIC ns> <command>", one a line.
void report_command(const std::string& command);

}  // namespace webshell::detail
