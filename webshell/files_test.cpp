// Folders held open and the order of file names, on each platform's own file system
// (under wine, names are told apart without regard to case, as on NTFS).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/temp_dir.hpp"
#include "webshell/files.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

#ifdef _WIN32
constexpr bool NAMES_IGNORE_CASE = true;
#else
constexpr bool NAMES_IGNORE_CASE = false;
#endif

fs::path utf8_path(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

// The order agrees with the file system itself: a file made under one name is found
// under the other exactly when the order holds the two names the same.
TEST(FileNameOrder, TellsNamesApartAsTheFileSystemDoes) {
    struct Row {
        const char* name;
        std::string first;
        std::string second;
        bool same_ignoring_case;
    };
    const Row rows[] = {
        {"the same bytes", "idle.png", "idle.png", true},
        {"ASCII letters in another case", "Idle.png", "idle.PNG", true},
        {"letters beyond ASCII in another case", "\xC3\x89t\xC3\xA9.png", "\xC3\xA9T\xC3\x89.png", true},
        {"a sharp s and a double s",
         "stra\xC3\x9F"
         "e.png",
         "STRASSE.png", false},
        {"another letter", "idle.png", "idla.png", false},
    };
    const webshell::FileNameOrder order;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bool same = !order(row.first, row.second) && !order(row.second, row.first);
        EXPECT_EQ(same, row.first == row.second || (NAMES_IGNORE_CASE && row.same_ignoring_case));
        TempDir dir;
        write_file(dir.path() / utf8_path(row.first), "x");
        EXPECT_EQ(fs::exists(dir.path() / utf8_path(row.second)), same);
    }
}

// A file goes along into another folder under its own name, and never takes the place of
// what is there already.
TEST(Directory, LinksAFileIntoAnotherFolderButNeverOverAnEntryThere) {
    enum class There { Nothing, File, Folder };
    struct Row {
        const char* name;
        There there;
        bool linked;
    };
    const Row rows[] = {
        {"nothing under the name", There::Nothing, true},
        {"a file under the name", There::File, false},
        {"a folder under the name", There::Folder, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        write_file(dir.path() / "old" / "idle.png", "old bytes");
        fs::create_directories(dir.path() / "new");
        if (row.there == There::File) write_file(dir.path() / "new" / "idle.png", "new bytes");
        if (row.there == There::Folder) write_file(dir.path() / "new" / "idle.png" / "inside", "kept");
        const auto from = webshell::Directory::open(dir.path() / "old").value();
        const auto to = webshell::Directory::open(dir.path() / "new").value();

        const std::error_code error = to.link_file_from(from, "idle.png");

        if (row.linked) {
            EXPECT_FALSE(error) << error.message();
            EXPECT_EQ(read_file(dir.path() / "new" / "idle.png"), "old bytes");
        } else {
            EXPECT_EQ(error, std::errc::file_exists);
        }
        if (row.there == There::File) {
            EXPECT_EQ(read_file(dir.path() / "new" / "idle.png"), "new bytes");
        }
        if (row.there == There::Folder) {
            EXPECT_EQ(read_file(dir.path() / "new" / "idle.png" / "inside"), "kept");
        }
        EXPECT_EQ(read_file(dir.path() / "old" / "idle.png"), "old bytes");
    }
}

// Removing a tree takes a link inside away as itself: what it leads to stays.
TEST(Directory, RemovesATreeAndNeverWhatALinkInItLeadsTo) {
    TempDir dir;
    write_file(dir.path() / "outside" / "keep.png", "kept");
    write_file(dir.path() / "held" / "stray" / "deep" / "a.png", "a");
    write_file(dir.path() / "held" / "stray" / "b.png", "b");
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "held" / "stray" / "deep" / "link");
    fs::create_symlink(dir.path() / "outside" / "keep.png", dir.path() / "held" / "stray" / "keep.png");
    const auto held = webshell::Directory::open(dir.path() / "held").value();

    EXPECT_FALSE(held.remove_tree("stray"));

    EXPECT_TRUE(fs::is_empty(dir.path() / "held"));
    EXPECT_EQ(read_file(dir.path() / "outside" / "keep.png"), "kept");
}

}  // namespace
