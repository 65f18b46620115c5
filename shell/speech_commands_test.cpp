/*
 * Runs speech loading and the local-file protocol's folder scope against real files and links in a
 * temporary folder. The fixture lays out a data folder holding one pack, with decoys inside,
 * beside and outside it. claim() then writes a record that points actions at chosen paths, and the
 * calls under test read that record back from disk. Expected error texts are spelled out, so the
 * tables pin which check fails first as well as whether one fails. The tests on moved packs change
 * the folders step by step, and their later steps build on the earlier ones.
 */
#include "shell/speech_commands.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "store/store.hpp"
#include "store/testing/temp_dir.hpp"
#include "webshell/serving.hpp"
#include "webshell/testing/fake_app.hpp"

namespace {

namespace fs = std::filesystem;
using records::SpeechLine;
using store::testing::write_file;

// Two lines, one with a whole-number weight and one with a fraction, so a successful load reads as
// "2 lines" in said().
constexpr std::string_view LINES = "{\"text\":\"你好\",\"weight\":1}\n{\"text\":\"摸摸我\",\"weight\":2.5}\n";

// What an answer says: its error text, or how many lines it holds.
std::string said(const records::Result<std::vector<SpeechLine>>& answer) {
    // Success and failure both become one string, so a single comparison covers either outcome and
    // a mismatch prints the unexpected error text.
    return answer ? std::to_string(answer->size()) + " lines" : answer.error();
}

class ActionSpeech : public ::testing::Test {
protected:
    ActionSpeech() {
        app.data_dir = data();
        write_file(pack() / "idle.jsonl", LINES);
        write_file(pack() / "SHOUT.JSONL", LINES);
        write_file(pack() / "empty.jsonl", "");
        write_file(pack() / "lines.txt", LINES);
        write_file(outside(), LINES);
        // The folder's name begins with "pets", so a scope check that compared plain string
        // prefixes would wrongly take this file as lying inside the pets folder.
        write_file(data() / "pets-extra" / "x.jsonl", LINES);
        // Three links with acceptable names: one leads out of the pets folder, one to a file in
        // the same pack and one to nothing.
        fs::create_symlink(outside(), pack() / "link.jsonl");
        fs::create_symlink(pack() / "idle.jsonl", pack() / "alias.jsonl");
        fs::create_symlink(pack() / "nowhere.jsonl", pack() / "dangling.jsonl");
        // Folders whose names pass the file-name check. The one in the pack fails only when
        // opened; the one outside must be refused by the scope check before any attempt to open
        // it.
        fs::create_directories(pack() / "folder.jsonl");
        fs::create_directories(tmp.path() / "elsewhere" / "folder.jsonl");
    }
    fs::path data() const { return tmp.path() / "data"; }
    fs::path pack() const { return data() / "pets" / "mochi" / "v1"; }
    fs::path outside() const { return tmp.path() / "elsewhere" / "evil.jsonl"; }

    // Records a claimed pet whose actions speak from the given paths (none: no speech)
    // and play the given sprite strips.
    void claim(const std::map<std::string, std::optional<std::string>>& speech_paths,
               const std::map<std::string, std::string>& sprite_paths = {}) {
        records::LocalPet pet;
        pet.pet_key = "mochi";
        pet.name = "麻糬";
        pet.format = "zanther-pet-sprite-multi-v1";
        pet.default_action = "idle";
        pet.manifest_path = (pack() / "manifest.json").string();
        // operator[] creates the action even when the path is none, so "wave" is a known action
        // without speech and not an unknown one. A name present in both maps ends up as one action
        // with both paths.
        for (const auto& [name, path] : speech_paths) pet.actions[name].speech_path = path;
        for (const auto& [name, path] : sprite_paths) pet.actions[name].sprite_path = path;
        records::DesktopState state;
        state.pet = pet;
        state.claimed_at = 1;
        // A failed assertion returns from claim() only, not from the calling test.
        ASSERT_TRUE(store::write_desktop_state(app, state).has_value());
    }

