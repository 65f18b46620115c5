#include "shell/speech_commands.hpp"

#include <gtest/gtest.h>

#include "store/store.hpp"
#include "store/testing/temp_dir.hpp"
#include "webshell/testing/fake_app.hpp"

namespace {

namespace fs = std::filesystem;
using records::SpeechLine;
using store::testing::write_file;

constexpr std::string_view LINES = "{\"text\":\"你好\",\"weight\":1}\n{\"text\":\"摸摸我\",\"weight\":2.5}\n";

class ActionSpeech : public ::testing::Test {
protected:
    ActionSpeech() {
        app.data_dir = data();
        write_file(pack() / "idle.jsonl", LINES);
        write_file(pack() / "SHOUT.JSONL", LINES);
        write_file(pack() / "empty.jsonl", "");
        write_file(pack() / "lines.txt", LINES);
        write_file(outside(), LINES);
        write_file(data() / "pets-extra" / "x.jsonl", LINES);
        fs::create_symlink(outside(), pack() / "link.jsonl");
    }
    fs::path data() const { return tmp.path() / "data"; }
    fs::path pack() const { return data() / "pets" / "mochi" / "v1"; }
    fs::path outside() const { return tmp.path() / "elsewhere" / "evil.jsonl"; }

    // Records a claimed pet whose actions speak from the given paths (none: no speech).
    void claim(const std::map<std::string, std::optional<std::string>>& speech_paths) {
        records::LocalPet pet;
        pet.pet_key = "mochi";
        pet.name = "麻糬";
        pet.format = "zanther-pet-sprite-multi-v1";
        pet.default_action = "idle";
        for (const auto& [name, path] : speech_paths) {
            records::LocalAction action;
            action.speech_path = path;
            pet.actions[name] = action;
        }
        records::DesktopState state;
        state.pet = pet;
        state.claimed_at = 1;
        ASSERT_TRUE(store::write_desktop_state(app, state).has_value());
    }

    store::testing::TempDir tmp;
    webshell::testing::FakeApp app;
};

TEST_F(ActionSpeech, NothingClaimedWhateverTheAction) {
    EXPECT_EQ(shell::load_action_speech(app, "idle").error(), "当前没有已领取的桌宠");
    write_file(data() / "desktop-state.json", "{}");
    EXPECT_EQ(shell::load_action_speech(app, "idle").error(), "当前没有已领取的桌宠");
}

TEST_F(ActionSpeech, ACorruptRecordPassesItsTextThrough) {
    write_file(data() / "desktop-state.json", "{\"pet\":");
    EXPECT_TRUE(shell::load_action_speech(app, "idle").error().starts_with("本地桌宠数据已损坏："));
}

TEST_F(ActionSpeech, AnswersTheLinesOrTheFirstFailingCheck) {
    // 256 bytes: no file system here could hold the name, so it is refused before any look-up.
    const std::string long_name = (pack() / (std::string(250, 'a') + ".jsonl")).string();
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
        {"sibling", (data() / "pets-extra" / "x.jsonl").string()},
        {"empty", (pack() / "empty.jsonl").string()},
    });
    const std::vector<SpeechLine> lines = {{"你好", 1.0}, {"摸摸我", 2.5}};
    struct Case {
        const char* action;
        std::optional<std::string> error;
    };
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
        {"sibling", "动作话语路径不在本地桌宠目录中"},
        {"empty", "动作话语文件大小无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const auto answer = shell::load_action_speech(app, c.action);
        if (c.error) {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), *c.error);
        } else {
            ASSERT_TRUE(answer.has_value()) << answer.error();
            EXPECT_EQ(*answer, lines);
        }
    }
}

TEST_F(ActionSpeech, TheFileMustExistBeforeThePetsDirectoryIsLookedFor) {
    claim({{"gone", (tmp.path() / "gone.jsonl").string()}, {"outside", outside().string()}});
    fs::remove_all(data() / "pets");
    EXPECT_EQ(shell::load_action_speech(app, "gone").error(), "无法读取动作话语：No such file or directory");
    EXPECT_EQ(shell::load_action_speech(app, "outside").error(), "无法定位桌宠资源目录：No such file or directory");
}

TEST_F(ActionSpeech, APetsDirectoryReachedThroughALinkStillCounts) {
    // The data directory itself may sit behind a link; both sides are resolved.
    fs::create_directory_symlink(data(), tmp.path() / "data-link");
    app.data_dir = tmp.path() / "data-link";
    claim({{"idle", (tmp.path() / "data-link" / "pets" / "mochi" / "v1" / "idle.jsonl").string()}});
    EXPECT_EQ(shell::load_action_speech(app, "idle").value().size(), 2u);
}

// A pet's folder, or the whole pets folder, moved to another disk and linked back
// speaks as the asset protocol shows its pictures; a folder link inside a pack that
// leads out of it does not.
TEST_F(ActionSpeech, LinkedPetFoldersSpeakAndOtherLinksLeadNowhere) {
    write_file(tmp.path() / "other-disk" / "pets" / "owl" / "v2" / "idle.jsonl", LINES);
    fs::create_directory_symlink(tmp.path() / "other-disk" / "pets" / "owl", data() / "pets" / "owl");
    write_file(tmp.path() / "elsewhere" / "v9" / "idle.jsonl", LINES);
    fs::create_directory_symlink(tmp.path() / "elsewhere", pack() / "up");
    claim({
        {"owl", (data() / "pets" / "owl" / "v2" / "idle.jsonl").string()},
        {"up", (pack() / "up" / "v9" / "idle.jsonl").string()},
    });
    EXPECT_EQ(shell::load_action_speech(app, "owl").value().size(), 2u);
    EXPECT_EQ(shell::load_action_speech(app, "up").error(), "动作话语路径不在本地桌宠目录中");

    fs::rename(data() / "pets", tmp.path() / "other-disk" / "all-pets");
    fs::create_directory_symlink(tmp.path() / "other-disk" / "all-pets", data() / "pets");
    EXPECT_EQ(shell::load_action_speech(app, "owl").value().size(), 2u);
}

}  // namespace
