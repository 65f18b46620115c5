// Installs whose every file is in the staging folder beforehand, so that no pet service
// is asked and they run on each platform's own file system: a publish over an installed
// pack, and the staging folder's name taken during an install. Under wine, file names
// are told apart without regard to case, as on NTFS.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "petpacks/petpacks.hpp"
#include "petpacks/testing/packs.hpp"
#include "store/testing/temp_dir.hpp"
#include "webshell/testing/fake_app.hpp"

namespace petpacks {
namespace {

namespace fs = std::filesystem;
using store::testing::names_in;

// No file is fetched: every one is staged, and this port is never asked.
constexpr const char* UNASKED_ORIGIN = "http://127.0.0.1:9";
constexpr std::string_view BUILDING_HOME = "正在搭建本地小窝…";

#ifdef _WIN32
// A folder held open there cannot be renamed: the staging folder keeps its name.
constexpr bool HELD_FOLDERS_KEEP_THEIR_NAMES = true;
#else
constexpr bool HELD_FOLDERS_KEEP_THEIR_NAMES = false;
#endif

std::string stop_text(const std::expected<InstalledPack, InstallStop>& result) {
    if (result) return "installed";
    if (const auto* text = std::get_if<std::string>(&result.error())) return *text;
    return "links expired";
}

// The pack with the sprite of act01, which carries no digest in its name, renamed.
testing::Pack with_sprite_named(testing::Pack pack, const std::string& name) {
    for (auto& file : pack.files) {
        if (file.path == "act01.png") file.path = name;
    }
    pack.manifest["actions"]["act01"]["file"] = name;
    return pack;
}

class StagedInstallTest : public ::testing::Test {
protected:
    StagedInstallTest() : client(ClaimClient::create().value()) { app.data_dir = data.path(); }

    records::ClaimPayload payload(const testing::Pack& pack) { return testing::payload_of(pack, UNASKED_ORIGIN); }

    void stage(const testing::Pack& pack) {
        for (const auto& file : pack.files) store::testing::write_file(staging_dir() / file.path, file.content);
    }

    std::expected<InstalledPack, InstallStop> install(const testing::Pack& pack) {
        return install_pet_pack(app, client, payload(pack), channel);
    }

    void expect_installed(const testing::Pack& pack) {
        for (const auto& file : pack.files) {
            EXPECT_EQ(store::testing::read_file(version_dir() / file.path), file.content) << file.path;
        }
    }

    fs::path pet_dir() const { return data.path() / "pets" / "cat-01"; }
    fs::path version_dir() const { return pet_dir() / "v1"; }
    fs::path staging_dir() const { return pet_dir() / ".v1.download"; }

