// A pack installation against a full disk and failing file calls: the staged files,
// manifest.json and the publish swap with its roll-back. Each fault answers its text,
// the installed copy (if any) stays whole, and the next install succeeds reusing every
// file verified before.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "petpacks/petpacks.hpp"
#include "petpacks/testing/fake_pet_service.hpp"
#include "petpacks/testing/pack_fixture.hpp"
#include "store/testing/temp_dir.hpp"
#include "test_support/gate.hpp"
#include "webshell/files.hpp"
#include "webshell/testing/fake_app.hpp"
#include "webshell/testing/file_faults.hpp"

namespace petpacks {
namespace {

namespace fs = std::filesystem;
using store::testing::names_in;
using namespace std::chrono_literals;
using webshell::testing::disk_full;
using webshell::testing::exchange_fails;
using webshell::testing::failing;
using webshell::testing::Fault;
using webshell::testing::FileFaults;
using webshell::testing::FileSizeLimit;
using webshell::testing::fsync_fails;
using webshell::testing::remove_fails;
using webshell::testing::rename_fails;

constexpr std::string_view BUILDING_HOME = "正在搭建本地小窝…";

// Progress messages, with a hook that runs on the installing thread as each one is sent.
class HookChannel : public webshell::Channel {
public:
    bool send(std::string json_text) override {
        const std::string message = nlohmann::json::parse(json_text)["message"];
        if (on_message) on_message(message);
        return true;
    }
    std::function<void(const std::string&)> on_message;
};

// Where in the install the fault starts: from the beginning, or once the files are
// all staged (as manifest.json is about to be written).
enum class From { Start, Staged };

struct Row {
    const char* name;
    Fault fault;
    From from;
    const char* error;
};

std::string stop_text(const std::expected<InstalledPack, InstallStop>& result) {
    if (result) return "installed";
    if (const auto* text = std::get_if<std::string>(&result.error())) return *text;
    return "links expired";
}

class InstallWriteFaultsTest : public ::testing::Test {
protected:
    InstallWriteFaultsTest() : client(make_client()) { app.data_dir = data.path(); }

    static ClaimClient make_client() {
        ClientSettings settings;
        settings.request_timeout = 60s;  // a success path: only a hang reaches it
        return ClaimClient::create(settings).value();
    }

    records::ClaimPayload payload(const testing::Pack& pack) { return testing::payload_of(pack, service.origin()); }

    std::expected<InstalledPack, InstallStop> install(const testing::Pack& pack) {
        HookChannel channel;
        return install_pet_pack(app, client, payload(pack), channel);
    }

    records::Result<records::DesktopState> claim() {
        HookChannel channel;
        ClaimSettings settings;
        settings.base_url = service.origin();
        settings.client.request_timeout = 60s;
        return claim_pet(app, "abcd-efgh-jkmn", channel, settings);
    }

    // The install with the row's fault in force from its starting point; it is lifted
    // before the install returns to the test.
    std::expected<InstalledPack, InstallStop> install_with(const testing::Pack& pack, const Row& row) {
        std::optional<FileFaults> faults;
        std::optional<FileSizeLimit> limit;
        const auto arm = [&] {
            faults.emplace(row.fault.rules);
            if (row.fault.size_limit) limit.emplace(*row.fault.size_limit);
        };
        HookChannel channel;
        if (row.from == From::Start) {
            arm();
        } else {
            channel.on_message = [&](const std::string& message) {
                if (message == BUILDING_HOME) arm();
            };
        }
        auto result = install_pet_pack(app, client, payload(pack), channel);
        if (limit) limit->lift();
        EXPECT_TRUE(faults.has_value()) << "the fault was never armed";
        if (faults && !row.fault.size_limit) {
            EXPECT_GT(faults->failures(), 0) << "the fault was never reached";
        }
        return result;
    }

    fs::path pet_dir() const { return data.path() / "pets" / "cat-01"; }
    fs::path version_dir() const { return pet_dir() / "v1"; }
    fs::path staging_dir() const { return pet_dir() / ".v1.download"; }

    std::set<std::string> verified_staged_files(const testing::Pack& pack) {
        std::set<std::string> names;
        const auto staging = webshell::Directory::open(staging_dir());
        if (!staging) return names;
        for (const auto& file : payload(pack).files) {
            if (verify_resource_file(*staging, file)) names.insert(file.path);
        }
        return names;
    }

