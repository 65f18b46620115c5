// The facility against a real HTTPS feed on 127.0.0.1: the manifest request, the
// installer download with its events, and the Linux installer start.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "test_support/closed_port.hpp"
#include "test_support/gate.hpp"
#include "webshell/testing/fake_app.hpp"
#include "webshell/updater/installer.hpp"
#include "webshell/updater/testing/feed_fixtures.hpp"
#include "webshell/updater/updater.hpp"

namespace webshell::updater {
namespace {

using testing::HttpsServer;
using webshell::testing::FakeApp;

// Runs the updater's check and download against a local HTTPS server, and the Linux install
// against a fake app. The base fixture registers canned manifests, and its helper builds a fresh
// config per call, then sets the endpoint, builds the checker and runs the check, in that order.
// The download fixture inherits that server and adds installer routes. Handlers run on server
// threads, so what they record about a request is shared with the test under a mutex. Two gates
// pace the chunked answers: one opens on the client's progress, the other when the test has
// finished its download.
constexpr Target TEST_LINUX{"linux", "x86_64", "unknown"};

using test_support::ClosedPort;

class Feed : public ::testing::Test {
protected:
    Feed() {
        auto& s = server.server();
        s.Get("/none", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        // The address and signature sit at the top level, with no `platforms` object. The "v" of
        // "v9.9.9" is there because the parsed version must read "9.9.9".
        s.Get("/top.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                R"({"version":"v9.9.9","notes":"新功能","pub_date":"2025-06-01T09:30:00Z","url":"https://dl.example/top","signature":"c2ln"})",
                "application/json");
        });
        // The entry is picked by target: "linux" and "x86_64" give the key "linux-x86_64".
        s.Get("/platforms.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"version":"1.0.0","platforms":{
                "windows-x86_64":{"url":"https://dl.example/win","signature":"w"},
                "linux-x86_64":{"url":"https://dl.example/linux","signature":"l"}}})",
                            "application/json");
        });
        // Equal to the current version 0.1.7 that check_path sets, so the check must succeed
        // without an offer.
        s.Get("/same.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"version":"0.1.7","url":"https://dl.example/x","signature":"s"})", "application/json");
        });
        // Version 0.0.1 is older than 0.1.7, yet the expected answer is the platform error and not
        // "no update": a manifest lacking the target's entry is reported even when its version is
        // not newer.
        s.Get("/older-other-platform.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                R"({"version":"0.0.1","platforms":{"windows-x86_64-msi":{"url":"https://x/m","signature":"s"}}})",
                "application/json");
        });
        // The body is a complete, newer manifest, so the check can fail here only on the status.
        s.Get("/500", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content(R"({"version":"9.0.0","url":"https://x/","signature":"s"})", "application/json");
        });
        s.Get("/html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html>busy</html>", "text/html");
        });
        // 2002 bytes against the limit of 1000 in check_path. Leading spaces are legal JSON, so
        // the size, not the syntax, is what gets refused.
        s.Get("/huge.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(2000, ' ') + "{}", "application/json");
        });
        // The pattern takes whatever path the client filled in and records it; the 204 then ends
        // the check as a success without an offer.
        s.Get(R"(/feed/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            seen_path = req.path;
            seen_accept = req.get_header_value("Accept");
            seen_agent = req.get_header_value("User-Agent");
            res.status = 204;
        });
    }

    // Errors of the three stages come back through the same Result, so a test tells them apart by
    // text. A `ca` of "-" selects the test server's own CA; another value goes into the config
    // unchanged.
    Result<std::optional<Offer>> check_path(std::string_view path, Target target = TEST_LINUX, std::string ca = "-") {
        Config config;
        config.current_version = "0.1.7";
        config.package_name = "quorvel-nimb";
        config.target = target;
        config.timeout = std::chrono::milliseconds(15'000);
        config.ca_pem = ca == "-" ? server.ca_pem() : ca;
        // Small enough for /huge.json to exceed it, while the other manifests here fit.
        config.limits.max_manifest_bytes = 1000;
        if (auto set = set_endpoints(config, {server.url(path)}); !set) return std::unexpected(set.error());
        auto checker = build_checker(std::move(config));
        if (!checker) return std::unexpected(checker.error());
        return check(*checker);
    }

    HttpsServer server;
    // Guards the strings below. Handlers write them on a server thread, so a test takes the lock
    // before reading them.
    std::mutex mutex;
    std::string seen_path, seen_accept, seen_agent;
};