    store::testing::TempDir data;
    webshell::testing::FakeApp app;
    webshell::testing::RecordingChannel channel;
    ClaimClient client;
};

// The old pack's files that the new list lacks go along into staging for the record in
// force until the claim records the new pack. Which are lacking is judged as the file
// system tells names apart, and none is ever written over a file gathered for the new
// pack: on NTFS an old Idle.png and a new idle.png are one file.
TEST_F(StagedInstallTest, AnOldFileNamedLikeANewOneButForCaseNeverTakesItsPlace) {
    const auto old_pack = with_sprite_named(testing::make_pack({.file_count = 3, .seed = 1}), "Idle.png");
    auto new_pack = with_sprite_named(testing::make_pack({.file_count = 3, .seed = 2}), "idle.png");
    new_pack.manifest["release"] = "second";
    ASSERT_EQ(new_pack.files[2].path, "idle.png");
    ASSERT_NE(old_pack.files[2].content, new_pack.files[2].content);
    stage(old_pack);
    ASSERT_TRUE(install(old_pack).has_value());

    stage(new_pack);
    const auto installed = install(new_pack);
    ASSERT_TRUE(installed.has_value()) << stop_text(installed);
    expect_installed(new_pack);
    EXPECT_TRUE(local_pet_is_current(version_dir(), payload(new_pack)));
    for (const auto& name : installed->carried) EXPECT_NE(name, "idle.png");
}

// A publish without the swap, cut short between its two renames, left the old pack in a
// backup and no version folder: the repair puts the newest backup back, as it opened it.
TEST_F(StagedInstallTest, TheRepairPutsBackTheNewestBackupWhereTheVersionFolderIsMissing) {
    const auto pack = testing::make_pack({.file_count = 3});
    stage(pack);
    const auto installed = install(pack);
    ASSERT_TRUE(installed.has_value()) << stop_text(installed);
    fs::rename(version_dir(), pet_dir() / ".v1.previous-1000");
    fs::create_directories(pet_dir() / ".v1.previous-999");
    store::testing::write_file(pet_dir() / ".v1.previous-2000", "a file is no backup");

    restore_recorded_pack(app, installed->pet);

    EXPECT_TRUE(local_pet_is_current(version_dir(), payload(pack)));
    EXPECT_EQ(names_in(pet_dir()), (std::vector<std::string>{".v1.previous-2000", ".v1.previous-999", "v1"}));
}

// What a hostile program of the user's puts under the staging folder's name once it has
// moved the folder away, as the install is about to write manifest.json and publish.
enum class Impostor { Folder, LinkOutside };

// The install writes only into the folder it prepared and publishes only that folder:
// where the platform lets the folder be moved away meanwhile, the install ends with the
// publish's text and the impostor gets nothing; where the folder cannot be moved while the
// install holds it, the install ends as it would undisturbed.
TEST_F(StagedInstallTest, WhatTakesTheStagingFoldersNameMidInstallIsNeitherWrittenToNorPublished) {
    struct Row {
        const char* name;
        Impostor impostor;
    };
    const Row rows[] = {
        {"a folder of its own", Impostor::Folder},
        {"a link to a folder outside the data folder", Impostor::LinkOutside},
    };
    const auto pack = testing::make_pack({.file_count = 3});
    store::testing::TempDir outside;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(data.path() / "pets");
        const fs::path moved_away = data.path() / "moved-away";
        fs::remove_all(moved_away);
        stage(pack);
        std::optional<bool> moved;
        channel.on_message = [&](const std::string& json_text) {
            if (nlohmann::json::parse(json_text)["message"] != BUILDING_HOME) return;
            std::error_code error;
            fs::rename(staging_dir(), moved_away, error);
            moved = !error;
            if (error) return;
            if (row.impostor == Impostor::Folder) {
                store::testing::write_file(staging_dir() / "planted.txt", "the impostor's");
            } else {
                fs::create_directory_symlink(outside.path(), staging_dir());
            }
        };
        const auto result = install(pack);
        channel.on_message = nullptr;

        ASSERT_TRUE(moved.has_value()) << "the install never reached its last stage";
        EXPECT_EQ(*moved, !HELD_FOLDERS_KEEP_THEIR_NAMES);
        EXPECT_TRUE(fs::is_empty(outside.path()));
        EXPECT_FALSE(fs::is_symlink(version_dir()));
        EXPECT_FALSE(fs::exists(version_dir() / "planted.txt"));
        if (*moved) {
            EXPECT_EQ(stop_text(result), "无法发布桌宠资源：Stale file handle");
            EXPECT_FALSE(fs::exists(fs::symlink_status(version_dir())));
            if (row.impostor == Impostor::Folder) {
                EXPECT_EQ(names_in(staging_dir()), std::vector<std::string>{"planted.txt"});
            } else {
                EXPECT_EQ(fs::read_symlink(staging_dir()), outside.path());
            }
            // Everything gathered went into the folder the install prepared, wherever it is now.
            EXPECT_TRUE(local_pet_is_current(moved_away, payload(pack)));
        } else {
            ASSERT_TRUE(result.has_value()) << stop_text(result);
            EXPECT_TRUE(local_pet_is_current(version_dir(), payload(pack)));
            EXPECT_EQ(names_in(pet_dir()), std::vector<std::string>{"v1"});
        }
    }
}

}  // namespace
}  // namespace petpacks
