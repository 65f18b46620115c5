// Test builds only: WebKitWebDriver driving the window, the benchmark's record of when
// each page command arrived, and the record of what the window's policy decided. Main
// thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace webshell::detail {

// Lets WebKitWebDriver start sessions on the web context; a session gets the web view
// that main_view answers (null when there is none).
void allow_automation(WebKitWebContext* web_context, std::string product_name,
                      std::function<WebKitWebView*()> main_view);

// With NIMB_REPORT_COMMANDS=<file>, the arrival of every page command is written there
// as "<CLOCK_MONOTONIC ns> <command>", one a line.
void report_command(const std::string& command);

// With NIMB_REPORT_POLICY=<file>, every decision of the window's policy is written there
// as "<kind> <allowed|refused> <uri>", one a line, each as soon as it is made; also whether
// a call that has ended loads the page again ("reload-if-left").
void report_policy(std::string_view kind, bool allowed, std::string_view uri);

}  // namespace webshell::detail