    // The next install fetches none of the files verified before it. (A request of the
    // failed install may still reach the log late, so only staged files are counted.)
    void expect_next_install_reuses_staged_files(const testing::Pack& pack) {
        const auto staged = verified_staged_files(pack);
        const std::size_t logged_before = service.requests().size();
        const auto installed = install(pack);
        ASSERT_TRUE(installed.has_value()) << stop_text(installed);
        const auto requests = service.requests();
        for (std::size_t i = logged_before; i < requests.size(); ++i) {
            EXPECT_FALSE(staged.contains(requests[i].path.substr(std::string_view("/files/").size())))
                << requests[i].path << " was fetched again";
        }
        EXPECT_TRUE(local_pet_is_current(version_dir(), payload(pack)));
        EXPECT_FALSE(fs::exists(staging_dir()));
    }

    store::testing::TempDir data;
    webshell::testing::FakeApp app;
    testing::FakePetService service;
    ClaimClient client;
};

TEST_F(InstallWriteFaultsTest, FirstInstallThatFailsKeepsItsVerifiedFilesForTheNext) {
    const Row rows[] = {
        {"the disk fills while a file is staged", disk_full(64), From::Start, "无法保存资源：File too large"},
        {"a staged file cannot be flushed", failing({fsync_fails(".nimb-*")}), From::Start,
         "无法保存资源：Input/output error"},
        {"a staged file cannot be renamed into place", failing({rename_fails(".nimb-*", "act0*")}), From::Start,
         "无法保存资源：Input/output error"},
        {"the disk fills while manifest.json is written", disk_full(64), From::Staged,
         "无法保存资源清单：File too large"},
        {"manifest.json cannot be flushed", failing({fsync_fails(".nimb-*")}), From::Staged,
         "无法保存资源清单：Input/output error"},
        {"manifest.json cannot be renamed into place", failing({rename_fails("", "manifest.json")}), From::Staged,
         "无法保存资源清单：Input/output error"},
        {"the staging directory cannot become the version directory",
         failing({rename_fails(".v1.download", "v1", ENOSPC)}), From::Start,
         "无法发布桌宠资源：No space left on device"},
    };
    const auto pack = testing::make_pack({.file_count = 4});
    testing::serve_files(service, pack);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(data.path() / "pets");
        const auto failed = install_with(pack, row);
        EXPECT_EQ(stop_text(failed), row.error);
        EXPECT_FALSE(fs::exists(version_dir()));
        if (row.from == From::Staged) {
            EXPECT_EQ(verified_staged_files(pack).size(), pack.files.size());
        }
        expect_next_install_reuses_staged_files(pack);
        EXPECT_EQ(names_in(pet_dir()), std::vector<std::string>{"v1"});
    }
}

TEST_F(InstallWriteFaultsTest, ReplacingAnInstalledPackThatFailsKeepsTheOldCopyWhole) {
    const Row rows[] = {
        {"the disk fills while manifest.json is written", disk_full(64), From::Staged,
         "无法保存资源清单：File too large"},
        // The swap refused: the old version cannot be moved out of its place.
        {"the swap of the two directories fails", failing({exchange_fails("", "v1", EIO)}), From::Start,
         "无法更新旧版桌宠资源：Input/output error"},
        {"the old version is busy", failing({exchange_fails("", "v1", EBUSY)}), From::Start,
         "无法更新旧版桌宠资源：Device or resource busy"},
        // A file system without the swap: two renames, the old version moved aside first.
        {"the old version cannot be moved aside",
         failing({exchange_fails("", "v1"), rename_fails("v1", ".v1.previous-*")}), From::Start,
         "无法更新旧版桌宠资源：Input/output error"},
        {"the new version cannot take its place, the old one is put back",
         failing({exchange_fails("", "v1"), rename_fails(".v1.download", "v1")}), From::Start,
         "无法发布桌宠资源：Input/output error"},
        {"the new version cannot take its place, nor can the old one be put back",
         failing({exchange_fails("", "v1"), rename_fails(".v1.download", "v1"), rename_fails(".v1.previous-*", "v1")}),
         From::Start, "无法发布桌宠资源：Input/output error"},
    };
    const auto old_pack = testing::make_pack({.file_count = 3, .seed = 1});
    auto new_pack = testing::make_pack({.file_count = 3, .seed = 2});
    new_pack.manifest["release"] = "second";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(data.path() / "pets");
        testing::serve_files(service, old_pack);
        ASSERT_TRUE(install(old_pack).has_value());
        testing::serve_files(service, new_pack);

        const auto failed = install_with(new_pack, row);
        EXPECT_EQ(stop_text(failed), row.error);
        if (fs::exists(version_dir())) {
            EXPECT_TRUE(local_pet_is_current(version_dir(), payload(old_pack)));
        } else {
            // Both renames failed: the old copy waits, whole, in its backup.
            const auto names = names_in(pet_dir());
            ASSERT_EQ(names.size(), 2u);
            EXPECT_EQ(names[0], ".v1.download");
            ASSERT_TRUE(names[1].starts_with(".v1.previous-"));
            EXPECT_TRUE(local_pet_is_current(pet_dir() / names[1], payload(old_pack)));
        }
        EXPECT_EQ(verified_staged_files(new_pack).size(), new_pack.files.size());
        expect_next_install_reuses_staged_files(new_pack);
    }
}

