// The page origin (embedded files) and the local-file protocol (files of the
// application-data directory), answered through WebResourceRequested. Answers are
// prepared on the run time's serving pool and handed to the web view on the main
// thread: the request's event arguments and deferral travel in one record that only
// the main thread makes, touches and frees.
#pragma once

#include <filesystem>
#include <memory>

#include "webshell/config.hpp"
#include "webshell/detail/runtime.hpp"
#include "webshell/win32/com.hpp"

namespace webshell::detail {

// Main thread only. Every request it is handed (those of the page origin and the
// local-file protocol) gets a response.
void answer_web_resource(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                         std::shared_ptr<const AppContext> context, Runtime& runtime);

}  // namespace webshell::detail
