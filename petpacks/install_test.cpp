/*
 * Runs install_pet_pack and restore_recorded_pack on real folders in a temporary data directory,
 * with a local FakePetService answering the downloads, and checks the files left behind, the
 * messages sent and the requests made. A test builds a pack, has the service serve its files,
 * installs it, and may then damage the result or fill the staging folder before installing again.
 * The version folder, its staging folder and its backups are siblings in the pet's folder, so
 * listing that folder shows whether an install left anything over. The restore tests build on the
 * install fixture: they move an installed pack aside and lay marked copies of it under chosen
 * names. Messages must be checked before the next install, which clears them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "petpacks/petpacks.hpp"
#include "petpacks/testing/fake_pet_service.hpp"
#include "petpacks/testing/pack_fixture.hpp"
#include "store/testing/temp_dir.hpp"
#include "test_support/file_modes.hpp"
#include "webshell/testing/fake_app.hpp"

namespace petpacks {
namespace {

namespace fs = std::filesystem;
using store::testing::names_in;
using namespace std::chrono_literals;
using testing::FakePetService;
using testing::ScriptedAnswer;

// Works on a snapshot and keeps the order of sending. A recorded text that is not JSON, or whose
// message is not a string, throws and so fails the test instead of being skipped.
std::vector<std::string> texts(webshell::testing::RecordingChannel& channel) {
    std::vector<std::string> lines;
    for (const auto& text : channel.snapshot()) lines.push_back(nlohmann::json::parse(text)["message"]);
    return lines;
}

// The temporary folder is declared first and so destroyed last, after the service and the client
// that worked with it.
class InstallTest : public ::testing::Test {
protected:
    InstallTest() : client(make_client()) { app.data_dir = data.path(); }

    // Static because it runs in the member initializer list and must not touch the fixture. A
    // client that cannot be created makes value() throw, which fails the test before its body
    // runs.
    static ClaimClient make_client() {
        ClientSettings settings;
        settings.request_timeout = 60s;
        return ClaimClient::create(settings).value();
    }

    // Clears the recording first, so texts() afterwards shows this install alone. The payload is
    // built from the pack on each call, so a test changes what the service claims by changing the
    // pack between two calls.
    std::expected<InstalledPack, InstallStop> install(const testing::Pack& pack) {
        channel.messages.clear();
        return install_pet_pack(app, client, testing::payload_of(pack, service.origin()), channel);
    }

    // Built from the temporary folder and not from app.data_dir: a test that points the app
    // elsewhere has to build its own paths.
    fs::path pet_dir(const testing::Pack& pack) { return data.path() / "pets" / pack.pet_key; }

    store::testing::TempDir data;
    webshell::testing::FakeApp app;
    webshell::testing::RecordingChannel channel;
    FakePetService service;
    ClaimClient client;
};

TEST_F(InstallTest, InstallsAFreshPackAndWritesItsManifestPretty) {
    auto pack = testing::make_pack({.file_count = 3});
    // A list of pairs that each begin with a string becomes a JSON object, here with b given
    // before a. The text checked below has a first, so keys are written sorted, and it shows how
    // an empty array is laid out.
    pack.manifest["zeta"] = {{"b", std::uint64_t{1}}, {"a", nlohmann::json::array()}};
    testing::serve_files(service, pack);
    auto pet = install(pack);
    ASSERT_TRUE(pet.has_value());

    const fs::path version_dir = pet_dir(pack) / "v1";
    EXPECT_EQ(names_in(pet_dir(pack)), std::vector<std::string>{"v1"});
    // The count starts at the files already staged, here none, and goes up by one for each
    // finished file. The last message comes once all files are there.
    EXPECT_EQ(texts(channel),
              (std::vector<std::string>{"正在下载桌宠资源 0/3", "正在下载桌宠资源 1/3", "正在下载桌宠资源 2/3",
                                        "正在下载桌宠资源 3/3", "正在搭建本地小窝…"}));
    const std::string manifest = store::testing::read_file(version_dir / "manifest.json");
    EXPECT_EQ(manifest, records::write_json_pretty(pack.manifest));
    // Comparing with write_json_pretty alone would still pass if that function changed its layout.
    // These two checks pin the layout itself: two spaces for each level, an empty array on one
    // line and no newline at the end.
    EXPECT_TRUE(manifest.starts_with("{\n  \"actions\": {\n    \"act00\": {"));
    EXPECT_TRUE(manifest.ends_with("  \"zeta\": {\n    \"a\": [],\n    \"b\": 1\n  }\n}"));
    // The returned paths must name the published folder, not the staging folder the files were
    // gathered in.
    EXPECT_EQ(pet->pet.manifest_path, (version_dir / "manifest.json").string());
    EXPECT_EQ(pet->pet.actions.at("act01").sprite_path, (version_dir / "act01.png").string());
}

TEST_F(InstallTest, AnInstalledPackIsTheUsersAlone) {
    using test_support::permission_bits;
    // With this umask, folders and files made with the usual modes come out as 0755 (0777 without
    // 022) and 0644. The 0700 and 0600 expected below can therefore come only from the install
    // asking for them.
    const test_support::ScopedUmask usual_umask(022);
    // The first claim may come before any to-do was saved: it creates the data folder.
    app.data_dir = data.path() / "share" / "data";
    const auto pack = testing::make_pack({.file_count = 2});
    testing::serve_files(service, pack);
    ASSERT_TRUE(install(pack).has_value());
    const fs::path pets = data.path() / "share" / "data" / "pets";
    // The list begins at the data folder, which the install had to create here; the share folder
    // above it is not checked.
    for (const fs::path& folder : {pets.parent_path(), pets, pets / pack.pet_key, pets / pack.pet_key / "v1"}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(permission_bits(folder), 0700u);
    }
    for (const auto& entry : fs::directory_iterator(pets / pack.pet_key / "v1")) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(permission_bits(entry.path()), 0600u);
    }
}

TEST_F(InstallTest, InstallsFileNamesUpToTheLengthLimit) {
    std::string cats;
    // The limit counts bytes, not characters: 83 characters of three bytes are 249, and "aa.png"
    // adds 6, which makes 255 bytes in only 89 characters. The all-ASCII row reaches the same 255
    // with 251 letters and ".png".
    for (int i = 0; i < 83; ++i) cats += "猫";  // 249 bytes
    struct Row {
        const char* name;
        std::string sprite;
    };
    const Row rows[] = {
        {"short", "a.png"},
        {"255 bytes", std::string(251, 'a') + ".png"},
        {"255 bytes of mostly three-byte characters", cats + "aa.png"},
    };
    int row_number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_LE(row.sprite.size(), 255u);
        auto pack = testing::make_pack({.file_count = 1});
        // Each row gets its own pet, cat-1 to cat-3, so each install starts with no earlier
        // version of the pack in its way.
        pack.pet_key = "cat-" + std::to_string(++row_number);
        // The file list and the manifest both name the sprite, so they have to be renamed
        // together.
        pack.files[0].path = row.sprite;
        pack.manifest["actions"]["act00"]["file"] = row.sprite;
        testing::serve_files(service, pack);
        auto pet = install(pack);
        ASSERT_TRUE(pet.has_value());
        std::vector<std::string> expected{"manifest.json", row.sprite};
        // Sorted because the order depends on the row: strings compare by unsigned bytes, so
        // "a.png" comes before "manifest.json" and a name starting with 猫 comes after it.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(pet_dir(pack) / "v1"), expected);
    }
}

TEST_F(InstallTest, ReusesAnIntactPackAndReinstallsAChangedOne) {
    const auto pack = testing::make_pack({.file_count = 3});
    testing::serve_files(service, pack);
    auto first = install(pack);
    ASSERT_TRUE(first.has_value());
    const fs::path version_dir = pet_dir(pack) / "v1";
    // The baseline for the reuse below, which must add no request to it.
    const auto requests_after_install = service.requests().size();

    // Spacing and key order of the stored manifest do not matter.
    auto stored = records::parse_json_strict(store::testing::read_file(version_dir / "manifest.json")).value();
    store::testing::write_file(version_dir / "manifest.json", records::write_json(stored));
    auto reused = install(pack);
    ASSERT_TRUE(reused.has_value());
    // Not even a "0/3" was sent: an intact pack is recognised before the download stage begins.
    EXPECT_TRUE(channel.snapshot().empty());
    EXPECT_EQ(records::to_json(reused->pet), records::to_json(first->pet));
    EXPECT_TRUE(reused->carried.empty());
    EXPECT_EQ(service.requests().size(), requests_after_install);

    // 1.0 in the payload against a stored 1 is a different manifest.
    auto renumbered = pack;
    // nlohmann's == counts the integer 1 and 1.0 as equal, so a check built on it would see no
    // change here and reuse the old pack. The comparison has to tell number types apart.
    renumbered.manifest["scale"] = std::uint64_t{1};
    ASSERT_TRUE(install(renumbered).has_value());
    // The count starts at 0 although the installed folder holds all three sprites: a reinstall
    // counts what is in staging, not what is in the old version folder.
    EXPECT_EQ(texts(channel).front(), "正在下载桌宠资源 0/3");
    EXPECT_EQ(names_in(pet_dir(pack)), std::vector<std::string>{"v1"});  // backup removed after the swap

    // A missing sprite makes the pack not current either.
    fs::remove(version_dir / pack.files[1].path);
    // Installs the same renumbered pack that is now on disk, so the missing sprite is the only
    // thing that can make it not current.
    ASSERT_TRUE(install(renumbered).has_value());
    EXPECT_EQ(texts(channel).front(), "正在下载桌宠资源 0/3");
    EXPECT_TRUE(fs::exists(version_dir / pack.files[1].path));
}

TEST_F(InstallTest, KeepsVerifiedStagedFilesAndRemovesEverythingElse) {
    const auto pack = testing::make_pack({.file_count = 5});
    testing::serve_files(service, pack);
    const fs::path staging = pet_dir(pack) / ".v1.download";
    store::testing::write_file(staging / pack.files[0].path, pack.files[0].content);
    store::testing::write_file(staging / pack.files[1].path, pack.files[1].content);
    // The right name with the wrong content: the file must be fetched again, not kept because it
    // exists.
    store::testing::write_file(staging / pack.files[2].path, "wrong content");
    // The right content for files[3] under a name the pack does not list: content alone does not
    // make a staged file count.
    store::testing::write_file(staging / "stray.png", pack.files[3].content);
    store::testing::write_file(staging / "manifest.json", "{}");
    store::testing::write_file(staging / "sub" / "deep.png", "x");
    store::testing::write_file(data.path() / "outside.png", pack.files[3].content);
    // The link has a listed name and leads to the right bytes, so a check that followed links
    // would accept it. It has to be dropped and files[3] downloaded as a real file.
    fs::create_symlink(data.path() / "outside.png", staging / pack.files[3].path);
    // A name differing only in letter case is another file.
    std::string upper = pack.files[4].path;
    upper[0] = 'A';
    store::testing::write_file(staging / upper, pack.files[4].content);

    ASSERT_TRUE(install(pack).has_value());
    // Of the five files only the first two are staged both under their own name and with their own
    // content, so the count starts at 2.
    EXPECT_EQ(texts(channel).front(), "正在下载桌宠资源 2/5");
    std::vector<std::string> fetched;
    // Drops the seven characters that stand before the file name in a requested path; this has to
    // change if the route does. Both lists are sorted, since the order of the requests is not what
    // is tested.
    for (const auto& path : service.paths_requested()) fetched.push_back(path.substr(7));
    std::sort(fetched.begin(), fetched.end());
    std::vector<std::string> refetched{pack.files[2].path, pack.files[3].path, pack.files[4].path};
    std::sort(refetched.begin(), refetched.end());
    EXPECT_EQ(fetched, refetched);
    EXPECT_FALSE(fs::exists(staging));
    std::vector<std::string> expected{"manifest.json"};
    for (const auto& file : pack.files) expected.push_back(file.path);
    std::sort(expected.begin(), expected.end());
    // The published folder holds the manifest and the five listed files only, so the stray file,
    // the subfolder and the upper-case twin did not come along.
    EXPECT_EQ(names_in(pet_dir(pack) / "v1"), expected);
    // The link was removed, not what it pointed at.
    EXPECT_TRUE(fs::exists(data.path() / "outside.png"));
    EXPECT_FALSE(fs::is_symlink(pet_dir(pack) / "v1" / pack.files[3].path));
}

TEST_F(InstallTest, AFailedInstallLeavesTheVerifiedFilesInStaging) {
    const auto pack = testing::make_pack({.file_count = 3});
    testing::serve_files(service, pack);
    // The 404 comes only once both earlier files are counted done, so both are written
    // before it ends the install (a download still in flight would be abandoned).
    testing::ScriptedAnswer late_not_found(404, "");
    // The 404 waits at this gate, and the hook below opens it when the message for two finished
    // files is sent.
    late_not_found.hold_headers = service.gate();
    service.script(testing::file_route(pack.files[2].path), {late_not_found});
    testing::open_on_message(channel, "正在下载桌宠资源 2/3", late_not_found.hold_headers);
    auto failed = install(pack);
    // Takes the hook away before the next installs, which send the same "2/3" message as their
    // first.
    channel.on_message = nullptr;
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(std::get<std::string>(failed.error()), "资源下载失败（HTTP 404）");
    const fs::path staging = pet_dir(pack) / ".v1.download";
    // A failed install publishes nothing: there is no version folder, only staging.
    EXPECT_EQ(names_in(pet_dir(pack)), std::vector<std::string>{".v1.download"});
    auto staged = names_in(staging);
    // The two finished sprites and no manifest.json, which is not written while a listed file is
    // still lacking.
    EXPECT_EQ(staged.size(), 2u);

    // A 403 ends the install as LinksExpired, the alternative of the error that carries no text,
    // whereas the 404 above gave a text to show. Staging has to survive both.
    service.script(testing::file_route(pack.files[2].path), {{403, ""}});
    auto expired = install(pack);
    ASSERT_FALSE(expired.has_value());
    EXPECT_TRUE(std::holds_alternative<LinksExpired>(expired.error()));
    EXPECT_EQ(texts(channel), std::vector<std::string>{"正在下载桌宠资源 2/3"});
    EXPECT_EQ(names_in(staging), staged);

    // Puts the real answer back in place of the scripted 403, so only the third file is left to
    // fetch.
    testing::serve_files(service, pack);
    ASSERT_TRUE(install(pack).has_value());
    EXPECT_EQ(texts(channel),
              (std::vector<std::string>{"正在下载桌宠资源 2/3", "正在下载桌宠资源 3/3", "正在搭建本地小窝…"}));
}

TEST_F(InstallTest, PublishesBesideOtherVersionsAndOverAnExistingOne) {
    auto pack = testing::make_pack({.file_count = 2});
    // The version is a JSON number here, and the folder is named by its digits, "3", with
    // "3.download" in the staging name.
    pack.resource_version = std::uint64_t{3};
    testing::serve_files(service, pack);
    ASSERT_TRUE(install(pack).has_value());
    // A file that is not in the pack's list. It shows later whether a publish replaces the whole
    // folder or merges into it.
    store::testing::write_file(pet_dir(pack) / "3" / "old-extra.txt", "from the old copy");

    auto next = pack;
    next.resource_version = std::uint64_t{4};
    auto pet = install(next);
    ASSERT_TRUE(pet.has_value());
    EXPECT_EQ(names_in(pet_dir(pack)), (std::vector<std::string>{"3", "4"}));
    // The version stays a number in the record: a string would be written with its quotes.
    EXPECT_EQ(records::write_json(pet->pet.resource_version), "4");

    // Every file already staged: counted done, nothing downloaded.
    auto changed = pack;
    // The changed manifest makes installed version 3 not current, so it is published again
    // although its sprites are the same.
    changed.manifest["scale"] = 2.0;
    for (const auto& file : pack.files)
        store::testing::write_file(pet_dir(pack) / ".3.download" / file.path, file.content);
    const auto before = service.requests().size();
    ASSERT_TRUE(install(changed).has_value());
    EXPECT_EQ(texts(channel), (std::vector<std::string>{"正在下载桌宠资源 2/2", "正在搭建本地小窝…"}));
    EXPECT_EQ(service.requests().size(), before);
    EXPECT_EQ(names_in(pet_dir(pack)), (std::vector<std::string>{"3", "4"}));
    // The old folder was swapped out whole, so what lay in it unlisted is gone; version 4 beside
    // it is untouched.
    EXPECT_FALSE(fs::exists(pet_dir(pack) / "3" / "old-extra.txt"));
}

// Moving the data to another disk and leaving a link behind is the user's choice:
// the pack is installed where the link leads, and the link stays.
TEST_F(InstallTest, FollowsTheUsersLinkedPetsFolders) {
    const auto pack = testing::make_pack({.file_count = 2});
    testing::serve_files(service, pack);
    struct Row {
        const char* name;
        fs::path link;
    };
    const Row rows[] = {
        {"linked pets folder", data.path() / "pets"},
        {"linked folder of one pet", pet_dir(pack)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        store::testing::TempDir elsewhere;
        // remove_all deletes a link itself and not what it leads to, so clearing up between rows
        // does not reach into the linked folder.
        fs::remove_all(data.path() / "pets");
        fs::create_directories(row.link.parent_path());
        fs::create_symlink(elsewhere.path(), row.link);
        auto pet = install(pack);
        ASSERT_TRUE(pet.has_value()) << std::get<std::string>(pet.error());
        EXPECT_TRUE(fs::is_symlink(row.link));
        // Both sides are made canonical, because the temporary folder's own path may lead through
        // a link and the prefixes would then differ.
        const fs::path installed = fs::canonical(pet_dir(pack) / "v1");
        EXPECT_TRUE(installed.string().starts_with(fs::canonical(elsewhere.path()).string()));
        EXPECT_EQ(names_in(installed).size(), 3u);
        // The next claim finds the pack intact through the link.
        ASSERT_TRUE(install(pack).has_value());
        EXPECT_TRUE(channel.snapshot().empty());
        // Removes the link while its target still exists; the target goes with this row's TempDir.
        fs::remove_all(data.path() / "pets");
    }
}

TEST_F(InstallTest, ReplacesLinksWhereNormalUseMakesNone) {
    const auto pack = testing::make_pack({.file_count = 2});
    testing::serve_files(service, pack);
    store::testing::TempDir elsewhere;

    // A staging link is dropped and a real directory made; a version-directory link
    // is never taken as the installed pack and is replaced by the published one.
    fs::create_directories(pet_dir(pack));
    fs::create_directories(elsewhere.path() / "copy");
    // The copy behind the link is complete and has the right manifest, so being a link is the only
    // reason not to take it as the installed pack.
    for (const auto& file : pack.files) store::testing::write_file(elsewhere.path() / "copy" / file.path, file.content);
    store::testing::write_file(elsewhere.path() / "copy" / "manifest.json", records::write_json(pack.manifest));
    fs::create_symlink(elsewhere.path() / "copy", pet_dir(pack) / "v1");
    fs::create_symlink(elsewhere.path(), pet_dir(pack) / ".v1.download");
    ASSERT_TRUE(install(pack).has_value());
    EXPECT_EQ(texts(channel).front(), "正在下载桌宠资源 0/2");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(pet_dir(pack) / "v1")));
    EXPECT_EQ(names_in(pet_dir(pack)), std::vector<std::string>{"v1"});
    // Had the install written or cleaned through the staging link, this folder would have gained
    // files or lost its copy.
    EXPECT_EQ(names_in(elsewhere.path()), std::vector<std::string>{"copy"});
    EXPECT_EQ(names_in(elsewhere.path() / "copy").size(), 3u);
}

// What a cut-short publish may leave in the pet's folder in place of the version
// directory: copies of the installed pack, each marked with the name it is laid under,
// a link to such a copy elsewhere, an empty folder, a file, or a link that leads nowhere.
enum class Laid { Copy, Link, Empty, File, LinkToNothing };

// The name is the entry's place in the pet's folder, and also the text of the marker in a copy.
struct LaidEntry {
    std::string name;
    Laid kind;
};

// The copies are otherwise alike, so this extra file tells which one ended up as v1. It does not
// keep a pack from being current, as the restore test checks.
constexpr std::string_view LAID_AS = "laid-as.txt";

class RestoreTest : public InstallTest {
protected:
    // Installs the pack and keeps the installed folder aside as the copy to lay.
    records::LocalPet installed(const testing::Pack& pack) {
        testing::serve_files(service, pack);
        auto pet = install(pack);
        // ASSERT_ macros need a function that returns void, so a failed install is noted here and
        // then ends the test by the exception of the rename below.
        EXPECT_TRUE(pet.has_value());
        // Kept outside the pets folder, so the tests can delete a pet's folder and lay new copies.
        // It also leaves the pet without a v1, the state to be mended. Call installed() once in a
        // test: a second rename would meet a folder that is not empty.
        fs::rename(pet_dir(pack) / "v1", pristine());
        return pet.value().pet;
    }

    fs::path pristine() const { return data.path() / "pristine"; }
    fs::path elsewhere(const std::string& name) const { return data.path() / "elsewhere" / name; }

    void copy_marked(const fs::path& to, const std::string& name) {
        // Only the parent is made; the recursive copy creates the last folder itself.
        fs::create_directories(to.parent_path());
        fs::copy(pristine(), to, fs::copy_options::recursive);
        store::testing::write_file(to / LAID_AS, name);
    }

    void lay(const fs::path& folder, const LaidEntry& entry) {
        const fs::path at = folder / entry.name;
        fs::create_directories(folder);
        switch (entry.kind) {
            case Laid::Copy: copy_marked(at, entry.name); break;
            case Laid::Link:
                // The real copy goes to the elsewhere folder, under the entry's name, and the
                // pet's folder gets only a link to it.
                copy_marked(elsewhere(entry.name), entry.name);
                fs::create_directory_symlink(elsewhere(entry.name), at);
                break;
            case Laid::Empty: fs::create_directory(at); break;
            case Laid::File: store::testing::write_file(at, "not a folder"); break;
            // Nothing is ever laid under "nothing", so the link dangles: exists() is false for it
            // although the name is taken.
            case Laid::LinkToNothing: fs::create_directory_symlink(elsewhere("nothing"), at); break;
        }
    }

    // The entry is still there as it was laid; a link's copy was neither moved nor changed.
    void expect_still_laid(const fs::path& folder, const LaidEntry& entry) {
        SCOPED_TRACE(entry.name);
        const fs::path at = folder / entry.name;
        switch (entry.kind) {
            case Laid::Copy:
                // Asks about the entry itself, so a link to a good copy does not pass as the
                // folder. The ASSERT_ leaves only this helper; the calling test goes on.
                ASSERT_TRUE(fs::is_directory(fs::symlink_status(at)));
                EXPECT_EQ(store::testing::read_file(at / LAID_AS), entry.name);
                break;
            case Laid::Link:
                // Checks the link's target and then the copy behind it, since a repair could move
                // or change either one.
                EXPECT_EQ(fs::read_symlink(at), elsewhere(entry.name));
                EXPECT_EQ(store::testing::read_file(elsewhere(entry.name) / LAID_AS), entry.name);
                break;
            case Laid::Empty: EXPECT_TRUE(fs::is_empty(at)); break;
            case Laid::File: EXPECT_EQ(store::testing::read_file(at), "not a folder"); break;
            case Laid::LinkToNothing: EXPECT_EQ(fs::read_symlink(at), elsewhere("nothing")); break;
        }
    }
};

TEST_F(RestoreTest, AMissingVersionDirectoryGetsTheNewestBackupBackAndNothingElseMoves) {
    struct Row {
        const char* name;
        std::vector<LaidEntry> laid;  // in the pet's folder, where v1 was
        const char* restored;         // the entry that is v1 afterwards; nullptr: no v1
    };
    // Backups are ranked by the number after "previous-": in name order ".v1.previous-999" would
    // come after ".v1.previous-1000", yet 1000 is the newest. Whatever holds the name v1, even an
    // empty folder or a dangling link, stays and keeps the backups where they are, so those rows
    // also have nullptr.
    const Row rows[] = {
        {"one backup", {{".v1.previous-100", Laid::Copy}}, ".v1.previous-100"},
        {"the newest by the time in its name, not by name order",
         {{".v1.previous-999", Laid::Copy}, {".v1.previous-1000", Laid::Copy}, {".v1.previous-200", Laid::Copy}},
         ".v1.previous-1000"},
        {"the staging folder beside it is no backup",
         {{".v1.download", Laid::Copy}, {".v1.previous-100", Laid::Copy}},
         ".v1.previous-100"},
        {"the version directory is there", {{"v1", Laid::Copy}, {".v1.previous-300", Laid::Copy}}, "v1"},
        {"an empty version directory is there", {{"v1", Laid::Empty}, {".v1.previous-300", Laid::Copy}}, nullptr},
        {"a link in the newest backup's name is passed over",
         {{".v1.previous-300", Laid::Link}, {".v1.previous-200", Laid::Copy}},
         ".v1.previous-200"},
        {"a link alone is no backup", {{".v1.previous-300", Laid::Link}}, nullptr},
        {"a file is no backup", {{".v1.previous-300", Laid::File}}, nullptr},
        {"names a publish does not give",
         {{".v1.previous-", Laid::Copy},
          {".v1.previous-12a", Laid::Copy},
          {".v1.previous--5", Laid::Copy},
          {".v2.previous-300", Laid::Copy},
          {"v1.previous-300", Laid::Copy},
          {".v10.previous-300", Laid::Copy}},
         nullptr},
        {"a link that leads nowhere in the version directory's place",
         {{"v1", Laid::LinkToNothing}, {".v1.previous-300", Laid::Copy}},
         nullptr},
    };
    const auto pack = testing::make_pack({.file_count = 2});
    const records::LocalPet pet = installed(pack);
    const records::ClaimPayload payload = testing::payload_of(pack, service.origin());
    const fs::path version_dir = pet_dir(pack) / "v1";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The pack is installed once for all rows; each row starts from an empty place and lays
        // fresh copies of it.
        fs::remove_all(pet_dir(pack));
        fs::remove_all(data.path() / "elsewhere");
        for (const auto& entry : row.laid) lay(pet_dir(pack), entry);

        restore_recorded_pack(app, pet);

        std::vector<std::string> expected_names;
        for (const auto& entry : row.laid) {
            // A restored backup has given up its old name, so that name is not expected. Where the
            // restored entry is v1 itself, it is skipped here and added again below.
            if (row.restored != nullptr && entry.name == row.restored) continue;
            expected_names.push_back(entry.name);
            expect_still_laid(pet_dir(pack), entry);
        }
        if (row.restored != nullptr) {
            expected_names.push_back("v1");
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(version_dir)));
            // The marker holds the name the copy was laid under, so it tells which backup was
            // moved here.
            EXPECT_EQ(store::testing::read_file(version_dir / LAID_AS), row.restored);
            EXPECT_TRUE(local_pet_is_current(version_dir, payload));
        }
        std::sort(expected_names.begin(), expected_names.end());
        // Compares the whole folder, so a backup deleted, moved or doubled by the repair shows as
        // well.
        EXPECT_EQ(names_in(pet_dir(pack)), expected_names);
    }
}

// Only a version directory of this data directory's pets folder is mended, whatever
// else a record names.
TEST_F(RestoreTest, ARecordOfAnyOtherFolderLeavesItsBackupsAlone) {
    const auto pack = testing::make_pack({.file_count = 2});
    const records::LocalPet pet = installed(pack);
    const fs::path other_data = data.path() / "other";
    struct Row {
        const char* name;
        // Changes a copy of the good record, so each row spoils it in its own way and the next row
        // starts from the good one.
        std::function<void(records::LocalPet&)> change;
        fs::path pet_folder;  // where the record's version directory would be
    };
    const Row rows[] = {
        {"no manifest path", [](records::LocalPet& p) { p.manifest_path.reset(); }, pet_dir(pack)},
        {"another data directory's pets folder",
         [&](records::LocalPet& p) {
             // Pet key and version fit the record; only the data folder above them is another one.
             p.manifest_path = (other_data / "pets" / "cat-01" / "v1" / "manifest.json").string();
         },
         other_data / "pets" / "cat-01"},
        {"another pet's key", [](records::LocalPet& p) { p.pet_key = "cat-02"; }, pet_dir(pack)},
        {"a key that climbs out of the pets folder",
         [&](records::LocalPet& p) {
             // Key and path agree with each other here, so comparing the path with one joined from
             // the key would find no fault. Both lead to the data folder itself, whose v1 would be
             // filled from the backup.
             p.pet_key = "..";
             p.manifest_path = (data.path() / "pets" / ".." / "v1" / "manifest.json").string();
         },
         data.path() / "pets" / ".."},
    };
    // The rows spell this key out in their paths; with another key they would no longer test what
    // they name.
    ASSERT_EQ(pet.pet_key, "cat-01");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes only this pet's folder. The pets folder has to remain, or the path "pets/.." of
        // the last row would not resolve.
        fs::remove_all(pet_dir(pack));
        // The same backup that the good record gets back in the test above, so only the changed
        // record can keep it in place.
        const LaidEntry backup{".v1.previous-100", Laid::Copy};
        lay(row.pet_folder, backup);
        records::LocalPet changed = pet;
        row.change(changed);

        restore_recorded_pack(app, changed);

        EXPECT_FALSE(fs::exists(row.pet_folder / "v1"));
        expect_still_laid(row.pet_folder, backup);
        // Only the backup is removed, not its folder: in the last row that folder is the data
        // folder, which also holds the pristine copy.
        fs::remove_all(row.pet_folder / backup.name);
    }
}

TEST_F(InstallTest, ValidationAndDataDirectoryFailuresWriteNothing) {
    auto pack = testing::make_pack({.file_count = 2});
    pack.pet_key = "../up";
    auto invalid = install(pack);
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(std::get<std::string>(invalid.error()), "服务端返回的桌宠目录键无效");
    // The key is refused before anything is created, so not even the pets folder is there. Joined
    // to it, "../up" would have named a folder beside it.
    EXPECT_TRUE(fs::is_empty(data.path()));

    // The app can fail to name a data folder at all; its reason is then appended to the install's
    // own text.
    app.data_dir = std::unexpected(std::string("no home"));
    auto no_dir = install(testing::make_pack({.file_count = 2}));
    ASSERT_FALSE(no_dir.has_value());
    EXPECT_EQ(std::get<std::string>(no_dir.error()), "无法定位本地数据目录：no home");
}

}  // namespace
}  // namespace petpacks