// Where the file system refuses the swap, the two renames publish the new pack, and
// the old pack's files go along until the claim has recorded the new one.
TEST_F(InstallWriteFaultsTest, WithoutTheSwapTwoRenamesPublishAndTheOldFilesGoAlong) {
    const auto old_pack = testing::make_pack({.file_count = 3, .seed = 1});
    auto new_pack = testing::make_pack({.file_count = 3, .seed = 2});
    new_pack.manifest["release"] = "second";
    testing::serve_files(service, old_pack);
    ASSERT_TRUE(install(old_pack).has_value());
    testing::serve_files(service, new_pack);

    const Row refused{"no swap", failing({exchange_fails("", "v1")}), From::Start, ""};
    const auto installed = install_with(new_pack, refused);
    ASSERT_TRUE(installed.has_value()) << stop_text(installed);
    EXPECT_TRUE(local_pet_is_current(version_dir(), payload(new_pack)));
    EXPECT_EQ(names_in(pet_dir()), std::vector<std::string>{"v1"});
    for (const auto& file : old_pack.files) EXPECT_TRUE(fs::is_regular_file(version_dir() / file.path)) << file.path;
    // The one old file the new list lacks: the new pack names its own act00 sprite.
    EXPECT_EQ(installed->carried, std::vector<std::string>{old_pack.files[0].path});

    drop_replaced_files(version_dir(), installed->carried);
    std::vector<std::string> expected{"manifest.json"};
    for (const auto& file : new_pack.files) expected.push_back(file.path);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(version_dir()), expected);
}

// Both renames of a publish without the swap failed, as a kill between them leaves it:
// a repair whose own rename fails too keeps the old pack whole in its backup, and the
// next repair puts it back.
TEST_F(InstallWriteFaultsTest, ARepairThatCannotRenameKeepsTheBackupForTheNext) {
    const auto old_pack = testing::make_pack({.file_count = 3, .seed = 1});
    auto new_pack = testing::make_pack({.file_count = 3, .seed = 2});
    new_pack.manifest["release"] = "second";
    testing::serve_files(service, old_pack);
    const auto recorded = install(old_pack);
    ASSERT_TRUE(recorded.has_value());
    testing::serve_files(service, new_pack);
    const Row cut_short{
        "neither rename",
        failing({exchange_fails("", "v1"), rename_fails(".v1.download", "v1"), rename_fails(".v1.previous-*", "v1")}),
        From::Start, ""};
    ASSERT_FALSE(install_with(new_pack, cut_short).has_value());
    const auto left = names_in(pet_dir());
    ASSERT_EQ(left.size(), 2u);
    ASSERT_TRUE(left[1].starts_with(".v1.previous-"));
    const fs::path backup = pet_dir() / left[1];

    {
        FileFaults faults({rename_fails(left[1], "v1", EXDEV)});
        restore_recorded_pack(app, recorded->pet);
        EXPECT_EQ(faults.failures(), 1);
    }
    EXPECT_EQ(names_in(pet_dir()), left);
    EXPECT_TRUE(local_pet_is_current(backup, payload(old_pack)));

    restore_recorded_pack(app, recorded->pet);
    EXPECT_EQ(names_in(pet_dir()), (std::vector<std::string>{".v1.download", "v1"}));
    EXPECT_TRUE(local_pet_is_current(version_dir(), payload(old_pack)));
}

// After the swap the replaced pack lies in its backup, never under the staging folder's
// name: a removal of it cut short leaves nothing there that the next install would take
// for a file it gathered (a sprite without a digest in its name passes by its signature).
TEST_F(InstallWriteFaultsTest, AReplacedPackWhoseRemovalIsCutShortLeavesNothingOfItForTheNext) {
    const auto first = testing::make_pack({.file_count = 3, .seed = 1});
    auto second = testing::make_pack({.file_count = 3, .seed = 2});
    second.manifest["release"] = "second";
    auto third = testing::make_pack({.file_count = 3, .seed = 3});
    third.manifest["release"] = "third";
    ASSERT_EQ(first.files[2].path, "act01.png");
    ASSERT_EQ(third.files[2].path, "act01.png");
    testing::serve_files(service, first);
    ASSERT_TRUE(install(first).has_value());

    testing::serve_files(service, second);
    const Row cut_short{"a file of the replaced pack cannot be removed", failing({remove_fails("act01.png")}),
                        From::Staged, ""};
    const auto replaced = install_with(second, cut_short);
    ASSERT_TRUE(replaced.has_value()) << stop_text(replaced);
    EXPECT_TRUE(local_pet_is_current(version_dir(), payload(second)));

    testing::serve_files(service, third);
    ASSERT_TRUE(install(third).has_value());
    for (const auto& file : third.files) {
        EXPECT_EQ(store::testing::read_file(version_dir() / file.path), file.content) << file.path;
    }
}

