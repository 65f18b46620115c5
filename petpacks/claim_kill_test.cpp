// The real claim, as a program of its own, killed with SIGKILL at seeded random steps
// of the downloads, their verification and staging, manifest.json, the publish swap
// and the state write. Afterwards desktop-state.json reads, an installed pack is
// whole, and the next claim completes without fetching any file verified before.
// NIMB_KILL_SEED chooses another seed; the seed used is printed and recorded.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <set>

#include "petpacks/petpacks.hpp"
#include "petpacks/testing/fake_pet_service.hpp"
#include "petpacks/testing/pack_fixture.hpp"
#include "store/store.hpp"
#include "store/testing/temp_dir.hpp"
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
};

// Runs the claim program, letting it past every step but the one numbered kill_at
// (from 1), where it is killed.
ChildRun run_claim_child(const std::string& service_url, const fs::path& data_dir, std::optional<int> kill_at) {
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
    char* argv[] = {program.data(), url.data(), dir.data(), nullptr};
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

    bool whole_backup_exists() {
        for (const auto& entry : fs::directory_iterator(version_dir().parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".v1.previous-") && is_whole(entry.path())) return true;
        }
        return false;
    }

    std::set<std::string> verified_staged_files() {
        std::set<std::string> names;
        for (const auto& file : payload(new_pack).files) {
            if (verify_resource_file(staging_dir(), file)) names.insert(file.path);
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
    int killed_between_renames = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const bool with_old_pack = round % 2 == 1;
        start_from(with_old_pack);
        const int kill_at = std::uniform_int_distribution<int>(1, steps_of[with_old_pack])(random);
        const ChildRun killed = run_claim_child(service.origin(), data.path(), kill_at);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed at step " + std::to_string(kill_at) + ": " +
                     killed.outcome);
        ASSERT_TRUE(killed.killed);
        kinds_of_kill_points.insert(killed.outcome.substr(5, killed.outcome.find(' ', 5) - 5));

        const auto state = store::read_desktop_state(app);
        ASSERT_TRUE(state.has_value()) << state.error();
        if (fs::exists(version_dir())) {
            EXPECT_TRUE(is_whole(version_dir()));
        }
        if (state->pet && state->pet->manifest_path) {
            const fs::path pet_pack = fs::path(*state->pet->manifest_path).parent_path();
            if (!is_whole(pet_pack)) {
                // Killed between the publish's two renames: the recorded pack is whole,
                // but in its backup until the next claim publishes again.
                EXPECT_FALSE(fs::exists(pet_pack));
                EXPECT_TRUE(whole_backup_exists()) << killed.outcome;
                ++killed_between_renames;
            }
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
    }
    RecordProperty("killed_between_publish_renames", killed_between_renames);
    // The kills landed on progress messages, flushes and renames alike.
    EXPECT_EQ(kinds_of_kill_points, (std::set<std::string>{"fsync", "progress", "rename"}));
}

}  // namespace
}  // namespace petpacks
