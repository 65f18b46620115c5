// Windows: an NSIS installer, an MSI package, or a ZIP archive holding one, written
// into a new temporary directory and opened through the shell after the clean-up;
// the process then ends.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <utility>

#include "webshell/child_environment.hpp"
#include "webshell/updater/installer.hpp"
#include "webshell/win32/text.hpp"

namespace webshell::updater {
namespace {

constexpr int RANDOM_SUFFIX_LENGTH = 6;
constexpr int CREATE_ATTEMPTS = 16;

using webshell::win32::narrow;
using webshell::win32::widen;

std::string utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

Result<std::filesystem::path> make_temp_dir(const Offer& offer) {
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected(ec.message());
    constexpr std::string_view ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, ALPHABET.size() - 1);
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        std::string name = temp_dir_prefix(offer);
        for (int i = 0; i < RANDOM_SUFFIX_LENGTH; ++i) name += ALPHABET[pick(random)];
        const auto dir = temp / std::filesystem::path(widen(name));
        if (std::filesystem::create_directory(dir, ec)) return dir;
        if (ec) return std::unexpected(ec.message());
    }
    return std::unexpected(std::string("cannot create a temporary directory for the installer"));
}

Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return std::unexpected("cannot write `" + utf8(path) + "`");
    return {};
}

std::optional<std::string> system_root() {
    const wchar_t* value = _wgetenv(L"SYSTEMROOT");
    if (!value) return std::nullopt;
    return narrow(value);
}

// The installer file in `dir`: the bytes themselves, or the first one in the archive.
Result<FoundInstaller> prepare(const Offer& offer, InstallerKind kind, std::span<const std::uint8_t> installer,
                               const std::filesystem::path& dir) {
    if (kind == InstallerKind::Zip) {
        if (auto extracted = extract_zip(installer, dir, offer.config.limits); !extracted) {
            return std::unexpected(std::move(extracted.error()));
        }
        return find_installer(dir);
    }
    const std::string extension = kind == InstallerKind::Nsis ? ".exe" : ".msi";
    FoundInstaller found{dir / std::filesystem::path(widen(installer_stem(offer) + extension)), kind};
    if (auto written = write_file(found.path, installer); !written) return std::unexpected(std::move(written.error()));
    return found;
}

}  // namespace

Target this_target() { return WINDOWS_NSIS_TARGET; }

Result<void> install(App& app, const Offer& offer, std::span<const std::uint8_t> installer) {
    const auto kind = detect_installer_kind(installer);
    if (!kind || *kind == InstallerKind::Executable) return std::unexpected(std::string(INVALID_INSTALLER_FORMAT));
    auto dir = make_temp_dir(offer);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto prepared = prepare(offer, *kind, installer, *dir);
    if (!prepared) {
        std::error_code ec;
        std::filesystem::remove_all(*dir, ec);
        return std::unexpected(std::move(prepared.error()));
    }
    const FoundInstaller& found = *prepared;

    std::wstring program;
    std::wstring parameters;
    if (found.kind == InstallerKind::Nsis) {
        program = found.path.wstring();
        parameters = widen(nsis_parameters(offer.config.mode, offer.config.launch_args));
    } else {
        program = widen(msiexec_program(system_root()));
        parameters = widen(msi_parameters(utf8(found.path), offer.config.mode, offer.config.launch_args));
    }
    app.cleanup_before_exit();
    // The open verb takes no environment: the installer inherits this process's, which
    // ends next, without what the shell set for itself.
    webshell::drop_own_variables();
    // The result is not examined: the process ends either way.
    ShellExecuteW(nullptr, L"open", program.c_str(), parameters.c_str(), nullptr, SW_SHOW);
    app.exit_now(0);
    std::unreachable();  // exit_now ends the process
}

}  // namespace webshell::updater
