/*
 * Drives the download functions with a real ClaimClient against a scripted service, then compares
 * the outcome, the staging folder and, for the two phases, the counters and progress messages.
 * Where the order of concurrent answers matters, gates hold an answer back until a request arrives
 * or a message is sent, so no test sleeps to get its order. Scripts and gate triggers are
 * therefore set up before the call under test. The describe overloads and summary flatten results
 * into strings, which lets a table row or one comparison state the whole expectation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "petpacks/petpacks.hpp"
#include "petpacks/testing/fake_pet_service.hpp"
#include "petpacks/testing/pack_fixture.hpp"
#include "store/testing/temp_dir.hpp"
#include "test_support/closed_port.hpp"
#include "webshell/files.hpp"
#include "webshell/testing/fake_app.hpp"

namespace petpacks {
namespace {

using namespace std::chrono_literals;
using testing::FakePetService;
using testing::ScriptedAnswer;

// The staging folder as the installation holds it.
webshell::Directory staging_folder(const std::filesystem::path& dir) { return webshell::Directory::open(dir).value(); }

// Answers arrive well inside this unless the machine hangs.
ClaimClient patient_client(std::string extra_ca = {}) {
    ClientSettings settings;
    settings.connect_timeout = 30s;
    settings.request_timeout = 60s;
    settings.extra_ca_pem = std::move(extra_ca);
    return ClaimClient::create(settings).value();
}

// For a service that never answers: the time-out is the outcome under test.
ClaimClient impatient_client() {
    // The connection still gets 30 s, so it is the 500 ms limit on the whole request that runs
    // out.
    ClientSettings settings;
    settings.connect_timeout = 30s;
    settings.request_timeout = 500ms;
    return ClaimClient::create(settings).value();
}

// Puts the kind of failure before its text, so a table row tells a retryable failure from a fatal
// one: a broken connection reads "retry 连接中断". The final std::get relies on the other two kinds
// having returned already.
std::string describe(const std::expected<void, FileDownloadError>& outcome) {
    if (outcome) return "ok";
    if (std::holds_alternative<LinksExpired>(outcome.error())) return "expired";
    if (const auto* retryable = std::get_if<RetryableFailure>(&outcome.error())) return "retry " + retryable->text;
    return "fatal " + std::get<FatalFailure>(outcome.error()).text;
}

// Gives the text without a kind in front, unlike the overload above: an InstallStop is final, and
// only expired links are held as something other than text.
std::string describe(const InstallStop& stop) {
    if (std::holds_alternative<LinksExpired>(stop)) return "expired";
    return std::get<std::string>(stop);
}

// Message texts with their concurrency and attempt, e.g. "正在下载桌宠资源 1/5 c2".
std::vector<std::string> summary(webshell::testing::RecordingChannel& channel) {
    std::vector<std::string> lines;
    for (const auto& text : channel.snapshot()) {
        const auto message = nlohmann::json::parse(text);
        std::string line = message["message"].get<std::string>() + " c" + message["concurrency"].dump();
        // Count messages carry a null attempt and end after the concurrency; a retry adds its own
        // part, as in "c1 a2/3".
        if (!message["attempt"].is_null())
            line += " a" + message["attempt"].dump() + "/" + message["maxAttempts"].dump();
        lines.push_back(line);
    }
    return lines;
}

struct FetchCase {
    const char* name;
    ScriptedAnswer answer;
    std::string outcome;
    bool written;
    bool never_ends = false;  // the service holds the answer: only the client's time-out ends it
    std::string file = {};    // the name it is fetched as, when not the good body's
};

// Fetches one file per row and checks both what the caller is told and what is left on disk. A
// failed row must leave the staging folder empty, and the good one exactly one file.
TEST(FetchPackFile, SortsEachAnswerIntoItsOutcome) {
    const std::string png = testing::png_strip(2, 8, 8, 7);
    const std::string named = "idle_strip_md5_" + digest_text(png) + ".png";
    std::string changed = png;
    // Byte 40 lies behind the 8 signature bytes and the 25 bytes of the IHDR chunk, so the
    // declared canvas is untouched. The file is still fetched under the good body's digest, which
    // no longer matches.
    changed[40] ^= 1;
    FakePetService service;
    ScriptedAnswer no_headers(200, png);
    // The gates of this answer and the stalled one are never opened here, so both rows end only
    // through the impatient client's time-out: one before the headers arrive, the other after 10
    // bytes of the body. Both must give the same text.
    no_headers.hold_headers = service.gate();
    ScriptedAnswer stalled(200, png);
    stalled.stall_after = 10;
    stalled.stall = service.gate();
    ScriptedAnswer cut(200, png);
    cut.cut_after = 30;
    // 70 MiB is past the 64 MiB a sprite strip may have, so the transfer fails on body_limit and
    // the picture rules are never asked.
    ScriptedAnswer huge(200, "");
    huge.generated_size = 70 * 1024 * 1024;
    ScriptedAnswer not_modified(304, "");
    // The name carries this picture's own digest, so a mismatch cannot be what refuses it and only
    // the size is left. The animated row has smaller sides, 4096 x 4096, but declares 60 frames.
    const std::string too_large = testing::png_declaring(16384, 16384);
    const std::string too_large_named = "idle_strip_md5_" + digest_text(too_large) + ".png";

    // The 204 row counts as a success status, so its empty body goes through judgement and is
    // refused there as retryable. 429 and the 5xx rows are retryable as well, while 304, 400 and
    // 404 are fatal and differ only in the number shown.
    const FetchCase cases[] = {
        {"good body", {200, png}, "ok", true},
        {"digest differs", {200, changed}, "retry 资源内容校验失败", false},
        {"204 empty", {204, ""}, "retry 资源内容校验失败", false},
        {"403", {403, "expired"}, "expired", false},
        {"404", {404, "gone"}, "fatal 资源下载失败（HTTP 404）", false},
        {"304", not_modified, "fatal 资源下载失败（HTTP 304）", false},
        {"400", {400, ""}, "fatal 资源下载失败（HTTP 400）", false},
        {"503", {503, "busy"}, "retry 资源服务暂时不可用", false},
        {"500", {500, ""}, "retry 资源服务暂时不可用", false},
        {"429", {429, ""}, "retry 资源服务器繁忙", false},
        {"no headers", no_headers, "retry 下载超时", false, true},
        {"body stalls", stalled, "retry 下载超时", false, true},
        {"body cut", cut, "retry 连接中断", false},
        {"body larger than any sprite", huge, "retry 资源内容校验失败", false},
        {"a picture past the bounds",
         {200, too_large},
         "fatal 桌宠图片尺寸超过上限：" + too_large_named,
         false,
         false,
         too_large_named},
        {"an animated picture past the bounds",
         {200, testing::png_declaring(4096, 4096, {{"acTL", testing::animation_control(60)}})},
         "fatal 桌宠图片尺寸超过上限：walk.png",
         false,
         false,
         "walk.png"},
    };
    // Both clients serve the whole table, so later rows also show that a client still works after
    // a time-out, a cut connection or a refused body.
    auto client = patient_client();
    auto impatient = impatient_client();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        store::testing::TempDir staging;
        service.script("/f", {row.answer});
        const std::string& file = row.file.empty() ? named : row.file;
        const auto outcome = fetch_pack_file(row.never_ends ? impatient : client, staging_folder(staging.path()),
                                             {file, service.url("/f")});
        EXPECT_EQ(describe(outcome), row.outcome);
        EXPECT_EQ(std::filesystem::exists(staging.path() / file), row.written);
        if (row.written) {
            EXPECT_EQ(store::testing::read_file(staging.path() / named), png);
        }
        // No temporary file is left beside the target.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(staging.path()), {}), row.written ? 1 : 0);
    }
}

TEST(FetchPackFile, StopsReadingABodyPastItsBoundWithoutALength) {
    // A speech file may not pass 256 KiB; a chunked answer is cut off once it does.
    FakePetService service;
    // 300 KiB is 307200 bytes against the 262144 allowed. With no length announced, the excess can
    // only be noticed by counting the bytes as they come in.
    ScriptedAnswer unannounced(200, "");
    unannounced.chunked = true;
    unannounced.generated_size = 300 * 1024;
    service.script("/idle.jsonl", {unannounced});
    store::testing::TempDir staging;
    auto client = patient_client();
    EXPECT_EQ(
        describe(fetch_pack_file(client, staging_folder(staging.path()), {"idle.jsonl", service.url("/idle.jsonl")})),
        "retry 资源内容校验失败");
    EXPECT_TRUE(std::filesystem::is_empty(staging.path()));
}

TEST(FetchPackFile, TellsConnectionFailuresApart) {
    const test_support::ClosedPort closed;
    store::testing::TempDir staging;
    auto client = patient_client();
    EXPECT_EQ(describe(fetch_pack_file(client, staging_folder(staging.path()), {"a.png", closed.origin() + "/a.png"})),
              "retry 无法连接资源服务器");
    // The bracket of the IPv6 host is not closed, so the URL cannot be parsed and no connection is
    // tried. The failure falls under RequestFailure::Other and gets the general network text, yet
    // it is retryable like the refused connection above.
    EXPECT_EQ(describe(fetch_pack_file(client, staging_folder(staging.path()), {"a.png", "http://[::1"})),
              "retry 网络连接异常");
}

// Moves a request between an https and a plain service in each direction. Only the step from https
// down to http must be refused; the 3xx answer then stands as the final one, and finish_pack_file
// makes it fatal with its status.
TEST(FetchPackFile, NeverFollowsARedirectFromHttpsToHttp) {
    const std::string png = testing::png_strip(1, 4, 4, 1);
    FakePetService secure(testing::Scheme::Https);
    FakePetService plain;
    const auto moved = [](int status, std::string to) {
        ScriptedAnswer answer(status, "");
        answer.headers = {{"Location", std::move(to)}};
        return answer;
    };
    // `asked` is a reference, so each row scripts its redirect on the one running service.
    // `plain_asked` says whether the plain service is then asked for the file itself.
    struct Row {
        const char* name;
        FakePetService& asked;
        ScriptedAnswer answer;
        std::string outcome;
        bool plain_asked;
    };
    // In the capitals row, substr(4) cuts "http" off the plain URL and "HTTP" takes its place.
    // Schemes are compared without regard to case, so this must be refused like the other two.
    const Row rows[] = {
        {"https to http", secure, moved(302, plain.url("/f")), "fatal 资源下载失败（HTTP 302）", false},
        {"https to http, kept method", secure, moved(307, plain.url("/f")), "fatal 资源下载失败（HTTP 307）", false},
        {"https to http with the scheme in capitals", secure, moved(301, "HTTP" + plain.url("/f").substr(4)),
         "fatal 资源下载失败（HTTP 301）", false},
        {"https to https", secure, moved(302, secure.url("/f")), "ok", false},
        {"http to https", plain, moved(302, secure.url("/f")), "ok", false},
        {"http to http", plain, moved(302, plain.url("/f")), "ok", true},
    };
    // The client needs the https service's certificate as an extra root; without it the https rows
    // would fail at the handshake and say nothing about redirects.
    auto client = patient_client(secure.ca_pem());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both services offer the good file at /f, so a redirect that was wrongly followed would
        // come out as "ok" and fail the row.
        secure.script("/f", {{200, png}});
        plain.script("/f", {{200, png}});
        row.asked.script("/moved", {row.answer});
        // The service's log runs on through all rows, so only the entries after this count belong
        // to the current one. The search below looks for /f because a row that starts at the plain
        // service logs /moved there too.
        const std::size_t plain_before = plain.requests().size();
        store::testing::TempDir staging;
        EXPECT_EQ(describe(fetch_pack_file(client, staging_folder(staging.path()), {"a.png", row.asked.url("/moved")})),
                  row.outcome);
        EXPECT_EQ(std::filesystem::exists(staging.path() / "a.png"), row.outcome == "ok");
        const auto plain_log = plain.requests();
        const bool plain_asked_for_file = std::any_of(plain_log.begin() + static_cast<std::ptrdiff_t>(plain_before),
                                                      plain_log.end(), [](const auto& r) { return r.path == "/f"; });
        EXPECT_EQ(plain_asked_for_file, row.plain_asked);
    }
}

TEST(FetchPackFile, AWriteFailureIsFatal) {
    FakePetService service;
    const std::string png = testing::png_strip(1, 4, 4, 1);
    service.script("/a.png", {{200, png}});
    // The staging folder is removed after it was opened: the file cannot be created in it.
    store::testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / "gone");
    const webshell::Directory gone = staging_folder(dir.path() / "gone");
    std::filesystem::remove(dir.path() / "gone");
    auto client = patient_client();
    const auto outcome = fetch_pack_file(client, gone, {"a.png", service.url("/a.png")});
    // The part after the colon is the system's own message, added by records::with_cause.
    EXPECT_EQ(describe(outcome), "fatal 无法保存资源：No such file or directory");
}

TEST(DownloadPackFiles, FetchesTwoAtATimeAndCountsInFinishingOrder) {
    FakePetService service;
    const auto pack = testing::make_pack({.file_count = 5});
    testing::serve_files(service, pack);
    // The first file is held until the second and third are done, so it finishes after
    // them; the second waits until the first has been asked for, so both are in flight.
    ScriptedAnswer held(200, pack.files[0].content);
    held.hold_headers = service.gate();
    service.script(testing::file_route(pack.files[0].path), {held});
    ScriptedAnswer second(200, pack.files[1].content);
    second.hold_headers = service.gate();
    service.script(testing::file_route(pack.files[1].path), {second});
    // Registered before the downloads start, so the first file's arrival cannot be missed.
    service.open_on_arrival(testing::file_route(pack.files[0].path), second.hold_headers);
    store::testing::TempDir staging;
    webshell::testing::RecordingChannel channel;
    // The message 2/5 comes once the second and third files are written, and only then may the
    // first be answered. A phase that fetched one file at a time would never get there and would
    // see the first file time out.
    testing::open_on_message(channel, "正在下载桌宠资源 2/5", held.hold_headers);
    auto client = patient_client();
    DownloadCounters counters{0, 5};
    const auto payload = testing::payload_of(pack, service.origin());
    auto queue = download_pack_files(client, staging_folder(staging.path()), payload.files, counters, channel);
    ASSERT_TRUE(queue.has_value()) << describe(queue.error());
    EXPECT_TRUE(queue->empty());
    EXPECT_EQ(counters.done, 5u);
    EXPECT_EQ(summary(channel),
              (std::vector<std::string>{"正在下载桌宠资源 1/5 c2", "正在下载桌宠资源 2/5 c2", "正在下载桌宠资源 3/5 c2",
                                        "正在下载桌宠资源 4/5 c2", "正在下载桌宠资源 5/5 c2"}));
    EXPECT_EQ(service.peak_in_flight(), 2);
    // The first two files are started together, the rest as places free up.
    auto requested = service.paths_requested();
    // The first two requests may reach the service in either order, so just these two are sorted
    // before they are compared.
    std::sort(requested.begin(), requested.begin() + 2);
    auto first_two =
        std::vector<std::string>{testing::file_route(pack.files[0].path), testing::file_route(pack.files[1].path)};
    std::sort(first_two.begin(), first_two.end());
    EXPECT_EQ(std::vector<std::string>(requested.begin(), requested.begin() + 2), first_two);
    for (const auto& file : pack.files)
        EXPECT_TRUE(verify_resource_file(staging_folder(staging.path()), {file.path, ""}));
}

TEST(DownloadPackFiles, AFatalAnswerEndsThePhaseAtOnce) {
    FakePetService service;
    const auto pack = testing::make_pack({.file_count = 4});
    testing::serve_files(service, pack);
    // The first file never answers; the 404 of the second waits until the first is asked for.
    ScriptedAnswer never(200, pack.files[0].content);
    never.hold_headers = service.gate();
    service.script(testing::file_route(pack.files[0].path), {never});
    ScriptedAnswer gone(404, "gone");
    gone.hold_headers = service.gate();
    service.script(testing::file_route(pack.files[1].path), {gone});
    service.open_on_arrival(testing::file_route(pack.files[0].path), gone.hold_headers);
    store::testing::TempDir staging;
    webshell::testing::RecordingChannel channel;
    // The first file's gate stays closed and this client would wait 60 s for it, so the prompt end
    // depends on the phase abandoning that transfer when the 404 arrives.
    auto client = patient_client();
    DownloadCounters counters{0, 4};
    auto queue = download_pack_files(client, staging_folder(staging.path()),
                                     testing::payload_of(pack, service.origin()).files, counters, channel);
    ASSERT_FALSE(queue.has_value());
    EXPECT_EQ(describe(queue.error()), "资源下载失败（HTTP 404）");
    // The first file was in flight and is dropped unwritten; nothing after it starts.
    EXPECT_TRUE(std::filesystem::is_empty(staging.path()));
    EXPECT_EQ(service.requests().size(), 2u);
    // Messages are sent for written files only, and none was written.
    EXPECT_TRUE(channel.snapshot().empty());
}

// The pack's byte bound, small here: a body that would pass it is not written and ends
// the install, in either phase; the files written before stay within the bound.
TEST(DownloadPackFiles, ABodyThatWouldTakeThePackPastItsBoundEndsTheInstall) {
    FakePetService service;
    const auto pack = testing::make_pack({.file_count = 3});
    testing::serve_files(service, pack);
    const auto files = testing::payload_of(pack, service.origin()).files;
    std::uint64_t all = 0;
    for (const auto& file : pack.files) all += file.content.size();
    struct Row {
        const char* name;
        std::uint64_t already;  // bytes staged before
        std::uint64_t limit;
        bool sequential;
        std::size_t written;
    };
    // Were the three bodies 100 bytes each, `all` would be 300. A limit of 299 leaves 99 for the
    // third file after two are written, and so does a limit of 300 with 1 byte already counted.
    // Either way the third body is one byte too long.
    const Row rows[] = {
        {"the whole pack at the bound", 0, all, false, 3}, {"one byte less", 0, all - 1, false, 2},
        {"staged bytes count", 1, all, false, 2},          {"nothing fits", 0, 0, false, 0},
        {"the sequential phase too", 0, all - 1, true, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        store::testing::TempDir staging;
        webshell::testing::RecordingChannel channel;
        auto client = patient_client();
        // The values are done, total, bytes and byte_limit. The same object goes through every
        // call of a row, so the bytes of one file narrow the room for the next.
        DownloadCounters counters{0, 3, row.already, row.limit};
        std::optional<std::string> stop;
        if (row.sequential) {
            std::vector<QueuedFile> queue;
            // The text only fills the first retry message and has no effect on which files fit.
            for (const auto& file : files) queue.push_back({file, "连接中断"});
            auto retried = retry_queued_files(client, staging_folder(staging.path()), queue, counters, channel);
            if (!retried) stop = describe(retried.error());
        } else {
            // One at a time, so which files fit is known.
            for (const auto& file : files) {
                auto queue = download_pack_files(client, staging_folder(staging.path()), {file}, counters, channel);
                if (!queue) {
                    stop = describe(queue.error());
                    break;
                }
            }
        }
        // The bytes counted beforehand are not in this folder, so they are added by hand to make
        // the sum comparable with counters.bytes.
        std::uint64_t staged = row.already;
        std::size_t written = 0;
        for (const auto& entry : std::filesystem::directory_iterator(staging.path())) {
            staged += std::filesystem::file_size(entry.path());
            ++written;
        }
        EXPECT_EQ(written, row.written);
        EXPECT_LE(staged, row.limit);
        EXPECT_EQ(counters.bytes, staged);
        if (row.written == 3) {
            EXPECT_FALSE(stop.has_value()) << *stop;
        } else {
            // The limit is divided by 1 MiB in whole numbers, so these small limits are shown as
            // 0.
            EXPECT_EQ(stop, "桌宠资源总大小超过上限（最多 0 MiB）");
        }
    }
}

TEST(RetryQueuedFiles, RetriesInFailureOrderWithAttemptsTwoAndThree) {
    FakePetService service;
    const auto pack = testing::make_pack({.file_count = 3});
    const auto& a = pack.files[0];
    const auto& b = pack.files[1];
    const auto& c = pack.files[2];
    // A fails after B in the concurrent phase, so B is retried first: A's first answer
    // waits until C, which starts once B has failed, is done.
    ScriptedAnswer a_first(503, "");
    a_first.hold_headers = service.gate();
    // The answers are used up in order: the first in the concurrent phase, the next two as
    // attempts 2 and 3. A and B both succeed only on the last attempt allowed, which must still
    // count as a success.
    service.script(testing::file_route(a.path), {a_first, {429, ""}, {200, a.content}});
    service.script(testing::file_route(b.path), {{503, ""}, {503, ""}, {200, b.content}});
    service.script(testing::file_route(c.path), {{200, c.content}});

    store::testing::TempDir staging;
    webshell::testing::RecordingChannel channel;
    testing::open_on_message(channel, "正在下载桌宠资源 1/3", a_first.hold_headers);
    auto client = patient_client();
    DownloadCounters counters{0, 3};
    auto queue = download_pack_files(client, staging_folder(staging.path()),
                                     testing::payload_of(pack, service.origin()).files, counters, channel);
    ASSERT_TRUE(queue.has_value());
    ASSERT_EQ(queue->size(), 2u);
    EXPECT_EQ((*queue)[0].file.path, b.path);
    ASSERT_TRUE(retry_queued_files(client, staging_folder(staging.path()), *queue, counters, channel).has_value());
    // Each retry line names the failure just before it. A's attempt 2 shows the 503 of the
    // concurrent phase, and its attempt 3 the 429 that attempt 2 received. The done count goes on
    // from the 1/3 that C reached.
    EXPECT_EQ(summary(channel), (std::vector<std::string>{
                                    "正在下载桌宠资源 1/3 c2",
                                    "网络不稳定，已切换稳定下载 c1 a2/3",
                                    "资源服务暂时不可用，正在重试 2/3 c1 a2/3",
                                    "资源服务暂时不可用，正在重试 3/3 c1 a3/3",
                                    "正在下载桌宠资源 2/3 c1",
                                    "资源服务暂时不可用，正在重试 2/3 c1 a2/3",
                                    "资源服务器繁忙，正在重试 3/3 c1 a3/3",
                                    "正在下载桌宠资源 3/3 c1",
                                }));
}

TEST(RetryQueuedFiles, GivesUpAfterTheThirdAttemptOrOnExpiredLinks) {
    FakePetService service;
    const auto pack = testing::make_pack({.file_count = 2});
    ScriptedAnswer never(200, pack.files[0].content);
    never.hold_headers = service.gate();
    service.script(testing::file_route(pack.files[0].path), {never});
    service.script(testing::file_route(pack.files[1].path), {{503, ""}, {500, ""}, {403, ""}});
    auto client = patient_client();
    auto impatient = impatient_client();

    store::testing::TempDir staging;
    webshell::testing::RecordingChannel channel;
    DownloadCounters counters{0, 2};
    const auto files = testing::payload_of(pack, service.origin()).files;
    // Attempts 2 and 3 each run into the 500 ms limit; the second of them ends the call with the
    // latest error in the text.
    auto timed_out =
        retry_queued_files(impatient, staging_folder(staging.path()), {{files[0], "下载超时"}}, counters, channel);
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(describe(timed_out.error()), "下载超时，请检查网络后重试；已下载完成的动作会保留");

    // 500 is attempt 2 and 403 attempt 3.
    service.script(testing::file_route(pack.files[1].path), {{500, ""}, {403, ""}});
    // The 403 comes on the last attempt but is sorted out before the attempts are counted, so the
    // result is expired links and not the text for giving up.
    auto expired_on_third = retry_queued_files(client, staging_folder(staging.path()),
                                               {{files[1], "资源服务暂时不可用"}}, counters, channel);
    ASSERT_FALSE(expired_on_third.has_value());
    EXPECT_EQ(describe(expired_on_third.error()), "expired");

    // The URL cannot be parsed on either attempt. Since the failure is retryable, it still uses up
    // both attempts and ends with the give-up text.
    auto unparsable = retry_queued_files(client, staging_folder(staging.path()),
                                         {{{"x.png", "http://[::1"}, "网络连接异常"}}, counters, channel);
    ASSERT_FALSE(unparsable.has_value());
    EXPECT_EQ(describe(unparsable.error()), "网络连接异常，请检查网络后重试；已下载完成的动作会保留");
    EXPECT_TRUE(std::filesystem::is_empty(staging.path()));
}

}  // namespace
}  // namespace petpacks
