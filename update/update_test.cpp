// check_app_update and install_app_update against a real HTTPS feed on 127.0.0.1,
// with installers signed in the test and, on Linux, a fake installer script.
#include "update/update.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "webshell/testing/fake_app.hpp"
#include "webshell/updater/testing/feed_fixtures.hpp"

namespace update {
namespace {

namespace fs = std::filesystem;
using webshell::testing::FakeApp;
using webshell::testing::RecordingChannel;
using webshell::updater::testing::bytes_of;
using webshell::updater::testing::HttpsServer;
using webshell::updater::testing::MinisignKey;
using webshell::updater::testing::read_file;
using webshell::updater::testing::TempDir;

// The whole answer is compared, so the absent fields must appear as null rather than be left out.
constexpr std::string_view NOT_CONFIGURED =
    R"({"configured":false,"available":false,"currentVersion":"0.1.7","version":null,"notes":null,"date":null})";
constexpr std::string_view NOT_AVAILABLE =
    R"({"configured":true,"available":false,"currentVersion":"0.1.7","version":null,"notes":null,"date":null})";

// A feed whose manifest and installer each test sets, counting the requests.
class UpdateFeed : public ::testing::Test {
protected:
    // The handlers run on the server's threads while the test body changes the answers, hence the
    // mutex around the texts and the atomic counters.
    UpdateFeed() {
        auto& s = server.server();
        s.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            // Counted before the answer is chosen, so a request is seen even when the manifest
            // reports an error.
            ++manifest_requests;
            std::lock_guard lock(mutex);
            res.status = manifest_status;
            res.set_content(manifest, "application/json");
        });
        s.Get("/installer", [this](const httplib::Request&, httplib::Response& res) {
            ++installer_requests;
            std::lock_guard lock(mutex);
            res.set_content(installer, "application/octet-stream");
        });
    }

    // Built afresh for each check, so a test can alter its copy without affecting later checks.
    // The transfer limits keep their defaults.
    UpdateSettings settings() const {
        UpdateSettings s;
        s.endpoint = server.url("/latest.json");
        s.pubkey = key.pubkey_base64();
        s.ca_pem = server.ca_pem();
        return s;
    }

    // Serves an installer and a manifest offering it as `version`, signed as given.
    void offer(std::string_view version, std::string bytes, std::optional<std::string> signature = std::nullopt,
               std::string_view installer_path = "/installer") {
        std::lock_guard lock(mutex);
        // Signs before the bytes are moved away on the next line. Passing a signature instead lets
        // a test serve an installer that does not match it.
        const std::string sig = signature ? *signature : key.sign(bytes_of(bytes));
        installer = std::move(bytes);
        manifest_status = 200;
        // The only platform offered is linux-x86_64, so tests that go through offer() find an
        // update only where that is the running platform.
        manifest =
            nlohmann::json{{"version", version},
                           {"platforms", {{"linux-x86_64", {{"url", server.url(installer_path)}, {"signature", sig}}}}}}
                .dump();
    }

    // Replaces only the manifest and its status; the installer bytes of an earlier offer() remain
    // served.
    void answer(int status, std::string body = {}) {
        std::lock_guard lock(mutex);
        manifest_status = status;
        manifest = std::move(body);
    }

    // Folds success and failure into one string, so a comparison that fails shows the error text
    // instead of a bare false.
    std::string check_json() {
        auto status = check_app_update(app, pending, settings());
        if (!status) return "error: " + status.error();
        return records::to_json(*status);
    }

    // A check that finds an update.
    ::testing::AssertionResult offered() {
        // Compares only the start of the answer, enough to know that an offer was stored; the
        // version and date are left to tests that care about them.
        const std::string json = check_json();
        if (json.starts_with(R"({"configured":true,"available":true,)")) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << json;
    }

    HttpsServer server;
    MinisignKey key;
    FakeApp app;
    PendingAppUpdate pending;
    std::mutex mutex;
    // Until a test sets an answer, the feed says there is no update.
    int manifest_status = 204;
    std::string manifest;
    std::string installer;
    std::atomic<int> manifest_requests{0};
    std::atomic<int> installer_requests{0};
};

