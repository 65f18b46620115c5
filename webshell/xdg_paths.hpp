// Where this application keeps its data on Linux. Pure, so the rule can be tested
// without touching the environment. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "records/result.hpp"

namespace webshell {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share, joined with the
// identifier; the error says why neither gives a folder.
[[nodiscard]] records::Result<std::filesystem::path> xdg_data_dir(std::optional<std::string_view> xdg_data_home,
                                                                  std::optional<std::string_view> home,
                                                                  std::string_view identifier);

}  // namespace webshell