    store::testing::TempDir tmp;
    webshell::testing::FakeApp app;
};

TEST_F(ActionSpeech, NothingClaimedWhateverTheAction) {
    EXPECT_EQ(shell::load_action_speech(app, "idle").error(), "当前没有已领取的桌宠");
    // The first call found no record written by the fixture; this one finds a record without a
    // pet. Both give the same answer, before the action name matters.
    write_file(data() / "desktop-state.json", "{}");
    EXPECT_EQ(shell::load_action_speech(app, "idle").error(), "当前没有已领取的桌宠");
}

TEST_F(ActionSpeech, ACorruptRecordPassesItsTextThrough) {
    write_file(data() / "desktop-state.json", "{\"pet\":");
    // Only the beginning is compared, as the text goes on after the colon. Loading hands on the
    // store's error without a prefix of its own.
    EXPECT_TRUE(shell::load_action_speech(app, "idle").error().starts_with("本地桌宠数据已损坏："));
}

TEST_F(ActionSpeech, AnswersTheLinesOrTheFirstFailingCheck) {
    // 256 bytes: no file system here could hold the name, so it is refused before any look-up.
    const std::string long_name = (pack() / (std::string(250, 'a') + ".jsonl")).string();
    // "climbing" starts in data/pets/mochi/v1, and its four parent steps lead through mochi, pets
    // and data to the temporary folder, then down to elsewhere/evil.jsonl. Its last component is a
    // valid name, so only the resolved place gives it away. "parent", "root" and "nothing" have no
    // usable last component and stop at the name check.
    claim({
        {"idle", (pack() / "idle.jsonl").string()},
        {"shout", (pack() / "SHOUT.JSONL").string()},
        {"dotted", (pack() / "." / "idle.jsonl").string()},
        {"wave", std::nullopt},
        {"text", (pack() / "lines.txt").string()},
        {"long", long_name},
        {"parent", (pack() / "..").string()},
        {"root", "/"},
        {"nothing", ""},
        {"deleted", (pack() / "gone.jsonl").string()},
        {"outside", outside().string()},
        {"climbing", (pack() / ".." / ".." / ".." / ".." / "elsewhere" / "evil.jsonl").string()},
        {"link", (pack() / "link.jsonl").string()},
        {"inner link", (pack() / "alias.jsonl").string()},
        {"dangling link", (pack() / "dangling.jsonl").string()},
        {"folder", (pack() / "folder.jsonl").string()},
        {"folder outside", (tmp.path() / "elsewhere" / "folder.jsonl").string()},
        {"sibling", (data() / "pets-extra" / "x.jsonl").string()},
        {"empty", (pack() / "empty.jsonl").string()},
    });
    const std::vector<SpeechLine> lines = {{"你好", 1.0}, {"摸摸我", 2.5}};
    struct Case {
        const char* action;
        std::optional<std::string> error;
    };
    // The rows follow the order of the checks: action, speech path, file name, existence, place,
    // opening, content. "deleted" fails while being resolved, before its place is judged. "empty"
    // resolves, opens and is read; its text lacks the prefix for unreadable files because it comes
    // from the parser.
    const Case cases[] = {
        {"idle", std::nullopt},
        {"shout", std::nullopt},
        {"dotted", std::nullopt},
        {"Idle", "当前桌宠没有这个动作"},
        {"idle ", "当前桌宠没有这个动作"},
        {"wave", "这个动作没有配套话语"},
        {"text", "动作话语路径无效"},
        {"long", "动作话语路径无效"},
        {"parent", "动作话语路径无效"},
        {"root", "动作话语路径无效"},
        {"nothing", "动作话语路径无效"},
        {"deleted", "无法读取动作话语：No such file or directory"},
        {"outside", "动作话语路径不在本地桌宠目录中"},
        {"climbing", "动作话语路径不在本地桌宠目录中"},
        {"link", "动作话语路径不在本地桌宠目录中"},
        // A link is judged by where it leads, and what it leads to is read only once judged.
        {"inner link", std::nullopt},
        {"dangling link", "无法读取动作话语：No such file or directory"},
        {"folder", "无法读取动作话语：Is a directory"},
        {"folder outside", "动作话语路径不在本地桌宠目录中"},
        {"sibling", "动作话语路径不在本地桌宠目录中"},
        {"empty", "动作话语文件大小无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const auto answer = shell::load_action_speech(app, c.action);
        // A case without an error expects both lines of LINES.
        EXPECT_EQ(said(answer), c.error.value_or("2 lines"));
        // Dereferencing an answer that holds an error is undefined, so the lines are compared only
        // on success.
        if (answer) {
            EXPECT_EQ(*answer, lines);
        }
    }
}

TEST_F(ActionSpeech, TheFileMustExistBeforeThePetsDirectoryIsLookedFor) {
    claim({{"gone", (tmp.path() / "gone.jsonl").string()}, {"outside", outside().string()}});
    // With the pets folder gone, "gone" still fails at resolving its own file, while "outside"
    // exists, gets past that and fails at the missing folder.
    fs::remove_all(data() / "pets");
    EXPECT_EQ(shell::load_action_speech(app, "gone").error(), "无法读取动作话语：No such file or directory");
    EXPECT_EQ(shell::load_action_speech(app, "outside").error(), "无法定位桌宠资源目录：No such file or directory");
}

TEST_F(ActionSpeech, APetsDirectoryReachedThroughALinkStillCounts) {
    // The data directory itself may sit behind a link; both sides are resolved.
    fs::create_directory_symlink(data(), tmp.path() / "data-link");
    app.data_dir = tmp.path() / "data-link";
    // The recorded path runs through the link as well, so the file resolves to a place below data
    // while the scope is given as data-link/pets.
    claim({{"idle", (tmp.path() / "data-link" / "pets" / "mochi" / "v1" / "idle.jsonl").string()}});
    EXPECT_EQ(shell::load_action_speech(app, "idle").value().size(), 2u);
}

// The claimed pet's folder, its version folder or the whole pets folder, moved to
// another disk and linked back, speaks as the asset protocol shows its pictures; a
// folder link to another pet or out of the pack does not.
TEST_F(ActionSpeech, TheClaimedPacksLinkedFoldersSpeakAndOtherLinksLeadNowhere) {
    // A sibling folder stands in for the second disk, since a rename cannot cross file systems.
    // What matters to the scope is only that it lies outside the data folder.
    const fs::path other_disk = tmp.path() / "other-disk";
    write_file(other_disk / "owl" / "v2" / "idle.jsonl", LINES);
    fs::create_directory_symlink(other_disk / "owl", data() / "pets" / "owl");
    write_file(tmp.path() / "elsewhere" / "v9" / "idle.jsonl", LINES);
    fs::create_directory_symlink(tmp.path() / "elsewhere", pack() / "up");
    // Naming a path in the record is not enough: "owl" and "up" are recorded too, but neither lies
    // directly in the claimed pet's version folder, so neither joins the followed files.
    claim({
        {"idle", (pack() / "idle.jsonl").string()},
        {"owl", (data() / "pets" / "owl" / "v2" / "idle.jsonl").string()},
        {"up", (pack() / "up" / "v9" / "idle.jsonl").string()},
    });
    struct Case {
        const char* name;
        std::function<void()> move;
    };
    // Each move starts from the layout the previous one left, so the order of the rows is fixed.
    const Case cases[] = {
        {"in place", [] {}},
        {"version folder moved",
         [&] {
             fs::rename(pack(), other_disk / "v1");
             fs::create_directory_symlink(other_disk / "v1", pack());
         }},
        {"pet folder moved",
         [&] {
             // Removes the link alone, not the folder it leads to, which frees the name for the
             // real folder to be moved back.
             fs::remove(pack());
             fs::rename(other_disk / "v1", pack());
             fs::rename(data() / "pets" / "mochi", other_disk / "mochi");
             fs::create_directory_symlink(other_disk / "mochi", data() / "pets" / "mochi");
         }},
        {"pets folder moved",
         [&] {
             // The links inside pets move along with it. They hold absolute targets, so mochi
             // still leads to other-disk/mochi and owl to other-disk/owl.
             fs::rename(data() / "pets", other_disk / "all-pets");
             fs::create_directory_symlink(other_disk / "all-pets", data() / "pets");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.move();
        EXPECT_EQ(said(shell::load_action_speech(app, "idle")), "2 lines");
        EXPECT_EQ(said(shell::load_action_speech(app, "owl")), "动作话语路径不在本地桌宠目录中");
        EXPECT_EQ(said(shell::load_action_speech(app, "up")), "动作话语路径不在本地桌宠目录中");
    }
}

// The local-file protocol follows the same folders: below the data folder as it
// resolves, and the files the claimed pack's record names in its version folder
// wherever its links lead; no other folder link under pets, so one to the root of a disk
// shows nothing of it, and nor does the version folder linked to one.
TEST_F(ActionSpeech, TheAssetProtocolFollowsOnlyTheClaimedPacksLinkedFolders) {
    const fs::path other_disk = tmp.path() / "other-disk";
    write_file(other_disk / "secret" / "passwd", "root:x:0:0");
    write_file(other_disk / "owl" / "v2" / "idle.png", "png");
    // Links the whole other disk under pets, so everything on it would be served if folder links
    // there were followed freely.
    fs::create_directory_symlink(other_disk, data() / "pets" / "x");
    fs::create_directory_symlink(other_disk / "owl", data() / "pets" / "owl");
    write_file(pack() / "idle.png", "png");
    write_file(pack() / "manifest.json", "{}");
    write_file(pack() / "notes.png", "png");
    fs::create_directory_symlink(other_disk, pack() / "up");
    write_file(data() / "todos.json", "[]");
    // Moved only after its files are written; from here on, paths through pack() pass the new
    // link.
    fs::rename(pack(), other_disk / "mochi-v1");
    fs::create_directory_symlink(other_disk / "mochi-v1", pack());

    const auto served = [&](const fs::path& file) {
        std::string encoded;
        // Escapes a percent sign in the path, so that decoding gives the same path back: "a%b" is
        // sent as "a%25b".
        for (const char c : file.string()) encoded += c == '%' ? std::string("%25") : std::string(1, c);
        // Built anew for each request, so the claim made between the first check and the table
        // takes effect.
        const webshell::FileScope scope{data(), shell::followed_pack_folders(data())};
        return webshell::open_asset_file(scope, encoded).has_value();
    };
    struct Case {
        const char* name;
        fs::path file;
        bool served;
    };
    const Case cases[] = {
        {"the claimed pack's sprite on another disk", pack() / "idle.png", true},
        {"its speech file", pack() / "idle.jsonl", true},
        {"its manifest", pack() / "manifest.json", true},
        {"a file there that the record does not name", pack() / "notes.png", false},
        {"a data file", data() / "todos.json", true},
        {"a folder link under pets", data() / "pets" / "x" / "secret" / "passwd", false},
        {"another pet's folder link", data() / "pets" / "owl" / "v2" / "idle.png", false},
        {"a folder link inside the pack", pack() / "up" / "secret" / "passwd", false},
    };
    EXPECT_FALSE(served(pack() / "idle.png")) << "nothing is claimed yet";
    // claim() records the manifest path by itself, so together with these two the record names
    // three files in the version folder.
    claim({{"idle", (pack() / "idle.jsonl").string()}}, {{"idle", (pack() / "idle.png").string()}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(served(c.file), c.served);
    }
}

}  // namespace
