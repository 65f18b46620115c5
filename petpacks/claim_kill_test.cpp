// The real claim, as a program of its own, killed with SIGKILL at seeded random steps
// of the downloads, their verification and staging, manifest.json, the publish swap,
// the removals after it and the state write, and at every step from the swap on.
// Afterwards desktop-state.json reads, every file its record names is there (the next
// start shows the old pet or the new one), an installed pack is whole, and the next
// claim completes without fetching any file verified before.
// NIMB_KILL_SEED chooses another seed; the seed used is printed and recorded.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <set>

#include "petpacks/petpacks.hpp"
#include "petpacks/testing/fake_pet_service.hpp"
#include "petpacks/testing/pack_fixture.hpp"
#include "store/store.hpp"
#include "store/testing/temp_dir.hpp"
#include "webshell/files.hpp"
#include "webshell/testing/fake_app.hpp"

extern char** environ;

namespace petpacks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ChildRun {
    int steps = 0;
    bool killed = false;
    std::string outcome;  // the child's last line
    std::vector<std::string> step_texts;
};

// Whether the child's file system has the atomic exchange of two directories.
enum class Exchange { Supported, Refused };

// Runs the claim program, letting it past every step but the one numbered kill_at
// (from 1), where it is killed.
ChildRun run_claim_child(const std::string& service_url, const fs::path& data_dir, std::optional<int> kill_at,
                         Exchange exchange = Exchange::Supported) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::string program = NIMB_CLAIM_KILL_CHILD;
    std::string url = service_url;
    std::string dir = data_dir.string();
    std::string without_exchange = "without-exchange";
    char* argv[] = {program.data(), url.data(), dir.data(),
                    exchange == Exchange::Refused ? without_exchange.data() : nullptr, nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");

    ChildRun run;
    FILE* lines = ::fdopen(from_child[0], "r");
    char* line = nullptr;
    std::size_t capacity = 0;
    while (::getline(&line, &capacity, lines) > 0) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.starts_with("step ")) {
            run.outcome = text;
            continue;
        }
        ++run.steps;
        run.step_texts.push_back(text);
        if (kill_at && run.steps == *kill_at) {
            ::kill(pid, SIGKILL);
            run.killed = true;
            run.outcome = text;
            break;
        }
        const char go = 1;
        if (::write(to_child[1], &go, 1) != 1) break;
    }
    std::free(line);
    ::close(to_child[1]);
    std::fclose(lines);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (run.killed && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) run.killed = false;
    return run;
}

unsigned kill_seed() {
    if (const char* text = std::getenv("NIMB_KILL_SEED")) return static_cast<unsigned>(std::stoul(text));
    return 20261216;
}

class ClaimKillTest : public ::testing::Test {
protected:
    ClaimKillTest() {
        old_pack = testing::make_pack({.file_count = 3, .seed = 1});
        new_pack = testing::make_pack({.file_count = 6, .seed = 2});
        new_pack.manifest["release"] = "second";
        app.data_dir = data.path();
    }

    records::ClaimPayload payload(const testing::Pack& pack) { return testing::payload_of(pack, service.origin()); }
    fs::path version_dir() const { return data.path() / "pets" / "cat-01" / "v1"; }
    fs::path staging_dir() const { return data.path() / "pets" / "cat-01" / ".v1.download"; }

    records::Result<records::DesktopState> claim_here() {
        webshell::testing::RecordingChannel channel;
        ClaimSettings settings;
        settings.base_url = service.origin();
        settings.client.request_timeout = 20s;
        return claim_pet(app, "abcd-efgh-jkmn", channel, settings);
    }

    // A fresh data directory, or one where the older pack is claimed and installed.
    void start_from(bool with_old_pack) {
        fs::remove_all(data.path());
        fs::create_directories(data.path());
        if (with_old_pack) {
            testing::serve_pack(service, old_pack);
            ASSERT_TRUE(claim_here().has_value());
        }
        testing::serve_pack(service, new_pack);
    }

    bool is_whole(const fs::path& dir) {
        return local_pet_is_current(dir, payload(old_pack)) || local_pet_is_current(dir, payload(new_pack));
    }

