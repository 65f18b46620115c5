// The compiled-in application context: identity, the window `main`, the security
// policy, the access list, the updater settings and the embedded page files.
// Built once on the context thread at start-up; read-only afterwards.
#pragma once

#include <string_view>

#include "webshell/config.hpp"

namespace context {

inline constexpr std::string_view IDENTIFIER = "com.quorvel.nimb";
inline constexpr std::string_view PRODUCT_NAME = "ZorblinNimb";
inline constexpr std::string_view VERSION = "0.1.7";

// The shell commands the page may call.
inline constexpr std::string_view APP_VERSION_COMMAND = "shell|app_version";
inline constexpr std::string_view START_DRAGGING_COMMAND = "shell|window_start_dragging";
inline constexpr std::string_view CLOSE_WINDOW_COMMAND = "shell|window_close";

[[nodiscard]] webshell::AppContext build_app_context(webshell::EmbeddedAssets assets);

}  // namespace context
