// What each platform backend provides to the builder.
#pragma once

#include "webshell/builder.hpp"

namespace webshell::detail {

[[nodiscard]] Result<std::unique_ptr<Shell>> build_shell(Builder::Parts parts, AppContext context);

// The page-side bridge injected before the page's script, with the invoke key filled in.
[[nodiscard]] std::string bridge_script(std::string_view invoke_key);

// The application-data folder on this platform for an identifier.
[[nodiscard]] Result<std::filesystem::path> app_data_dir_for(std::string_view identifier);

}  // namespace webshell::detail
