// The application-data folders on Windows: the user's roaming application data for the
// application's files, the local one for what belongs to this machine.
#include "webshell/win32/known_folder.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "webshell/detail/backend.hpp"
#include "webshell/win32/text.hpp"

namespace webshell::detail {
namespace {

Result<std::filesystem::path> known_folder_for(REFKNOWNFOLDERID folder_id, std::string_view identifier) {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(folder_id, KF_FLAG_DEFAULT, nullptr, &folder);
    if (FAILED(result)) {
        CoTaskMemFree(folder);
        return std::unexpected(win32::error_text(static_cast<unsigned long>(result)));
    }
    std::filesystem::path dir(folder);
    CoTaskMemFree(folder);
    return dir / win32::widen(identifier);
}

}  // namespace

Result<std::filesystem::path> app_data_dir_for(std::string_view identifier) {
    return known_folder_for(FOLDERID_RoamingAppData, identifier);
}

Result<std::filesystem::path> local_app_data_dir_for(std::string_view identifier) {
    return known_folder_for(FOLDERID_LocalAppData, identifier);
}

}  // namespace webshell::detail