    // The files of the stored record that are not there: a pet the next start could not draw.
    std::vector<std::string> missing_files_of_record() {
        std::vector<std::string> missing;
        const auto state = store::read_desktop_state(app);
        if (!state || !state->pet) return missing;
        std::vector<std::string> named;
        if (state->pet->manifest_path) named.push_back(*state->pet->manifest_path);
        for (const auto& [name, action] : state->pet->actions) {
            if (action.sprite_path) named.push_back(*action.sprite_path);
            if (action.speech_path) named.push_back(*action.speech_path);
        }
        for (const auto& file : named) {
            if (!fs::is_regular_file(file)) missing.push_back(file);
        }
        return missing;
    }

    // After a kill: the state reads and names only files that exist, an installed pack
    // is whole, and the next claim installs the new pack without fetching again any
    // file verified before.
    void expect_sound_after_kill() {
        const auto state = store::read_desktop_state(app);
        ASSERT_TRUE(state.has_value()) << state.error();
        EXPECT_EQ(missing_files_of_record(), std::vector<std::string>{});
        if (fs::exists(version_dir())) {
            EXPECT_TRUE(is_whole(version_dir()));
        }

        const auto staged = verified_staged_files();
        const std::size_t logged_before = service.requests().size();
        const auto next = claim_here();
        ASSERT_TRUE(next.has_value()) << next.error();
        ASSERT_TRUE(next->pet);
        EXPECT_TRUE(local_pet_is_current(version_dir(), payload(new_pack)));
        EXPECT_EQ(next->pet->manifest, new_pack.manifest);
        const auto requests = service.requests();
        for (std::size_t i = logged_before; i < requests.size(); ++i) {
            const std::string name = fs::path(requests[i].path).filename().string();
            EXPECT_FALSE(staged.contains(name)) << name << " was fetched again";
        }
        EXPECT_EQ(records::to_json(store::read_desktop_state(app).value()), records::to_json(*next));
        EXPECT_EQ(missing_files_of_record(), std::vector<std::string>{});
    }

    std::set<std::string> verified_staged_files() {
        std::set<std::string> names;
        const auto staging = webshell::Directory::open(staging_dir());
        if (!staging) return names;
        for (const auto& file : payload(new_pack).files) {
            if (verify_resource_file(*staging, file)) names.insert(file.path);
        }
        return names;
    }

    store::testing::TempDir data;
    webshell::testing::FakeApp app;
    testing::FakePetService service;
    testing::Pack old_pack;
    testing::Pack new_pack;
};

TEST_F(ClaimKillTest, AClaimKilledAtAnyStepLeavesReadableStateAWholePackAndResumes) {
    constexpr int ROUNDS = 40;
    const unsigned seed = kill_seed();
    std::printf("kill seed %u (NIMB_KILL_SEED)\n", seed);
    RecordProperty("seed", static_cast<int>(seed));

    // The steps of an uninterrupted claim from each starting point.
    int steps_of[2] = {0, 0};
    for (const bool with_old_pack : {false, true}) {
        start_from(with_old_pack);
        const ChildRun whole = run_claim_child(service.origin(), data.path(), std::nullopt);
        ASSERT_EQ(whole.outcome, "done");
        steps_of[with_old_pack] = whole.steps;
    }
    ASSERT_GT(steps_of[0], 10);
    std::printf("steps of a claim: %d into a fresh folder, %d over an installed pack\n", steps_of[0], steps_of[1]);

    std::mt19937 random(seed);
    std::set<std::string> kinds_of_kill_points;
    for (int round = 0; round < ROUNDS; ++round) {
        const bool with_old_pack = round % 2 == 1;
        start_from(with_old_pack);
        const int kill_at = std::uniform_int_distribution<int>(1, steps_of[with_old_pack])(random);
        const ChildRun killed = run_claim_child(service.origin(), data.path(), kill_at);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed at step " + std::to_string(kill_at) + ": " +
                     killed.outcome);
        ASSERT_TRUE(killed.killed);
        kinds_of_kill_points.insert(killed.outcome.substr(5, killed.outcome.find(' ', 5) - 5));
        expect_sound_after_kill();
    }
    // The kills landed on progress messages, flushes and renames alike.
    for (const std::string kind : {"fsync", "progress", "rename"}) {
        EXPECT_TRUE(kinds_of_kill_points.contains(kind)) << kind;
    }
}