TEST(NormalizeOptionalText, TrimsUnicodeWhiteSpace) {
    // The last rows hold bytes that look like white space to a careless decoder; they must come
    // back unchanged, as must the inner spaces of a text.
    const std::pair<std::optional<std::string_view>, std::optional<std::string>> rows[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \t\r\n", std::nullopt},
        {"\xE3\x80\x80\xC2\xA0", std::nullopt},  // ideographic space, no-break space
        {"  https://u.example/a b  ", "https://u.example/a b"},
        {"\xE2\x80\x83key\xE2\x80\xA8", "key"},  // em space, line separator
        {"\xE2\x80\x8B"
         "key",
         "\xE2\x80\x8B"
         "key"},  // zero-width space is not white space
        {"\xFF x \xFF", "\xFF x \xFF"},
        // Overlong forms of a space and of a tab are malformed bytes, not white space.
        {"\xC0\xA0key\xE0\x80\xA0", "\xC0\xA0key\xE0\x80\xA0"},
        {"\xE0\x80\x89", "\xE0\x80\x89"},
    };
    for (const auto& [input, expected] : rows) {
        // Names the row in a failure message; an absent input has no text to print.
        SCOPED_TRACE(input ? std::string(*input) : "absent");
        EXPECT_EQ(normalize_optional_text(input), expected);
    }
}

TEST(ReleaseDateText, WritesDateTimeAndOffsetAsStated) {
    // The rows cover an unpadded hour, a zero fraction kept as ".0", trailing zeros dropped (.120
    // to .12), a single nanosecond, a year with leading zeros and a negative offset with half an
    // hour.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"2025-06-01T09:30:00Z", "2025-06-01 9:30:00.0 +00:00:00"},
        {"2025-06-01T21:05:07.25+08:00", "2025-06-01 21:05:07.25 +08:00:00"},
        {"2025-01-02T03:04:05.120Z", "2025-01-02 3:04:05.12 +00:00:00"},
        {"0001-12-31T00:00:00.123456789-05:30", "0001-12-31 0:00:00.123456789 -05:30:00"},
        {"2025-06-01T09:30:00.000000001+00:00", "2025-06-01 9:30:00.000000001 +00:00:00"},
    };
    for (const auto& [input, expected] : rows) {
        SCOPED_TRACE(input);
        // Dereferences the parse result directly, so each input in the table has to be a valid RFC
        // 3339 date.
        EXPECT_EQ(release_date_text(*webshell::updater::parse_rfc3339(input)), expected);
    }
}

TEST_F(UpdateFeed, WithoutBothSettingsItIsNotConfiguredAndAsksNobody) {
    offer("0.2.0", "#!/bin/sh\n");
    // This first check shows that the feed works and stores an offer; without it, the unchanged
    // request count and the kept offer below would prove nothing.
    ASSERT_EQ(
        check_json(),
        R"({"configured":true,"available":true,"currentVersion":"0.1.7","version":"0.2.0","notes":null,"date":null})");
    const int requests = manifest_requests;
    // Each row breaks one setting and keeps the other valid, in the forms absent, empty and blank,
    // so either one alone must be enough to stop the check.
    const std::pair<std::optional<std::string>, std::optional<std::string>> rows[] = {
        {std::nullopt, key.pubkey_base64()},
        {"", key.pubkey_base64()},
        {" \t\n", key.pubkey_base64()},
        {server.url("/latest.json"), std::nullopt},
        {server.url("/latest.json"), "\xE3\x80\x80"},
    };
    for (const auto& [endpoint, pubkey] : rows) {
        UpdateSettings s = settings();
        s.endpoint = endpoint;
        s.pubkey = pubkey;
        const auto status = check_app_update(app, pending, s);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(records::to_json(*status), NOT_CONFIGURED);
    }
    // None of the rows reached the feed, although the endpoint was valid in two of them.
    EXPECT_EQ(manifest_requests, requests);
    EXPECT_TRUE(pending.offer);  // the earlier offer stays installable
    // Default settings have both values absent.
    EXPECT_EQ(records::to_json(*check_app_update(app, pending, UpdateSettings{})), NOT_CONFIGURED);
}

