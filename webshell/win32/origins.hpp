// The page's origin and the local-file protocol's origin in the web view. WebView2
// has no schemes of our own without extra registration, so both are plain-HTTP hosts
// under .localhost that never reach the network: WebResourceRequested answers them.
#pragma once

#include <string_view>

#include "webshell/detail/page_address.hpp"

namespace webshell::detail {

inline constexpr std::string_view PAGE_ORIGIN = "http://nimb.localhost";
inline constexpr std::string_view ASSET_ORIGIN = "http://asset.localhost";
inline constexpr Origin PAGE = {"http", "nimb.localhost"};
inline constexpr Origin ASSET = {"http", "asset.localhost"};
static_assert(path_on_origin(PAGE_ORIGIN, PAGE) == "", "PAGE_ORIGIN is the page origin's address");
static_assert(path_on_origin(ASSET_ORIGIN, ASSET) == "", "ASSET_ORIGIN is the asset origin's address");

// Any thread. Whether the address lies on the page origin (scheme, host, no port, no user).
[[nodiscard]] inline bool is_page_address(std::string_view uri) { return is_on_origin(uri, PAGE); }

}  // namespace webshell::detail
