// The application-data folder on Windows: the user's roaming application data.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "webshell/detail/backend.hpp"
#include "webshell/win32/text.hpp"

namespace webshell::detail {

Result<std::filesystem::path> app_data_dir_for(std::string_view identifier) {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    if (FAILED(result)) {
        CoTaskMemFree(folder);
        return std::unexpected(win32::error_text(static_cast<unsigned long>(result)));
    }
    std::filesystem::path dir(folder);
    CoTaskMemFree(folder);
    return dir / win32::widen(identifier);
}

}  // namespace webshell::detail