// A claim between the two renames of its publish owns the pets folder: the page loading
// the state meanwhile leaves the backup to that claim, which then ends as it would alone.
TEST_F(InstallWriteFaultsTest, ARepairStaysOutOfAClaimBetweenItsTwoRenames) {
    using webshell::testing::FileCall;
    const auto old_pack = testing::make_pack({.file_count = 3, .seed = 1});
    auto new_pack = testing::make_pack({.file_count = 3, .seed = 2});
    new_pack.manifest["release"] = "second";
    testing::serve_pack(service, old_pack);
    const auto first = claim();
    ASSERT_TRUE(first.has_value()) << first.error();
    testing::serve_pack(service, new_pack);

    const auto between_renames = std::make_shared<test_support::Gate>();
    const auto go_on = std::make_shared<test_support::Gate>();
    const std::string staging = staging_dir().string();
    const std::string version = version_dir().string();
    webshell::testing::set_file_call_observer([&](FileCall call, std::string_view from, std::string_view to) {
        if (call == FileCall::Rename && from == staging && to == version) {
            between_renames->open();
            go_on->wait();
        }
    });
    FileFaults no_swap({exchange_fails("", "v1")});
    records::Result<records::DesktopState> claimed = std::unexpected(std::string("not finished"));
    std::thread claiming([&] { claimed = claim(); });

    const bool reached = between_renames->wait_for(60s);  // only a hang reaches the limit
    if (reached) restore_recorded_pack(app, *first->pet);
    const bool left_to_the_claim = !fs::exists(fs::symlink_status(version_dir()));
    go_on->open();
    claiming.join();
    webshell::testing::set_file_call_observer({});

    ASSERT_TRUE(reached) << "the claim never reached its second rename";
    EXPECT_TRUE(left_to_the_claim);
    ASSERT_TRUE(claimed.has_value()) << claimed.error();
    EXPECT_EQ(claimed->pet->manifest, new_pack.manifest);
    EXPECT_TRUE(local_pet_is_current(version_dir(), payload(new_pack)));
    EXPECT_EQ(names_in(pet_dir()), std::vector<std::string>{"v1"});
}

// The repair judges the backup it opened: what takes the backup's name between that and
// the rename (a link to a folder outside) is not left as the version folder.
TEST_F(InstallWriteFaultsTest, ABackupSwappedForALinkBeforeTheRepairMovesItIsNotPublished) {
    using webshell::testing::FileCall;
    const auto pack = testing::make_pack({.file_count = 3});
    testing::serve_pack(service, pack);
    const auto claimed = claim();
    ASSERT_TRUE(claimed.has_value()) << claimed.error();
    const fs::path backup = pet_dir() / ".v1.previous-100";
    fs::rename(version_dir(), backup);
    store::testing::TempDir outside;
    store::testing::write_file(outside.path() / "elsewhere.txt", "not the pack");
    const fs::path moved_away = data.path() / "moved-away";

    bool swapped = false;
    const std::string backup_path = backup.string();
    const std::string version_path = version_dir().string();
    webshell::testing::set_file_call_observer([&](FileCall call, std::string_view from, std::string_view to) {
        if (swapped || call != FileCall::Rename || from != backup_path || to != version_path) return;
        swapped = true;
        ASSERT_EQ(webshell::testing::rename_unobserved(backup_path, moved_away.string()), 0);
        fs::create_directory_symlink(outside.path(), backup);
    });
    restore_recorded_pack(app, *claimed->pet);
    webshell::testing::set_file_call_observer({});

    ASSERT_TRUE(swapped) << "the repair never moved the backup";
    EXPECT_FALSE(fs::exists(fs::symlink_status(version_dir())));
    EXPECT_EQ(fs::read_symlink(backup), outside.path());
    EXPECT_EQ(names_in(outside.path()), std::vector<std::string>{"elsewhere.txt"});
    EXPECT_TRUE(local_pet_is_current(moved_away, payload(pack)));
}

}  // namespace
}  // namespace petpacks