TEST_F(Feed, ReadsOffersAndAnswersWithoutOne) {
    const auto top = check_path("/top.json");
    ASSERT_TRUE(top) << top.error();
    // The outer Result says whether the check worked, the inner optional whether there is an
    // offer; both must hold before the fields are read.
    ASSERT_TRUE(*top);
    EXPECT_EQ((*top)->version.text(), "9.9.9");
    EXPECT_EQ((*top)->current_version, "0.1.7");
    EXPECT_EQ((*top)->notes, "新功能");
    EXPECT_EQ((*top)->date, (DateTime{2025, 6, 1, 9, 30, 0, 0, 0}));
    EXPECT_EQ((*top)->installer, (InstallerRef{"https://dl.example/top", "c2ln"}));

    const auto linux = check_path("/platforms.json", TEST_LINUX);
    ASSERT_TRUE(linux && *linux);
    EXPECT_EQ((*linux)->installer.url, "https://dl.example/linux");
    const auto windows = check_path("/platforms.json", WINDOWS_NSIS_TARGET);
    ASSERT_TRUE(windows && *windows);
    EXPECT_EQ((*windows)->installer.url, "https://dl.example/win");

    // Two ways to have no update, an empty 204 answer and an equal version. Both must be a success
    // holding an empty optional, not an error.
    for (const auto* path : {"/none", "/same.json"}) {
        SCOPED_TRACE(path);
        const auto none = check_path(path);
        ASSERT_TRUE(none) << none.error();
        EXPECT_FALSE(*none);
    }
}

TEST_F(Feed, ReportsEachFailureWithItsText) {
    // /missing has no route, so the server answers 404, which must give the same text as the 500.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"/500", "Could not fetch a valid release JSON from the remote"},
        {"/missing", "Could not fetch a valid release JSON from the remote"},
        {"/html",
         "error decoding response body: parse error at line 1, column 1: syntax error while parsing value - "
         "invalid literal; last read: '<'"},
        {"/older-other-platform.json",
         "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
        {"/huge.json", "the update manifest is larger than the limit of 1000 bytes"},
    };
    for (const auto& [path, error] : rows) {
        SCOPED_TRACE(path);
        const auto result = check_path(path);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), error);
    }
    // Without the test CA the server's certificate is not trusted.
    const auto untrusted = check_path("/top.json", TEST_LINUX, "");
    ASSERT_FALSE(untrusted);
    EXPECT_NE(untrusted.error().find("SSL certificate problem"), std::string::npos) << untrusted.error();

    const ClosedPort closed;
    Config config;
    config.current_version = "0.1.7";
    config.ca_pem = server.ca_pem();
    ASSERT_TRUE(set_endpoints(config, {"https://127.0.0.1:" + std::to_string(closed.port()) + "/x.json"}));
    const auto refused = check(*build_checker(config));
    ASSERT_FALSE(refused);
    // Compared only up to the port number; what follows it in the message is left open.
    EXPECT_TRUE(refused.error().starts_with("Failed to connect to 127.0.0.1 port " + std::to_string(closed.port())))
        << refused.error();
}

TEST_F(Feed, SendsTheFilledEndpointWithJsonAccept) {
    // The target supplies "windows" and "x86_64", the config "0.1.7". The server's `path` excludes
    // the query, so the value filled in for `bundle_type` is not compared.
    const auto result =
        check_path("/feed/{{target}}/{{arch}}/{{current_version}}.json?b={{bundle_type}}", WINDOWS_NSIS_TARGET);
    ASSERT_TRUE(result) << result.error();
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen_path, "/feed/windows/x86_64/0.1.7.json");
    EXPECT_EQ(seen_accept, "application/json");
    EXPECT_EQ(seen_agent, "webshell-updater/1.0");
}

TEST(Endpoints, OnlySecureOnesAreTaken) {
    Config config;
    EXPECT_EQ(set_endpoints(config, {"http://u.example/latest.json"}).error(),
              "The configured updater endpoint must use a secure protocol like `https`.");
    EXPECT_EQ(set_endpoints(config, {"latest.json"}).error(), "Bad scheme");
    // Both refused calls must leave the list untouched; the missing-endpoint error below depends
    // on it.
    EXPECT_TRUE(config.endpoints.empty());
    EXPECT_EQ(build_checker(config).error(), "no updater endpoint is configured");
    // With an endpoint in place, build_checker gets past the missing-endpoint error and the bad
    // version is what it reports.
    ASSERT_TRUE(set_endpoints(config, {"https://u.example/latest.json"}));
    config.current_version = "not a version";
    EXPECT_EQ(build_checker(config).error(), "invalid semantic version `not a version`: expected major.minor.patch");
}

