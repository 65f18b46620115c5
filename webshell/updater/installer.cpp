// Installer kinds, ZIP extraction and the installer command lines.
#include "webshell/updater/installer.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>

namespace webshell::updater {
namespace {

// Identifies installer bytes by their prefix, unpacks ZIP archives to disk and builds the
// parameter text for NSIS and MSI installers. Input shorter than a prefix doesn't match it. For an
// archive, extract_zip has to fill the directory before find_installer scans its top level for the
// .exe or .msi. The command-line half is pure text work: each launch argument is quoted by its
// installer's own rules, then joined with spaces. No state is kept between calls, and extraction
// and search report failures as error text.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

std::optional<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> b) {
    // An archive can open with a local file header (3, 4), with the end record when it holds no
    // entries (5, 6), or with a split-archive marker (7, 8). The PK00 form also needs a local
    // header right behind it, so all eight bytes must match.
    if (starts_with(b, {'P', 'K', 3, 4}) || starts_with(b, {'P', 'K', 5, 6}) || starts_with(b, {'P', 'K', 7, 8}) ||
        starts_with(b, {'P', 'K', '0', '0', 'P', 'K', 3, 4})) {
        return InstallerKind::Zip;
    }
    if (starts_with(b, {'M', 'Z'})) return InstallerKind::Nsis;
    if (starts_with(b, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return InstallerKind::Msi;
    if (starts_with(b, {0x7F, 'E', 'L', 'F'}) || starts_with(b, {'#', '!'})) return InstallerKind::Executable;
    return std::nullopt;
}

std::string temp_dir_prefix(const Offer& offer) {
    return offer.config.package_name + "-" + offer.version.text() + "-updater-";
}

std::string installer_stem(const Offer& offer) {
    return offer.config.package_name + "-" + offer.version.text() + "-installer";
}

namespace {

// Entry names stay below the extraction directory on every platform.
bool is_safe_entry_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    // Windows takes a backslash as a separator, which the split on '/' below would miss, and a
    // colon as part of a drive name, so joining `C:up.exe` could drop the directory. Refusing both
    // everywhere gives an archive the same answer on every platform.
    if (name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos) return false;
    std::size_t start = 0;
    // For `docs/` the second pass starts at 5, equal to the size, and sees an empty last part;
    // substr accepts that position. Whole components are compared, so `a/..` is refused while
    // `a..b` passes.
    while (start <= name.size()) {
        const auto slash = name.find('/', start);
        const auto part = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
        if (part == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

std::filesystem::path utf8_path(std::string_view name) {
    // Building from char8_t makes the path convert from UTF-8; on Windows a plain char string
    // would be read in the active code page.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// An entry made on Unix whose mode says symbolic link. It would be written as a plain
// file holding the link's target, but an installer archive has no business with links.
bool is_link_entry(zip_t* zip, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return false;
    constexpr zip_uint32_t FILE_TYPE = 0170000;
    constexpr zip_uint32_t LINK_TYPE = 0120000;
    // For Unix entries the upper 16 bits hold the mode. With 0120777 the mask leaves 0120000, the
    // link type; a directory's 040755 leaves 040000 and doesn't match.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & FILE_TYPE) == LINK_TYPE;
}

}  // namespace

Result<void> extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& dir,
                         const TransferLimits& limits) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 means libzip doesn't take over the buffer: it reads from the caller's span, which must
    // stay alive until the archive is closed on leaving this function.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (!source) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(text));
    }
    // A successful open hands the source to the archive, so ZipCloser releases it too. A failed
    // open leaves it with the caller, which is why the branch below frees it by hand.
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip) {
        zip_source_free(source);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(text));
    }
    zip_error_fini(&error);

    const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
    if (entries < 0 || static_cast<std::uint64_t>(entries) > limits.max_archive_entries) {
        return std::unexpected("the archive has more than " + std::to_string(limits.max_archive_entries) + " entries");
    }
    std::uint64_t written = 0;
    std::vector<char> buffer(64 * 1024);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* raw_name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!raw_name) return std::unexpected(std::string(zip_strerror(zip.get())));
        const std::string_view name(raw_name);
        if (!is_safe_entry_name(name)) {
            return std::unexpected("the archive entry `" + std::string(name) + "` has an unsafe path");
        }
        if (is_link_entry(zip.get(), static_cast<zip_uint64_t>(i))) {
            return std::unexpected("the archive entry `" + std::string(name) + "` is a link");
        }
        const std::filesystem::path target = dir / utf8_path(name);
        std::error_code ec;
        if (name.back() == '/') {
            std::filesystem::create_directories(target, ec);
            if (ec) return std::unexpected(ec.message());
            continue;
        }
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(ec.message());

