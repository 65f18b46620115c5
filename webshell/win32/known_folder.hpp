// The user's known folders on Windows, joined with the application's identifier. Any
// thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "records/result.hpp"

namespace webshell::detail {

// The local (not roaming) application-data folder: what belongs to this machine only,
// such as the web view's profile, outside the asset protocol's scope.
[[nodiscard]] records::Result<std::filesystem::path> local_app_data_dir_for(std::string_view identifier);

}  // namespace webshell::detail