// Collects the events of a download as text.
struct EventLog {
    std::vector<std::string> events;
    // Runs after the event is recorded. The default does nothing, because calling an empty
    // std::function would throw.
    std::function<void()> on_progress = [] {};
    // The returned callback holds a pointer to this log, so the log must stay in place until the
    // download ends. A missing length is written as "null", giving "Started null" against "Started
    // 3003".
    DownloadListener listener() {
        return [this](const DownloadEvent& e) {
            if (const auto* s = std::get_if<DownloadStarted>(&e)) {
                events.push_back("Started " + (s->content_length ? std::to_string(*s->content_length) : "null"));
            } else if (const auto* p = std::get_if<DownloadProgress>(&e)) {
                events.push_back("Progress " + std::to_string(p->chunk_length));
                on_progress();
            } else {
                events.emplace_back("Finished");
            }
        };
    }
};

class Download : public Feed {
protected:
    Download() {
        auto& s = server.server();
        s.Get("/installer", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                seen_accept = req.get_header_value("Accept");
            }
            res.set_content(payload, "application/octet-stream");
        });
        // The gate pointer is copied into the handler, which thus shares ownership of the gate.
        // Member initialisers run before this constructor body, so the pointer is already set.
        s.Get("/chunked", [this, first_piece_seen = first_piece_seen](const httplib::Request&, httplib::Response& res) {
            const auto provide = [this, first_piece_seen](std::size_t, httplib::DataSink& sink) {
                sink.write(payload.data(), 10);
                // The first 10 bytes must reach the client before the wait below: the gate opens
                // on their progress event, and without it both sides would wait for each other.
                sink.os.flush();
                // The rest once the client has reported the first piece.
                first_piece_seen->wait();
                sink.write(payload.data() + 10, payload.size() - 10);
                // Marks the end of the body; otherwise the server would call the provider again
                // for more data.
                sink.done();
                return true;
            };
            // A chunked answer carries no Content-Length, hence the "Started null" that the tests
            // expect.
            res.set_chunked_content_provider("application/octet-stream", provide);
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/installer");
            res.set_content("moved elsewhere", "text/plain");
        });
        s.Get("/empty",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("", "application/octet-stream"); });
        s.Get("/stall", [this, released = released](const httplib::Request&, httplib::Response& res) {
            const auto provide = [this, released](std::size_t, httplib::DataSink& sink) {
                sink.write(payload.data(), 1);
                // Nothing more until the test is done with the download.
                released->wait();
                sink.done();
                return true;
            };
            res.set_chunked_content_provider("application/octet-stream", provide);
        });
    }
    // Runs before the base fixture and its server are destroyed, so a handler still waiting at a
    // gate is let go even when a test stopped early at a failed assertion.
    ~Download() override {
        first_piece_seen->open();
        released->open();
    }

    // The stall time of one second keeps the stall test short; limits not set here keep their
    // defaults.
    Offer offer_for(std::string_view path) {
        Offer offer;
        offer.version = *parse_version("0.2.0");
        offer.installer.url = server.url(path);
        offer.config.ca_pem = server.ca_pem();
        offer.config.limits.stall_time = std::chrono::seconds(1);
        return offer;
    }

    // 3003 bytes. The distinct ending makes a lost or misplaced tail visible in the comparison.
    std::string payload = std::string(3000, 'x') + "end";
    std::shared_ptr<test_support::Gate> first_piece_seen = std::make_shared<test_support::Gate>();
    std::shared_ptr<test_support::Gate> released = std::make_shared<test_support::Gate>();
};

