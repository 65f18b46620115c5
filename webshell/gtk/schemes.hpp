// The page origin (embedded files) and the local-file protocol (files of the
// application-data directory). Answers are prepared on the run time's serving pool and
// handed to WebKit on the main thread: the closure that carries a request holds its own
// reference to it and drops it on the main thread once the request is finished.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webshell/config.hpp"
#include "webshell/detail/page_address.hpp"
#include "webshell/detail/resource_answer.hpp"
#include "webshell/detail/runtime.hpp"

namespace webshell::detail {

inline constexpr std::string_view PAGE_SCHEME = "nimb";
inline constexpr std::string_view ASSET_SCHEME = "asset";
inline constexpr std::string_view PAGE_HOST = "localhost";
inline constexpr std::string_view PAGE_ORIGIN = "nimb://localhost";
inline constexpr Origin PAGE = {PAGE_SCHEME, PAGE_HOST};
static_assert(path_on_origin(PAGE_ORIGIN, PAGE) == "", "PAGE_ORIGIN is the page origin's address");

// Any thread. Whether the address lies on the page origin (scheme, host, no port, no user).
[[nodiscard]] inline bool is_page_address(std::string_view uri) { return is_on_origin(uri, PAGE); }

// Main thread only. The run time must live as long as the web context.
void register_page_scheme(WebKitWebContext* web_context, std::shared_ptr<const AppContext> context, Runtime& runtime);
void register_asset_scheme(WebKitWebContext* web_context, std::shared_ptr<const AppContext> context, Runtime& runtime);

using SchemeAnswer = ResourceAnswer;

// Main thread only: references the request, prepares its answer on the serving pool and
// finishes the request with it back on the main thread.
void answer_from_pool(Runtime& runtime, WebKitURISchemeRequest* request, std::function<SchemeAnswer()> prepare);

}  // namespace webshell::detail
