// The application-data folder on Linux, from this process's environment.
#include <cstdlib>

#include "webshell/detail/backend.hpp"
#include "webshell/xdg_paths.hpp"

namespace webshell::detail {

Result<std::filesystem::path> app_data_dir_for(std::string_view identifier) {
    auto variable = [](const char* name) -> std::optional<std::string_view> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string_view(value);
    };
    return xdg_data_dir(variable("XDG_DATA_HOME"), variable("HOME"), identifier);
}

}  // namespace webshell::detail