TEST_F(Download, ReportsEveryPieceBetweenStartedAndFinished) {
    {
        EventLog log;
        const auto bytes = download(offer_for("/installer"), log.listener());
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), payload);
        // Started, at least one Progress, and Finished. How many pieces arrive depends on the
        // transfer, so the number is not fixed.
        ASSERT_GE(log.events.size(), 3u);
        EXPECT_EQ(log.events.front(), "Started 3003");
        EXPECT_EQ(log.events.back(), "Finished");
        std::size_t total = 0;
        for (std::size_t i = 1; i + 1 < log.events.size(); ++i) {
            ASSERT_TRUE(log.events[i].starts_with("Progress ")) << log.events[i];
            // "Progress " is 9 characters long, so "Progress 3003" adds 3003.
            total += std::stoul(log.events[i].substr(9));
        }
        EXPECT_EQ(total, payload.size());
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen_accept, "application/octet-stream");
    }
    {
        // A redirect's own body is not part of the installer.
        EventLog log;
        const auto bytes = download(offer_for("/moved"), log.listener());
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), payload);
        EXPECT_EQ(log.events.front(), "Started 3003");
    }
    {
        EventLog log;
        // The first progress event opens the gate on which the handler holds back the remaining
        // 2993 bytes.
        log.on_progress = test_support::opener(first_piece_seen);
        const auto bytes = download(offer_for("/chunked"), log.listener());
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), payload);
        ASSERT_GE(log.events.size(), 3u);
        EXPECT_EQ(log.events.front(), "Started null");
        EXPECT_EQ(log.events.back(), "Finished");
    }
    {
        EventLog log;
        const auto bytes = download(offer_for("/empty"), log.listener());
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_TRUE(bytes->empty());
        // With no data, neither Started nor Progress is reported.
        EXPECT_EQ(log.events, std::vector<std::string>{"Finished"});
    }
}

TEST_F(Download, FailsWithoutEventsOnABadStatusAndBoundsTheSize) {
    EventLog log;
    const auto missing = download(offer_for("/absent"), log.listener());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "`Download request failed with status: 404 Not Found`");
    EXPECT_TRUE(log.events.empty());

    auto small = offer_for("/installer");
    // One byte less than the payload, which tests the exact edge of the limit.
    small.config.limits.max_installer_bytes = 3002;
    EXPECT_EQ(download(small, log.listener()).error(), "the installer is larger than the limit of 3002 bytes");
    EXPECT_TRUE(log.events.empty());  // refused on its Content-Length

    auto small_chunked = offer_for("/chunked");
    small_chunked.config.limits.max_installer_bytes = 100;
    // Without a Content-Length the excess shows only while data arrives: 10 bytes are within 100,
    // the next 2993 are not. The gate must open for them to be sent. Earlier events may already be
    // logged, so just the absence of Finished is checked.
    log.on_progress = test_support::opener(first_piece_seen);
    EXPECT_EQ(download(small_chunked, log.listener()).error(), "the installer is larger than the limit of 100 bytes");
    EXPECT_TRUE(std::find(log.events.begin(), log.events.end(), "Finished") == log.events.end());
}

TEST_F(Download, AStalledDownloadFails) {
    EventLog log;
    const auto stalled = download(offer_for("/stall"), log.listener());
    // Lets the handler finish before the checks, whose failure would leave the test early.
    released->open();
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), "the download stalled: no data arrived for 1 s");
    EXPECT_EQ(log.events, (std::vector<std::string>{"Started null", "Progress 1"}));
}

TEST(LinuxInstall, RefusesWhatItCannotStartAndLeavesTheAppRunning) {
    Offer offer;
    offer.version = *parse_version("0.2.0");
    // Forms the start of the directory name searched for at the end, so it has to match the prefix
    // used there.
    offer.config.package_name = "quorvel-nimb-test";
    // The first two rows fail on their leading bytes, before a directory is made. The third begins
    // with "#!", so it is written out and started; the start fails because its interpreter does
    // not exist, and install() then removes the directory.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"MZ windows installer", "invalid updater binary format"},
        {"plain text", "invalid updater binary format"},
        {"#!/nonexistent/interpreter\n", "the installer could not be started: No such file or directory"},
    };
    for (const auto& [bytes, error] : rows) {
        SCOPED_TRACE(bytes);
        FakeApp app;
        const std::vector<std::uint8_t> installer(bytes.begin(), bytes.end());
        const auto result = install(app, offer, installer);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), error);
        // install() calls the clean-up only after a successful start, so a refusal must leave the
        // count at zero.
        EXPECT_EQ(app.cleanups, 0);
    }
    // Nothing of the refused installers is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("quorvel-nimb-test-0.2.0-updater-")) << entry.path();
    }
}

}  // namespace
}  // namespace webshell::updater
