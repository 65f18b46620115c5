// What each platform backend provides to the builder.
#pragma once

#include "webshell/builder.hpp"
#include "webshell/detail/bridge.hpp"

namespace webshell::detail {

[[nodiscard]] Result<std::unique_ptr<Shell>> build_shell(Builder::Parts parts, AppContext context);

// The backend's part of the page-side bridge (bridge.hpp).
[[nodiscard]] BridgeTransport bridge_transport();

// The application-data folder on this platform for an identifier.
[[nodiscard]] Result<std::filesystem::path> app_data_dir_for(std::string_view identifier);

}  // namespace webshell::detail
