// How the facility turns verified installer bytes into a started installer: the kind
// of the bytes, ZIP extraction, and the NSIS and MSI command lines. Pure functions
// and file-system work; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/updater/updater.hpp"

namespace webshell::updater {

enum class InstallerKind {
    Zip,         // an archive holding an .exe or .msi
    Nsis,        // a Windows executable ("MZ")
    Msi,         // a compound file
    Executable,  // an ELF file or a script beginning with "#!" (Linux)
};

[[nodiscard]] std::optional<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> bytes);

inline constexpr std::string_view INVALID_INSTALLER_FORMAT = "invalid updater binary format";

// The name of the new temporary directory and of the installer file in it.
[[nodiscard]] std::string temp_dir_prefix(const Offer& offer);  // "<package>-<version>-updater-"
[[nodiscard]] std::string installer_stem(const Offer& offer);   // "<package>-<version>-installer"

// Writes the archive's entries below `dir`. Entries with absolute paths, "..",
// backslashes or drive letters are refused, and so is an archive that expands past
// the limits.
[[nodiscard]] Result<void> extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& dir,
                                       const TransferLimits& limits);

// The first file of `dir` in listing order whose extension is exactly "exe" or "msi".
struct FoundInstaller {
    std::filesystem::path path;
    InstallerKind kind;
};
[[nodiscard]] Result<FoundInstaller> find_installer(const std::filesystem::path& dir);

// One argument quoted for the Windows command line: wrapped in double quotes when it
// is empty or holds a space, a tab or "/", with the backslashes before quotes doubled.
[[nodiscard]] std::string quote_windows_argument(std::string_view arg);

// The parameter text of an NSIS installer, e.g. "/P /R /UPDATE /ARGS".
[[nodiscard]] std::string nsis_parameters(InstallMode mode, const std::vector<std::string>& launch_args);

// The parameter text of msiexec for a package.
[[nodiscard]] std::string msi_parameters(std::string_view package_path, InstallMode mode,
                                         const std::vector<std::string>& launch_args);

// "<SYSTEMROOT>\System32\msiexec.exe", or "msiexec.exe" when SYSTEMROOT is not set.
[[nodiscard]] std::string msiexec_program(std::optional<std::string_view> system_root);

}  // namespace webshell::updater
