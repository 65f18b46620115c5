// The page's origin and the local-file protocol's origin in the web view. WebView2
// has no schemes of our own without extra registration, so both are plain-HTTP hosts
// under .localhost that never reach the network: WebResourceRequested answers them.
#pragma once

#include <string_view>

namespace webshell::detail {

inline constexpr std::string_view PAGE_ORIGIN = "http://nimb.localhost";
inline constexpr std::string_view ASSET_ORIGIN = "http://asset.localhost";

}  // namespace webshell::detail
