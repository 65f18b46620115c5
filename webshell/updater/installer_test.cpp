// Installer kinds, ZIP extraction into a real temporary directory, and the NSIS and
// MSI command lines.
#include <gtest/gtest.h>

#include "webshell/updater/installer.hpp"
#include "webshell/updater/testing/signing.hpp"

namespace webshell::updater {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::read_file;
using testing::TempDir;

// Tests the installer functions on in-memory bytes, on exact command-line strings and on archives
// unpacked into a temporary directory. The tables pair input with the expected result, and a
// scoped trace names the failing row. ZipWriter builds archives byte by byte: add appends a local
// header and content to one string and a central record to another, and bytes() joins them with
// the end record. The extraction tests hand those bytes to extract_zip, then check either the
// resulting files or the exact error text.
Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(InstallerKind, TellsArchivesWindowsInstallersAndExecutables) {
    using K = InstallerKind;
    // The ELF literal is split after `\x7F` because E is a hex digit and the escape would swallow
    // it. The near misses count as much as the matches: seven of the eight compound-file bytes, or
    // `PK00` followed by an end record, must give nullopt.
    const std::pair<std::string_view, std::optional<K>> rows[] = {
        {std::string_view("PK\x03\x04rest", 8), K::Zip},
        {std::string_view("PK\x05\x06", 4), K::Zip},
        {std::string_view("PK\x07\x08", 4), K::Zip},
        {std::string_view("PK00PK\x03\x04", 8), K::Zip},
        {std::string_view("PK00PK\x05\x06", 8), std::nullopt},
        {"MZ\x90", K::Nsis},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1....", K::Msi},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A", std::nullopt},
        {"\x7F"
         "ELF\x02\x01",
         K::Executable},
        {"#!/bin/sh\n", K::Executable},
        {"PK", std::nullopt},
        {"M", std::nullopt},
        {"", std::nullopt},
        {"<html>", std::nullopt},
    };
    for (const auto& [input, kind] : rows) {
        SCOPED_TRACE(::testing::PrintToString(std::string(input)));
        EXPECT_EQ(detect_installer_kind(bytes(input)), kind);
    }
}

TEST(InstallerCommandLine, NsisTakesTheModeAndTheQuotedLaunchArguments) {
    EXPECT_EQ(nsis_parameters(InstallMode::Passive, {}), "/P /R /UPDATE /ARGS");
    EXPECT_EQ(nsis_parameters(InstallMode::Quiet, {}), "/S /R /UPDATE /ARGS");
    EXPECT_EQ(nsis_parameters(InstallMode::BasicUi, {}), "/UPDATE /ARGS");
    // `C:\dir\` needs no wrapping, so its last backslash stays single, while `C:\my dir\` is
    // wrapped and ends in two before the closing quote. For `a"b` no backslash is pending, so 0 *
    // 2 + 1 = 1 is written.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"--flag", "--flag"},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"", "\"\""},
        {"/x", "\"/x\""},
        {"a\"b", "a\\\"b"},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"back\\\\\"q", "back\\\\\\\\\\\"q"},
        {"a\\b", "a\\b"},
    };
    for (const auto& [arg, quoted] : rows) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(quote_windows_argument(arg), quoted);
    }
    EXPECT_EQ(nsis_parameters(InstallMode::Passive, {"--a", "b c"}), "/P /R /UPDATE /ARGS --a \"b c\"");
}

