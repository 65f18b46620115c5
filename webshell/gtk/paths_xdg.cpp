// The application-data folder on Linux: $XDG_DATA_HOME (or ~/.local/share) joined
// with the bundle identifier.
#include <cstdlib>

#include "webshell/detail/backend.hpp"

namespace webshell::detail {

Result<std::filesystem::path> app_data_dir_for(std::string_view identifier) {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // The XDG rules ignore a relative value.
    if (data_home && data_home[0] == '/') {
        return std::filesystem::path(data_home) / identifier;
    }
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        return std::unexpected("no home directory (HOME is not set)");
    }
    return std::filesystem::path(home) / ".local" / "share" / identifier;
}

}  // namespace webshell::detail