        std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0));
        if (!entry) return std::unexpected(std::string(zip_strerror(zip.get())));
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) {
            return std::unexpected("cannot create `" + target.string() +
                                   "`: " + std::generic_category().message(errno));
        }
        while (true) {
            // libzip compares the CRC on reaching the end of the data, so reading goes on until it
            // returns 0; stopping earlier would miss a damaged entry.
            const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
            if (n < 0) return std::unexpected(std::string(zip_file_strerror(entry.get())));
            if (n == 0) break;
            written += static_cast<std::uint64_t>(n);
            // Counts bytes really unpacked, over all entries together, not the sizes declared in
            // headers. Files already written stay on disk after a failure, so an error doesn't
            // mean an empty directory.
            if (written > limits.max_extracted_bytes) {
                return std::unexpected("the archive expands to more than " +
                                       std::to_string(limits.max_extracted_bytes) + " bytes");
            }
            out.write(buffer.data(), n);
            if (!out) return std::unexpected("cannot write `" + target.string() + "`");
        }
        // Closing flushes the stream's buffer, so a late failure such as a full disk may show up
        // only here; the destructor would swallow it.
        out.close();
        if (!out) return std::unexpected("cannot write `" + target.string() + "`");
    }
    return {};
}

Result<FoundInstaller> find_installer(const std::filesystem::path& dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Keeps out a directory named like `x.exe`. If the status check itself fails, the entry is
        // skipped and the next increment resets ec.
        if (!it->is_regular_file(ec)) continue;
        const auto extension = it->path().extension();
        if (extension == ".exe") return FoundInstaller{it->path(), InstallerKind::Nsis};
        if (extension == ".msi") return FoundInstaller{it->path(), InstallerKind::Msi};
    }
    if (ec) return std::unexpected(ec.message());
    return std::unexpected(std::string("binary for the current target not found in the archive"));
}

std::string quote_windows_argument(std::string_view arg) {
    const bool wrap = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (wrap) out += '"';
    // Backslashes are held back until the next character shows whether they precede a quote. In
    // `back\\"q` two are pending at the quote, giving 2 * 2 + 1 = 5; in `a\b` the single one is
    // copied unchanged.
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes directly before a quote are doubled, and the quote gets one of its own.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes of a wrapped argument stand before the closing quote and would escape
    // it if left single, so `C:\my dir\` ends in two backslashes and a quote.
    out.append(wrap ? backslashes * 2 : backslashes, '\\');
    if (wrap) out += '"';
    return out;
}

namespace {

std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& p : parts) {
        // The test looks at the text so far, so an empty part at the front would leave no trace.
        // Both quoting functions therefore write an empty argument as quotes.
        if (!text.empty()) text += ' ';
        text += p;
    }
    return text;
}

std::vector<std::string> nsis_mode_arguments(InstallMode mode) {
    switch (mode) {
        case InstallMode::BasicUi: return {};
        case InstallMode::Quiet: return {"/S", "/R"};
        case InstallMode::Passive: return {"/P", "/R"};
    }
    return {};
}

std::string_view msi_mode_argument(InstallMode mode) {
    switch (mode) {
        case InstallMode::BasicUi: return "/qb+";
        case InstallMode::Quiet: return "/quiet";
        case InstallMode::Passive: return "/passive";
    }
    return "/passive";
}

// An argument inside the LAUNCHAPPARGS property, whose own quotes MSI doubles twice over.
std::string msi_launch_argument(const std::string& arg) {
    if (arg.empty()) return "\"\"\"\"";
    if (arg.find_first_of(" \"") == std::string::npos) return arg;
    std::string escaped;
    for (const char c : arg) {
        escaped += c == '"' ? std::string("\"\"\"\"") : std::string(1, c);
    }
    const auto wrap = [](std::string_view s) { return "\"\"" + std::string(s) + "\"\""; };
    const auto equals = escaped.find('=');
    // For `-k=v w` just the value is wrapped, giving `-k=""v w""`. Calling front() is valid
    // because an empty argument has already returned above.
    if (escaped.front() == '-' && equals != std::string::npos) {
        return escaped.substr(0, equals + 1) + wrap(std::string_view(escaped).substr(equals + 1));
    }
    return wrap(escaped);
}

}  // namespace

std::string nsis_parameters(InstallMode mode, const std::vector<std::string>& launch_args) {
    std::vector<std::string> parts = nsis_mode_arguments(mode);
    // The launch arguments follow /ARGS, which is written even when there are none; switches for
    // the installer itself belong before it.
    parts.emplace_back("/UPDATE");
    parts.emplace_back("/ARGS");
    for (const auto& arg : launch_args) parts.push_back(quote_windows_argument(arg));
    return join(parts);
}

std::string msi_parameters(std::string_view package_path, InstallMode mode,
                           const std::vector<std::string>& launch_args) {
    std::vector<std::string> launch;
    for (const auto& arg : launch_args) launch.push_back(msi_launch_argument(arg));
    // The path is quoted: the user's temporary folder often holds a space.
    return join({"/i", "\"" + std::string(package_path) + "\"", std::string(msi_mode_argument(mode)), "/promptrestart",
                 "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"" + join(launch) + "\""});
}

std::string msiexec_program(std::optional<std::string_view> system_root) {
    if (!system_root) return "msiexec.exe";
    return std::string(*system_root) + "\\System32\\msiexec.exe";
}

}  // namespace webshell::updater
