/*
 * Checks normalize_claim_code by itself and then claim_pet from end to end. A fake service hands
 * out the envelope and the files, a temporary directory receives the pack and the recorded state,
 * and a recording channel keeps the progress messages. Tests compare those messages, the paths
 * requested and what is left on disk. Files download in parallel, so where the order matters a
 * gate holds one answer back until a given message or request has been seen.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "petpacks/petpacks.hpp"
#include "petpacks/testing/fake_pet_service.hpp"
#include "petpacks/testing/pack_fixture.hpp"
#include "store/store.hpp"
#include "store/testing/temp_dir.hpp"
#include "webshell/testing/fake_app.hpp"

namespace petpacks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CLAIM_PATH;
using testing::FakePetService;
using testing::ScriptedAnswer;

TEST(NormalizeClaimCode, DropsSpacesAndHyphensAndFoldsLookAlikes) {
    // The byte escapes are UTF-8 white space outside ASCII. One literal is split before EFGH
    // because E and F are hex digits and would otherwise be read as part of the escape.
    const std::pair<std::string, std::string> accepted[] = {
        {"abcd-efgh-ijkl", "ABCDEFGH1JK1"},
        {"o0O0 0000 0000", "000000000000"},
        {"ABCD\xE3\x80\x80"
         "EFGH\xC2\xA0JKMN",
         "ABCDEFGHJKMN"},
        {"\tabcd\r\nefgh\xC2\x85jkmn\xE2\x80\xA8", "ABCDEFGHJKMN"},
        {"--iIlL-oO12-3456",
         "11110012"
         "3456"},
    };
    for (const auto& [input, code] : accepted) {
        SCOPED_TRACE(input);
        auto result = normalize_claim_code(input);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, code);
    }
    // Wrong lengths (11 and 13) are refused, and so are codes of twelve characters with one that
    // does not belong: an accented letter, an underscore, a byte that is not valid UTF-8. All give
    // the same text.
    const std::string refused[] = {
        "ABCD\xE2\x80\x93"
        "EFGH\xE2\x80\x93"
        "JKMN",  // en dashes are kept, so the code is too long
        "ABCDEFGHJKM",
        "ABCDEFGHJKMNP",
        "\xC3\x89"
        "BCDEFGHJKMN",
        "ABCDEFGHJKM_",
        "",
        "ABCDEFGHJKM\xFF",
    };
    for (const auto& input : refused) {
        SCOPED_TRACE(input);
        auto result = normalize_claim_code(input);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "请输入完整的 12 位领取码");
    }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own data directory
// and its own service and no pack installed.
class ClaimTest : public ::testing::Test {
protected:
    ClaimTest() { app.data_dir = data.path(); }

    // Naming the base URL here points the claim at the fake service; the environment test builds
    // its own settings without it.
    ClaimSettings settings() {
        ClaimSettings claim;
        claim.base_url = service.origin();
        claim.client.request_timeout = 60s;
        return claim;
    }

    // The default code is lower case with hyphens and reaches the service as ABCDEFGHJKMN.
    // Settings are built anew for each call, so claims share only the app and the service.
    records::Result<records::DesktopState> claim(webshell::testing::RecordingChannel& on_event,
                                                 const std::string& code = "abcd-efgh-jkmn") {
        return claim_pet(app, code, on_event, settings());
    }

    // Keeps only the message text, for tests in which the counts and the phase do not matter.
    std::vector<std::string> texts(webshell::testing::RecordingChannel& on_event) {
        std::vector<std::string> lines;
        for (const auto& text : on_event.snapshot()) lines.push_back(nlohmann::json::parse(text)["message"]);
        return lines;
    }

    // Declared first and so destroyed last, after the app that points into it.
    store::testing::TempDir data;
    webshell::testing::FakeApp app;
    FakePetService service;
};

// Builds the exact JSON text of one message, key order included, because the tests compare
// strings. Giving an attempt also sets maxAttempts to 3; without one both are null. The message is
// inserted unescaped, so it must not contain quotes or backslashes.
std::string progress(const char* phase, const char* message, int done, int total, int concurrency,
                     const char* attempt = nullptr) {
    return std::string(R"({"phase":")") + phase + R"(","message":")" + message + R"(","completedFiles":)" +
           std::to_string(done) + R"(,"totalFiles":)" + std::to_string(total) + R"(,"concurrency":)" +
           std::to_string(concurrency) + R"(,"attempt":)" + (attempt ? attempt : "null") + R"(,"maxAttempts":)" +
           (attempt ? "3" : "null") + "}";
}

// For N files there is one validating message, N + 1 download counts from 0 to N, one installing
// and one completed: with 4 files 1 + 5 + 2 = 8.
TEST_F(ClaimTest, AFreshPackSendsNPlusFourMessagesAndRecordsThePet) {
    const auto pack = testing::make_pack({.file_count = 4});
    testing::serve_pack(service, pack);
    webshell::testing::RecordingChannel on_event;
    // Both bounds are cut to whole seconds, the unit of claimed_at, so the inclusive comparisons
    // hold even when the claim ends within the second it began.
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    auto state = claim(on_event);
    const auto after =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    ASSERT_TRUE(state.has_value()) << state.error();

    // The counts rise one by one although two files download at a time. Concurrency falls to 1 for
    // installing, and the last message reports 1 of 1 instead of the file counts.
    EXPECT_EQ(on_event.snapshot(), (std::vector<std::string>{
                                       progress("validating", "正在验证领取码…", 0, 0, 0),
                                       progress("downloading", "正在下载桌宠资源 0/4", 0, 4, 2),
                                       progress("downloading", "正在下载桌宠资源 1/4", 1, 4, 2),
                                       progress("downloading", "正在下载桌宠资源 2/4", 2, 4, 2),
                                       progress("downloading", "正在下载桌宠资源 3/4", 3, 4, 2),
                                       progress("downloading", "正在下载桌宠资源 4/4", 4, 4, 2),
                                       progress("installing", "正在搭建本地小窝…", 4, 4, 1),
                                       progress("completed", "桌宠领取完成", 1, 1, 1),
                                   }));
    EXPECT_EQ(service.requests().front().body, R"({"claimCode":"ABCDEFGHJKMN"})");
    ASSERT_TRUE(state->claimed_at.has_value());
    EXPECT_GE(*state->claimed_at, static_cast<std::uint64_t>(before.count()));
    EXPECT_LE(*state->claimed_at, static_cast<std::uint64_t>(after.count()));
    auto stored = store::read_desktop_state(app);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    // The returned state must be the very one on disk, compared through its JSON.
    EXPECT_EQ(records::to_json(*stored), records::to_json(*state));
    EXPECT_EQ(state->pet->pet_key, "cat-01");

    // The same pack again: one request, a local check, two messages.
    webshell::testing::RecordingChannel again;
    // Taken before the second claim, so the difference counts only that claim's requests.
    const auto requests = service.requests().size();
    auto reused = claim(again);
    ASSERT_TRUE(reused.has_value()) << reused.error();
    EXPECT_EQ(texts(again), (std::vector<std::string>{"正在验证领取码…", "桌宠领取完成"}));
    EXPECT_EQ(service.requests().size(), requests + 1);
    // Only the pet is compared, so a later claimed_at does not fail the test.
    EXPECT_EQ(records::to_json(*reused->pet), records::to_json(*state->pet));
}

// Pack files that the list does not name (left by an earlier copy, or put there by the
// user) stay through a claim that reuses the pack; one that replaces it takes them along
// with the rest of the old copy.
TEST_F(ClaimTest, AReusedPackKeepsEveryFileOfItsFolderAndAReplacedOneKeepsNone) {
    const auto pack = testing::make_pack({.file_count = 2});
    testing::serve_pack(service, pack);
    webshell::testing::RecordingChannel first;
    ASSERT_TRUE(claim(first).has_value());
    // A pack is installed under pets, then its pet key, then its version.
    const fs::path version_dir = data.path() / "pets" / "cat-01" / "v1";
    const std::string keepsake = testing::png_strip(1, 4, 4, 9);
    store::testing::write_file(version_dir / "keepsake.png", keepsake);
    store::testing::write_file(version_dir / "notes.jsonl", testing::speech_file("notes"));

    webshell::testing::RecordingChannel reusing;
    ASSERT_TRUE(claim(reusing).has_value());
    EXPECT_EQ(texts(reusing), (std::vector<std::string>{"正在验证领取码…", "桌宠领取完成"}));
    EXPECT_EQ(store::testing::read_file(version_dir / "keepsake.png"), keepsake);
    EXPECT_TRUE(fs::exists(version_dir / "notes.jsonl"));

    auto changed = pack;
    // The version stays v1; a changed manifest alone is enough for the installed copy to be
    // replaced.
    changed.manifest["release"] = "second";
    testing::serve_pack(service, changed);
    webshell::testing::RecordingChannel replacing;
    ASSERT_TRUE(claim(replacing).has_value());
    EXPECT_FALSE(fs::exists(version_dir / "keepsake.png"));
    EXPECT_FALSE(fs::exists(version_dir / "notes.jsonl"));
}

TEST_F(ClaimTest, RetriedFilesSendTheSequentialPhaseMessages) {
    const auto pack = testing::make_pack({.file_count = 2});
    testing::serve_pack(service, pack);
    // The second file fails only once the first is counted done.
    ScriptedAnswer late_failure(503, "");
    // Without the gate the 503 could arrive before the first file is done, and the switch message
    // would then count 0/2 instead of 1/2.
    late_failure.hold_headers = service.gate();
    // The first request for this file gets the 503, the retry gets the content.
    service.script(testing::file_route(pack.files[1].path), {late_failure, {200, pack.files[1].content}});
    webshell::testing::RecordingChannel on_event;
    // Opens the gate once the message for the first finished file has been sent.
    testing::open_on_message(on_event, "正在下载桌宠资源 1/2", late_failure.hold_headers);
    ASSERT_TRUE(claim(on_event).has_value());
    // After the failure the claim goes on with one file at a time, and the two messages about it
    // carry attempt 2 of 3. The next count has no attempt again but keeps concurrency 1.
    EXPECT_EQ(on_event.snapshot(), (std::vector<std::string>{
                                       progress("validating", "正在验证领取码…", 0, 0, 0),
                                       progress("downloading", "正在下载桌宠资源 0/2", 0, 2, 2),
                                       progress("downloading", "正在下载桌宠资源 1/2", 1, 2, 2),
                                       progress("downloading", "网络不稳定，已切换稳定下载", 1, 2, 1, "2"),
                                       progress("downloading", "资源服务暂时不可用，正在重试 2/3", 1, 2, 1, "2"),
                                       progress("downloading", "正在下载桌宠资源 2/2", 2, 2, 1),
                                       progress("installing", "正在搭建本地小窝…", 2, 2, 1),
                                       progress("completed", "桌宠领取完成", 1, 1, 1),
                                   }));
}

TEST_F(ClaimTest, ExpiredLinksAreRenewedOnce) {
    const auto pack = testing::make_pack({.file_count = 2});
    testing::serve_files(service, pack);
    // The same files under a second prefix, so the request log tells renewed links from the first
    // ones.
    testing::serve_files(service, pack, "/fresh/");
    // The second file's link expires only once the first is counted done.
    ScriptedAnswer expired(403, "");
    expired.hold_headers = service.gate();
    service.script(testing::file_route(pack.files[1].path), {expired});
    // The first claim request gets the links that expire, the second gets the fresh ones.
    service.script(CLAIM_PATH, {{200, testing::envelope_of(pack, service.origin())},
                                {200, testing::envelope_of(pack, service.origin(), "/fresh/")}});
    webshell::testing::RecordingChannel on_event;
    testing::open_on_message(on_event, "正在下载桌宠资源 1/2", expired.hold_headers);
    ASSERT_TRUE(claim(on_event).has_value());
    // The renewal message starts the count again at 0/2. The file already verified is then counted
    // as 1/2 without a download, so only the second one is fetched from /fresh/. Unlike a retry, a
    // renewal goes back to concurrency 2.
    EXPECT_EQ(on_event.snapshot(), (std::vector<std::string>{
                                       progress("validating", "正在验证领取码…", 0, 0, 0),
                                       progress("downloading", "正在下载桌宠资源 0/2", 0, 2, 2),
                                       progress("downloading", "正在下载桌宠资源 1/2", 1, 2, 2),
                                       progress("downloading", "资源链接已更新，继续下载…", 0, 2, 1),
                                       progress("downloading", "正在下载桌宠资源 1/2", 1, 2, 2),
                                       progress("downloading", "正在下载桌宠资源 2/2", 2, 2, 2),
                                       progress("installing", "正在搭建本地小窝…", 2, 2, 1),
                                       progress("completed", "桌宠领取完成", 1, 1, 1),
                                   }));
    // The file verified before the expiry was kept and not fetched again.
    const auto paths = service.paths_requested();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/fresh/" + pack.files[0].path), 0);
    // The claim itself and one renewal.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), std::string(CLAIM_PATH)), 2);
}

TEST_F(ClaimTest, LinksExpiringTwiceEndTheClaim) {
    const auto pack = testing::make_pack({.file_count = 1});
    // Both claim requests get this same envelope, so the renewed link is the expired one again and
    // the second 403 ends the claim.
    service.script(CLAIM_PATH, {{200, testing::envelope_of(pack, service.origin())}});
    service.script(testing::file_route(pack.files[0].path), {{403, ""}});
    webshell::testing::RecordingChannel on_event;
    auto state = claim(on_event);
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), "桌宠资源链接已过期，请稍后重新领取");
    EXPECT_EQ(texts(on_event), (std::vector<std::string>{"正在验证领取码…", "正在下载桌宠资源 0/1",
                                                         "资源链接已更新，继续下载…", "正在下载桌宠资源 0/1"}));
    const auto paths = service.paths_requested();
    // No third request: a second expiry is an error, not another renewal.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), std::string(CLAIM_PATH)), 2);
    EXPECT_FALSE(fs::exists(data.path() / "desktop-state.json"));
}

// A picture whose header declares more than a pet could show ends the claim before
// it is written, and nothing is recorded.
TEST_F(ClaimTest, APicturePastTheBoundsEndsTheClaimNamingIt) {
    auto pack = testing::make_pack({.file_count = 3});
    // Guards the index: the file changed below must be the one that the expected error names.
    ASSERT_EQ(pack.files[2].path, "act01.png");
    // Changed before the pack is served, so the service sends this picture in place of the good
    // one.
    pack.files[2].content = testing::png_declaring(16384, 16384);
    testing::serve_pack(service, pack);
    webshell::testing::RecordingChannel on_event;
    auto state = claim(on_event);
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), "桌宠图片尺寸超过上限：act01.png");
    EXPECT_FALSE(fs::exists(data.path() / "desktop-state.json"));
    // Neither the installed folder nor the picture in the download folder may exist; the test does
    // not say whether the download folder itself remains.
    EXPECT_FALSE(fs::exists(data.path() / "pets" / "cat-01" / "v1"));
    EXPECT_FALSE(fs::exists(data.path() / "pets" / "cat-01" / ".v1.download" / "act01.png"));
}

TEST_F(ClaimTest, ASecondPayloadAlreadyInstalledGoesStraightToCompletion) {
    const auto pack = testing::make_pack({.file_count = 1});
    testing::serve_pack(service, pack);
    webshell::testing::RecordingChannel first;
    ASSERT_TRUE(claim(first).has_value());

    // A newer version whose link has expired, then the service offers the installed one.
    auto newer = pack;
    // With another version the installed v1 does not count as current, so the claim starts to
    // download.
    newer.resource_version = "v2";
    // The first answer offers v2 with links under /old/, which expire; the renewal then offers v1,
    // which is already on disk.
    service.script(CLAIM_PATH, {{200, testing::envelope_of(newer, service.origin(), "/old/")},
                                {200, testing::envelope_of(pack, service.origin())}});
    service.script(testing::file_route(pack.files[0].path, "/old/"), {{403, ""}});
    webshell::testing::RecordingChannel on_event;
    ASSERT_TRUE(claim(on_event).has_value());
    // The renewed payload is checked against the installed pack too, so no further count and no
    // installing message follow.
    EXPECT_EQ(texts(on_event), (std::vector<std::string>{"正在验证领取码…", "正在下载桌宠资源 0/1",
                                                         "资源链接已更新，继续下载…", "桌宠领取完成"}));
}

TEST_F(ClaimTest, ReadsTheBaseUrlFromTheEnvironmentAtEveryClaim) {
    const auto pack = testing::make_pack({.file_count = 1});
    testing::serve_files(service, pack);
    // The same envelope is served under two routes; the path requested shows which base URL was in
    // force.
    service.script(std::string("/base") + CLAIM_PATH, {{200, testing::envelope_of(pack, service.origin())}});
    service.script(CLAIM_PATH, {{200, testing::envelope_of(pack, service.origin())}});
    // No base URL is set here, which leaves the choice to the environment variable.
    ClaimSettings from_environment;
    from_environment.client.request_timeout = 60s;

    ::setenv("QUORVEL_API_BASE_URL", (service.origin() + "///").c_str(), 1);
    webshell::testing::RecordingChannel plain;
    EXPECT_TRUE(claim_pet(app, "abcd-efgh-jkmn", plain, from_environment).has_value());
    ::setenv("QUORVEL_API_BASE_URL", (service.origin() + "/base//").c_str(), 1);
    webshell::testing::RecordingChannel with_path;
    EXPECT_TRUE(claim_pet(app, "abcd-efgh-jkmn", with_path, from_environment).has_value());
    // Slashes at the end of the base are dropped and its path is kept: "/base//" leads to
    // /base/api/front/pet/claim. The file is requested once because the second claim finds the
    // pack installed.
    EXPECT_EQ(service.paths_requested(), (std::vector<std::string>{CLAIM_PATH, testing::file_route(pack.files[0].path),
                                                                   std::string("/base") + CLAIM_PATH}));

    ::setenv("QUORVEL_API_BASE_URL", "", 1);
    webshell::testing::RecordingChannel empty;
    // The result is checked only after the variable is unset, because a failing ASSERT leaves the
    // test at once and the variable would stay set for later tests.
    auto unparsable = claim_pet(app, "abcd-efgh-jkmn", empty, from_environment);
    ::unsetenv("QUORVEL_API_BASE_URL");
    ASSERT_FALSE(unparsable.has_value());
    EXPECT_EQ(unparsable.error(), "无法连接桌宠服务，请检查网络后重试");
    // The validating message goes out before the request, so a request that fails still leaves
    // this one message.
    EXPECT_EQ(texts(empty), std::vector<std::string>{"正在验证领取码…"});
}

TEST_F(ClaimTest, AnInvalidCodeSendsNothing) {
    webshell::testing::RecordingChannel on_event;
    // Eleven characters once the hyphens are gone. The code is refused before the first message
    // and before any request.
    auto state = claim(on_event, "ABCD-EFGH-JKM");
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), "请输入完整的 12 位领取码");
    EXPECT_TRUE(on_event.snapshot().empty());
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ClaimTest, AStateWriteFailureSendsNoCompletionAndKeepsThePack) {
    const auto pack = testing::make_pack({.file_count = 1});
    testing::serve_pack(service, pack);
    // A directory standing at the name of the temporary state file makes saving the state fail,
    // while the pack can still be installed.
    fs::create_directories(data.path() / "desktop-state.json.tmp");
    webshell::testing::RecordingChannel on_event;
    auto state = claim(on_event);
    ASSERT_FALSE(state.has_value());
    EXPECT_TRUE(state.error().starts_with("无法保存桌宠数据：")) << state.error();
    // Completion is sent only after the state is saved, so installing stays the last message.
    EXPECT_EQ(texts(on_event).back(), "正在搭建本地小窝…");
    EXPECT_TRUE(fs::exists(data.path() / "pets" / "cat-01" / "v1" / "manifest.json"));
}

TEST_F(ClaimTest, AClosedChannelDoesNotStopTheClaim) {
    testing::serve_pack(service, testing::make_pack({.file_count = 2}));
    webshell::testing::RecordingChannel closed;
    // The channel now turns down each message and counts it in refused.
    closed.refuse = true;
    auto state = claim(closed);
    ASSERT_TRUE(state.has_value()) << state.error();
    // Every message was offered to the gone page and the pet still got recorded.
    EXPECT_EQ(closed.refused, 2 + 4);
    EXPECT_EQ(records::to_json(store::read_desktop_state(app).value()), records::to_json(*state));
}

TEST_F(ClaimTest, OverlappingClaimsOfOnePackInstallItOnce) {
    const auto pack = testing::make_pack({.file_count = 3});
    testing::serve_pack(service, pack);
    // No file is answered before both claims have been asked, so the two overlap.
    const auto both_asked = service.gate();
    for (const auto& file : pack.files) {
        ScriptedAnswer held(200, file.content);
        held.hold_headers = both_asked;
        service.script(testing::file_route(file.path), {held});
    }
    // The counter sits behind a shared pointer so that the lambda can raise it without being
    // mutable, and copies of the lambda still count together.
    service.on_arrival([both_asked, claims = std::make_shared<int>(0)](const testing::LoggedRequest& request) {
        if (request.path == CLAIM_PATH && ++*claims == 2) both_asked->open();
    });
    webshell::testing::RecordingChannel first;
    webshell::testing::RecordingChannel second;
    // Both start as errors, so a thread that stored nothing would fail the checks below.
    records::Result<records::DesktopState> first_state = std::unexpected(std::string());
    records::Result<records::DesktopState> second_state = std::unexpected(std::string());
    // Each thread writes only its own result and channel; the results are read after both joins.
    std::thread one([&] { first_state = claim(first); });
    std::thread two([&] { second_state = claim(second); });
    one.join();
    two.join();
    ASSERT_TRUE(first_state.has_value()) << first_state.error();
    ASSERT_TRUE(second_state.has_value()) << second_state.error();
    // One claim installed the pack and the other found it current.
    const std::size_t messages = first.snapshot().size() + second.snapshot().size();
    // The claim that installs sends 3 + 4 messages; the one that finds the pack current sends
    // validating and completed. Which thread does which is open, so only the sum is checked.
    EXPECT_EQ(messages, (3u + 4u) + 2u);
    const auto paths = service.paths_requested();
    // Two claim requests and each of the three files once.
    EXPECT_EQ(paths.size(), 2u + 3u);
    std::vector<std::string> installed;
    for (const auto& entry : fs::directory_iterator(data.path() / "pets" / "cat-01")) {
        installed.push_back(entry.path().filename().string());
    }
    // No download folder or second copy remains beside the installed version.
    EXPECT_EQ(installed, std::vector<std::string>{"v1"});
}

}  // namespace
}  // namespace petpacks