// The same version installed again with other content (new digest-named files): a kill
// at any step from the last progress message on, through the publish, the state write
// and the clean-up, leaves a record whose files are all there.
TEST_F(ClaimKillTest, AKillAtEveryStepOfThePublishAndTheStateWriteLeavesTheRecordsFilesInPlace) {
    start_from(true);
    const ChildRun whole = run_claim_child(service.origin(), data.path(), std::nullopt);
    ASSERT_EQ(whole.outcome, "done");
    const auto installing = std::find_if(whole.step_texts.begin(), whole.step_texts.end(), [](const std::string& t) {
        return t.find("\"phase\":\"installing\"") != std::string::npos;
    });
    ASSERT_NE(installing, whole.step_texts.end());
    const int first = static_cast<int>(installing - whole.step_texts.begin()) + 1;
    for (int kill_at = first; kill_at <= whole.steps; ++kill_at) {
        start_from(true);
        const ChildRun killed = run_claim_child(service.origin(), data.path(), kill_at);
        SCOPED_TRACE("killed at step " + std::to_string(kill_at) + ": " + killed.outcome);
        ASSERT_TRUE(killed.killed);
        expect_sound_after_kill();
    }
}

// Where the file system has no swap, a claim killed between the publish's two renames
// leaves no version directory and the old pack in its backup, so the stored record names
// files that are gone. Whatever needs the pet's folder next puts the backup back: the
// page loading the state, or a claim of the same pet, even one that then fails. The old
// pet is whole again, and the new one can still be claimed.
TEST_F(ClaimKillTest, AKillBetweenThePublishsTwoRenamesIsMendedByWhateverNeedsThePetsFolderNext) {
    start_from(true);
    const ChildRun whole = run_claim_child(service.origin(), data.path(), std::nullopt, Exchange::Refused);
    ASSERT_EQ(whole.outcome, "done");
    // Announced before the second rename, so the first one has moved the old pack aside.
    const std::string second_rename = "step rename " + staging_dir().string() + " -> " + version_dir().string();
    const auto found = std::find(whole.step_texts.begin(), whole.step_texts.end(), second_rename);
    ASSERT_NE(found, whole.step_texts.end());
    const int kill_at = static_cast<int>(found - whole.step_texts.begin()) + 1;

    auto failing_pack = testing::make_pack({.file_count = 2, .seed = 3});
    failing_pack.manifest["release"] = "third";
    struct Row {
        const char* name;
        std::function<void()> next_need;
    };
    const Row rows[] = {
        {"the page loads the state",
         [&] {
             const auto state = store::read_desktop_state(app);
             ASSERT_TRUE(state.has_value() && state->pet.has_value());
             restore_recorded_pack(app, *state->pet);
         }},
        {"a claim of the same pet whose download fails",
         [&] {
             testing::serve_pack(service, failing_pack);
             service.script(testing::file_route(failing_pack.files[0].path), {testing::ScriptedAnswer(404, "")});
             const auto failed = claim_here();
             ASSERT_FALSE(failed.has_value());
             EXPECT_EQ(failed.error(), "资源下载失败（HTTP 404）");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        start_from(true);
        const ChildRun killed = run_claim_child(service.origin(), data.path(), kill_at, Exchange::Refused);
        ASSERT_TRUE(killed.killed);
        ASSERT_EQ(killed.outcome, second_rename);
        ASSERT_FALSE(fs::exists(version_dir()));
        ASSERT_NE(missing_files_of_record(), std::vector<std::string>{});

        row.next_need();
        EXPECT_EQ(missing_files_of_record(), std::vector<std::string>{});
        EXPECT_TRUE(local_pet_is_current(version_dir(), payload(old_pack)));

        testing::serve_pack(service, new_pack);
        expect_sound_after_kill();
    }
}

}  // namespace
}  // namespace petpacks