TEST(InstallerCommandLine, MsiRelaunchesWithItsArgumentsInTheProperty) {
    EXPECT_EQ(msi_parameters("C:\\Temp\\p.msi", InstallMode::Passive, {}),
              "/i \"C:\\Temp\\p.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
    EXPECT_EQ(msi_parameters("p.msi", InstallMode::Quiet, {}),
              "/i \"p.msi\" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
    EXPECT_EQ(msi_parameters("p.msi", InstallMode::BasicUi, {}),
              "/i \"p.msi\" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
    // Takes each path of the escaping once: plain text stays bare, a space wraps the whole
    // argument, an option wraps just the part after `=`, the quote in `q"x` becomes four, and the
    // empty argument is four quotes. The fifth quote at the very end closes the property.
    EXPECT_EQ(msi_parameters("p.msi", InstallMode::Passive, {"--a", "two words", "-k=v w", "q\"x", ""}),
              "/i \"p.msi\" /passive /promptrestart AUTOLAUNCHAPP=True "
              "LAUNCHAPPARGS=\"--a \"\"two words\"\" -k=\"\"v w\"\" \"\"q\"\"\"\"x\"\" \"\"\"\"\"");
    EXPECT_EQ(msiexec_program("C:\\Windows"), "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(msiexec_program(std::nullopt), "msiexec.exe");
}

// A stored (uncompressed) ZIP archive written by hand, so that entry names can be
// anything, unsafe ones included.
class ZipWriter {
public:
    // A non-zero unix_mode marks the entry as made on Unix with that mode.
    ZipWriter& add(std::string name, std::string_view content, std::uint32_t unix_mode = 0) {
        const std::uint32_t crc = crc32(content);
        // Taken before the header is appended, so it is where this entry's local header starts;
        // the central record stores it for the reader.
        const auto offset = static_cast<std::uint32_t>(m_data.size());
        put32(m_data, 0x04034b50);
        put_common(m_data, crc, content.size(), name.size());
        put16(m_data, 0);  // extra length
        m_data += name;
        m_data += content;

        put32(m_central, 0x02014b50);
        // The high byte names the system and the low byte the version. is_link_entry looks at the
        // mode only when the system is Unix.
        put16(m_central, unix_mode != 0 ? (3u << 8) | 20 : 20);  // made by (3: Unix)
        put_common(m_central, crc, content.size(), name.size());
        put16(m_central, 0);                // extra length
        put16(m_central, 0);                // comment length
        put16(m_central, 0);                // disk
        put16(m_central, 0);                // internal attributes
        // The mode goes in the upper half, and is_link_entry shifts it down by 16 again, so
        // 0120777 arrives there unchanged.
        put32(m_central, unix_mode << 16);  // external attributes
        put32(m_central, offset);
        m_central += name;
        ++m_entries;
        return *this;
    }
    Bytes bytes() const {
        // The central directory follows the entry data directly, so m_data.size() is also its
        // offset, written below. Working on a copy leaves the writer ready for more entries.
        std::string out = m_data + m_central;
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        put16(out, m_entries);
        put16(out, m_entries);
        put32(out, static_cast<std::uint32_t>(m_central.size()));
        put32(out, static_cast<std::uint32_t>(m_data.size()));
        put16(out, 0);
        return {out.begin(), out.end()};
    }

private:
    static void put16(std::string& s, std::uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    }
    static void put32(std::string& s, std::uint32_t v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    }
    // Writes the 24 bytes that local and central headers share, in the same order. With the 4-byte
    // signature before and the 2-byte extra length after, the local header is 30 bytes, which the
    // broken-checksum test counts on.
    static void put_common(std::string& s, std::uint32_t crc, std::size_t size, std::size_t name_length) {
        put16(s, 20);      // version needed
        put16(s, 0x0800);  // names are UTF-8
        put16(s, 0);       // stored
        put16(s, 0);       // time
        put16(s, 0x21);    // date: 1980-01-01
        put32(s, crc);
        put32(s, static_cast<std::uint32_t>(size));
        put32(s, static_cast<std::uint32_t>(size));
        put16(s, static_cast<std::uint32_t>(name_length));
    }
    static std::uint32_t crc32(std::string_view data) {
        std::uint32_t crc = 0xFFFFFFFF;
        for (const char ch : data) {
            crc ^= static_cast<std::uint8_t>(ch);
            // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the
            // polynomial is applied without a branch. Empty content gives 0, because the final
            // inversion undoes the initial value.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        return ~crc;
    }
    std::string m_data;
    std::string m_central;
    std::uint32_t m_entries = 0;
};

TEST(ZipExtraction, WritesEntriesAndFindsTheInstallerAtTheTop) {
    struct Row {
        std::string_view name;
        ZipWriter archive;
        std::optional<std::pair<std::string_view, InstallerKind>> found;
    };
    // The rows without a result show the limits of the search: the extension's case matters,
    // subfolders aren't entered, and a directory called `x.exe` isn't an installer.
    const Row rows[] = {
        {"exe beside other files",
         ZipWriter().add("docs/", "").add("docs/readme.txt", "read me").add("setup.exe", "MZ installer"),
         std::pair{"setup.exe", InstallerKind::Nsis}},
        {"msi package", ZipWriter().add("notes.txt", "n").add("package.msi", "msi"),
         std::pair{"package.msi", InstallerKind::Msi}},
        {"only a text file", ZipWriter().add("readme.txt", "hello"), std::nullopt},
        {"extension in other case", ZipWriter().add("SETUP.EXE", "MZ"), std::nullopt},
        {"installer only in a subfolder", ZipWriter().add("bin/setup.exe", "MZ"), std::nullopt},
        {"a directory named like an installer", ZipWriter().add("x.exe/", "").add("x.exe/a", "a"), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        // Nothing here creates `out`; extract_zip makes it while creating the parent directory of
        // the first entry.
        const auto extracted = extract_zip(row.archive.bytes(), dir.path / "out", TransferLimits{});
        ASSERT_TRUE(extracted) << extracted.error();
        const auto found = find_installer(dir.path / "out");
        if (row.found) {
            ASSERT_TRUE(found) << found.error();
            EXPECT_EQ(found->path, dir.path / "out" / row.found->first);
            EXPECT_EQ(found->kind, row.found->second);
        } else {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error(), "binary for the current target not found in the archive");
        }
    }
    TempDir dir;
    ASSERT_TRUE(extract_zip(ZipWriter().add("a/b/c.txt", "deep").bytes(), dir.path / "out", TransferLimits{}));
    EXPECT_EQ(read_file(dir.path / "out" / "a" / "b" / "c.txt"), "deep");
}

TEST(ZipExtraction, RefusesUnsafeNamesAndOversizedArchives) {
    TransferLimits small;
    small.max_extracted_bytes = 100;
    small.max_archive_entries = 3;
    Bytes crc_broken = ZipWriter().add("setup.exe", "MZ0123456789").bytes();
    // The content starts at 30 + 9 = 39, so index 44 is its sixth byte, the `3`. The headers stay
    // intact, and the changed bit shows up when the data is read to its end.
    crc_broken[30 + 9 + 5] ^= 1;  // a byte of the content, after the local header and the name
    Bytes truncated = ZipWriter().add("setup.exe", "MZ").bytes();
    // The end record is 22 bytes long here; cutting 10 leaves no complete one to open the archive
    // by.
    truncated.resize(truncated.size() - 10);

    // Every row runs under the small limits. In the size row a.txt fits with 60 bytes and b.exe
    // brings the total to 120, past 100. The `docs/` entry with mode 040755 has to pass, so that
    // the link after it is what fails.
    const std::pair<Bytes, std::string_view> rows[] = {
        {ZipWriter().add("/abs.exe", "MZ").bytes(), "the archive entry `/abs.exe` has an unsafe path"},
        {ZipWriter().add("../up.exe", "MZ").bytes(), "the archive entry `../up.exe` has an unsafe path"},
        {ZipWriter().add("a/../../up.exe", "MZ").bytes(), "the archive entry `a/../../up.exe` has an unsafe path"},
        {ZipWriter().add("a/..", "MZ").bytes(), "the archive entry `a/..` has an unsafe path"},
        {ZipWriter().add("..\\up.exe", "MZ").bytes(), "the archive entry `..\\up.exe` has an unsafe path"},
        {ZipWriter().add("C:up.exe", "MZ").bytes(), "the archive entry `C:up.exe` has an unsafe path"},
        {ZipWriter().add("c:/up.exe", "MZ").bytes(), "the archive entry `c:/up.exe` has an unsafe path"},
        {ZipWriter().add("setup.exe", "/etc/passwd", 0120777).bytes(), "the archive entry `setup.exe` is a link"},
        {ZipWriter().add("docs/", "", 040755).add("docs/a.lnk", "../../up.exe", 0120777).bytes(),
         "the archive entry `docs/a.lnk` is a link"},
        {ZipWriter().add("a.txt", std::string(60, 'a')).add("b.exe", std::string(60, 'b')).bytes(),
         "the archive expands to more than 100 bytes"},
        {ZipWriter().add("1", "").add("2", "").add("3", "").add("4", "").bytes(),
         "the archive has more than 3 entries"},
        {crc_broken, "CRC error"},
        {truncated, "Not a zip archive"},
    };
    for (const auto& [archive, error] : rows) {
        SCOPED_TRACE(error);
        TempDir dir;
        const auto extracted = extract_zip(archive, dir.path / "out", small);
        ASSERT_FALSE(extracted);
        EXPECT_EQ(extracted.error(), error);
        // From `out`, both `../up.exe` and `a/../../up.exe` lead to up.exe directly in the
        // temporary directory; the second check looks one level higher.
        EXPECT_FALSE(fs::exists(dir.path / "up.exe"));
        EXPECT_FALSE(fs::exists(dir.path.parent_path() / "up.exe"));
    }
}

}  // namespace
}  // namespace webshell::updater