TEST_F(UpdateFeed, AnswersTheOfferAndRemembersIt) {
    // This manifest puts url and signature at the top level instead of under platforms. The
    // leading v of the version is gone in the answer, and the signature is not verified by a
    // check.
    answer(200, R"({"version":"v0.2.0","notes":"修复了提醒","pub_date":"2025-01-02T03:04:05.120Z",)"
                R"("url":"https://dl.example/a","signature":"c2ln"})");
    EXPECT_EQ(check_json(), R"({"configured":true,"available":true,"currentVersion":"0.1.7","version":"0.2.0",)"
                            R"("notes":"修复了提醒","date":"2025-01-02 3:04:05.12 +00:00:00"})");
    // The download address is not part of the answer, so it is read from the stored offer.
    ASSERT_TRUE(pending.offer);
    EXPECT_EQ(pending.offer->installer.url, "https://dl.example/a");

    // No update (204, the same or an older version) empties the stored offer.
    for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
             {204, "{\"version\":\"9.0.0\"}"},
             {200, R"({"version":"0.1.7","url":"https://dl.example/a","signature":"s"})"},
             {200, R"({"version":"0.1.7-beta.1","url":"https://dl.example/a","signature":"s"})"}}) {
        SCOPED_TRACE(body);
        // Each round stores an offer again first; otherwise the later rows would find it empty
        // already and pass without testing anything.
        answer(200, R"({"version":"0.1.8-beta.1","url":"https://dl.example/a","signature":"s"})");
        ASSERT_EQ(check_json(), R"({"configured":true,"available":true,"currentVersion":"0.1.7",)"
                                R"("version":"0.1.8-beta.1","notes":null,"date":null})");
        answer(status, body);
        EXPECT_EQ(check_json(), NOT_AVAILABLE);
        EXPECT_FALSE(pending.offer);
    }
}

TEST_F(UpdateFeed, EveryFailureHasItsTextAndKeepsTheOffer) {
    // The offer that must outlive every failing check below.
    answer(200, R"({"version":"0.2.0","url":"https://dl.example/a","signature":"s"})");
    ASSERT_TRUE(offered());

    struct Row {
        std::string_view name;
        // Absent means the test feed's own address; the rows that set it fail before any request,
        // so their status and body do not matter.
        std::optional<std::string> endpoint;
        int status;
        std::string body;
        std::string_view error;
    };
    // The rows follow the order of the steps in check_app_update: reading the address, accepting
    // it, then fetching and decoding the manifest. The last row's version is older than the
    // running one, yet the missing platform is still reported as an error.
    const Row rows[] = {
        {"endpoint not a URL", "update feed", 200, "", "更新地址配置无效：Bad scheme"},
        {"endpoint not https", "http://127.0.0.1:1/latest.json", 200, "",
         "无法配置更新地址：The configured updater endpoint must use a secure protocol like `https`."},
        {"server error", std::nullopt, 500, "{}", "检查更新失败：Could not fetch a valid release JSON from the remote"},
        {"not JSON", std::nullopt, 200, "<html>",
         "检查更新失败：error decoding response body: parse error at line 1, column 1: syntax error while parsing "
         "value - invalid literal; last read: '<'"},
        {"bad date", std::nullopt, 200,
         R"({"version":"0.3.0","pub_date":"2025-13-01T00:00:00Z","url":"https://x/","signature":"s"})",
         "检查更新失败：invalid value for `pub_date`: the month is out of range"},
        {"version twice", std::nullopt, 200, R"({"version":"0.3.0","name":"0.3.0","url":"https://x/","signature":"s"})",
         "检查更新失败：duplicate field `version`"},
        {"no platform entry", std::nullopt, 200,
         R"({"version":"0.0.1","platforms":{"windows-x86_64":{"url":"https://x/","signature":"s"}}})",
         "检查更新失败：None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` "
         "object"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        answer(row.status, row.body);
        UpdateSettings s = settings();
        // Overrides the feed's address only for rows that state one.
        if (row.endpoint) s.endpoint = row.endpoint;
        const auto status = check_app_update(app, pending, s);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), row.error);
        ASSERT_TRUE(pending.offer);
        // Several rows serve 0.3.0, so finding 0.2.0 shows that a failed check did not replace the
        // offer.
        EXPECT_EQ(pending.offer->version.text(), "0.2.0");
    }
    // "0.1" lacks the patch number. The check carries it along as plain text, and building the
    // checker is what reports it.
    struct : FakeApp {
        std::string version() const override { return "0.1"; }
    } broken;
    const auto unparsable = check_app_update(broken, pending, settings());
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error(), "无法初始化更新检查：invalid semantic version `0.1`: expected major.minor.patch");
}

// The offer starts empty, so the command must stop before it sends an event or makes a request.
TEST_F(UpdateFeed, InstallNeedsACheckFirst) {
    RecordingChannel channel;
    const auto result = install_app_update(app, pending, channel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "请先检查更新");
    EXPECT_TRUE(channel.messages.empty());
    EXPECT_EQ(installer_requests, 0);
}

TEST_F(UpdateFeed, ABadInstallerIsRefusedAndTheOfferSurvives) {
    const std::string script = "#!/bin/sh\nexit 0\n";
    auto tampered = script;
    // Index 12 is the i of "exit", just past the ten characters of the first line, so the length
    // stays the same and only the signature can reveal the change.
    tampered[12] = 'x';
    const MinisignKey other;
    std::string changed_comment = key.sign_file_text(bytes_of(script), "file:a", true);
    // Swaps the trusted comment for one of equal length while the signatures stay as made, so the
    // file still parses and the installer's own signature still fits.
    changed_comment.replace(changed_comment.find("file:a"), 6, "file:b");

    struct Row {
        std::string_view name;
        std::string served;
        std::string signature;
        std::string_view installer_path;
        std::string_view error;
        bool events;  // the download got through, so Finished was sent
    };
    // The first row fails in the download, the next four in the signature check, and the last one,
    // correctly signed, only when the installer is to be started.
    const Row rows[] = {
        {"missing installer", script, key.sign(bytes_of(script)), "/nothing-here",
         "安装更新失败：`Download request failed with status: 404 Not Found`", false},
        {"tampered byte", tampered, key.sign(bytes_of(script)), "/installer",
         "安装更新失败：The signature verification failed", true},
        {"another key", script, other.sign(bytes_of(script)), "/installer",
         "安装更新失败：The signature was created with a different key than the one provided", true},
        {"changed trusted comment", script, webshell::updater::testing::base64(changed_comment), "/installer",
         "安装更新失败：The trusted comment signature verification failed", true},
        {"signature not base64", script, "%%%", "/installer", "安装更新失败：Invalid base64 text at offset 0", true},
        {"not an installer for this system", "MZ\x90\x00", key.sign(bytes_of("MZ\x90\x00")), "/installer",
         "安装更新失败：invalid updater binary format", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Serves the row's bytes and signature and must come before the check, because the
        // signature used later is the one stored with the offer.
        offer("0.2.0", row.served, row.signature, row.installer_path);
        ASSERT_TRUE(offered());
        for (int attempt = 0; attempt < 2; ++attempt) {  // a retry goes to the feed again
            RecordingChannel channel;
            const int before = installer_requests;
            const auto result = install_app_update(app, pending, channel);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), row.error);
            // A 404 must not produce even a Started message.
            EXPECT_EQ(channel.messages.empty(), !row.events);
            if (row.events) {
                // Finished means only that the bytes have arrived; the signature is checked
                // afterwards, so the page sees this message before the error.
                EXPECT_EQ(channel.messages.back(), R"({"event":"Finished"})");
            }
            // The missing path is not served by the counting handler, so the count grows by one
            // per attempt only for "/installer".
            EXPECT_EQ(installer_requests, before + (row.installer_path == "/installer" ? 1 : 0));
            EXPECT_TRUE(pending.offer);
            // A refused installer must leave the application running, with its windows not yet
            // cleaned up.
            EXPECT_EQ(app.cleanups, 0);
        }
    }
    // A page that has gone away does not stop the installation.
    offer("0.2.0", script, other.sign(bytes_of(script)));
    ASSERT_TRUE(offered());
    RecordingChannel gone;
    gone.refuse = true;
    EXPECT_EQ(install_app_update(app, pending, gone).error(),
              "安装更新失败：The signature was created with a different key than the one provided");
}

TEST_F(UpdateFeed, InstallsStartsTheInstallerAndExitsZero) {
    TempDir out;
    // The script writes its arguments one per line, then its own path, and only then renames
    // args.tmp to args. Once args exists, both files are therefore complete.
    const std::string script =
        "#!/bin/sh\n"
        "printf '%s\\n' \"$@\" > '" +
        (out.path / "args.tmp").string() +
        "'\n"
        "printf '%s' \"$0\" > '" +
        (out.path / "self").string() +
        "'\n"
        "mv '" +
        (out.path / "args.tmp").string() + "' '" + (out.path / "args").string() +
        "'\n"
        "# padding so that the body spans more than one piece: " +
        std::string(40000, '=') + "\n";
    offer("0.2.0", script);
    // The argument with a space shows that arguments are passed on one by one and not split again.
    app.arguments = {"--flag", "two words"};
    ASSERT_TRUE(offered());

    RecordingChannel channel;
    // A value the installer path cannot report as success, so a missing exit is noticed.
    int exit_code = -1;
    // The fake application throws from its exit, standing in for a process end that never returns;
    // reaching the line after the call is therefore a failure.
    try {
        (void)install_app_update(app, pending, channel);
        FAIL() << "install_app_update returned";
    } catch (const FakeApp::ExitNow& exit) {
        exit_code = exit.code;
    }
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(app.cleanups, 1);

    const auto messages = channel.snapshot();
    // At least Started, one Progress and Finished, which also makes the front and back accesses
    // below valid.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(),
              R"({"event":"Started","data":{"contentLength":)" + std::to_string(script.size()) + "}}");
    EXPECT_EQ(messages.back(), R"({"event":"Finished"})");
    std::size_t received = 0;
    // Skips the first and last message. Writing i + 1 on the left avoids subtracting from an
    // unsigned size.
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
        const auto value = nlohmann::json::parse(messages[i]);
        ASSERT_EQ(value["event"], "Progress") << messages[i];
        received += value["data"]["chunkLength"].get<std::size_t>();
    }
    // Chunk lengths are increments, not running totals, so their sum must be the script's size.
    EXPECT_EQ(received, script.size());

    // The script runs on its own; wait for its marker.
    for (int i = 0; i < 400 && !fs::exists(out.path / "args"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(read_file(out.path / "args"), "--flag\ntwo words\n");
    const fs::path self = read_file(out.path / "self");
    // The file name is built from the package name and the offered version.
    EXPECT_EQ(self.filename(), "quorvel-nimb-0.2.0-installer");
    // Only the beginning of the folder name is compared; the part after the last hyphen is left
    // open.
    EXPECT_TRUE(self.parent_path().filename().string().starts_with("quorvel-nimb-0.2.0-updater-"));
    struct stat info {};
    ASSERT_EQ(::stat(self.parent_path().c_str(), &info), 0);
    // The mask removes the file-type bits. Only the owner may enter the folder, so other users
    // cannot exchange the installer in it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::error_code ec;
    // The installer's folder outlives the command because the script runs from it, so the test
    // removes it. The error code keeps a failed removal from throwing.
    fs::remove_all(self.parent_path(), ec);
}

}  // namespace
}  // namespace update
