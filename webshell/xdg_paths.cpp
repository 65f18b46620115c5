/*
 * Chooses the data folder by examining only the text of the values passed in; no folder is looked
 * up or created.
 */
#include "webshell/xdg_paths.hpp"

namespace webshell {

records::Result<std::filesystem::path> xdg_data_dir(std::optional<std::string_view> xdg_data_home,
                                                    std::optional<std::string_view> home, std::string_view identifier) {
    namespace fs = std::filesystem;
    // A relative XDG_DATA_HOME is invalid and is ignored like an unset one.
    if (xdg_data_home && fs::path(*xdg_data_home).is_absolute()) return fs::path(*xdg_data_home) / identifier;
    // An empty HOME counts as unset here; otherwise the next check would report it as not
    // absolute.
    if (!home || home->empty()) return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME is set"));
    if (!fs::path(*home).is_absolute()) return std::unexpected("HOME is not an absolute path: " + std::string(*home));
    return fs::path(*home) / ".local" / "share" / identifier;
}

}  // namespace webshell
