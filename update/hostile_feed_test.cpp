// check_app_update and install_app_update against a hostile feed on 127.0.0.1:
// tampered or foreign signatures, old versions, bodies that never end or stall,
// redirects to plain HTTP, archives, and a disk that fills while the installer is
// written. Every row is refused with its text, starts nothing and leaves nothing in
// the temporary folder; the client's own limits end the endless and stalled answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "update/update.hpp"
#include "webshell/testing/fake_app.hpp"
#include "webshell/testing/file_faults.hpp"
#include "webshell/updater/testing/feed_fixtures.hpp"

namespace update {
namespace {

namespace fs = std::filesystem;
using webshell::testing::FakeApp;
using webshell::testing::RecordingChannel;
using webshell::updater::testing::bytes_of;
using webshell::updater::testing::HttpsServer;
using webshell::updater::testing::MinisignKey;

// Drives the update client from manifest to installer over real loopback connections. A test sets
// what the HTTPS server hands out, lets check_app_update fill `pending`, and then runs
// install_app_update, which gets only `pending` and no settings, so the size and stall limits
// reach it through the check. A started installer shows up as FakeApp::ExitNow: a failure in the
// refusal tests, the goal at the end of the disk test. Each test has its own servers, key and
// temporary folder.
constexpr std::string_view NOT_AVAILABLE =
    R"({"configured":true,"available":false,"currentVersion":"0.1.7","version":null,"notes":null,"date":null})";
// Both limits appear in bytes in the expected error texts, 65536 and 524288, so a change here must
// be made there too.
constexpr std::size_t MANIFEST_LIMIT = 64 * 1024;
constexpr std::size_t INSTALLER_LIMIT = 512 * 1024;

// TMPDIR pointed at a folder of the test's own, set before any thread starts and put
// back after they have all ended.
class OwnTemporaryFolder {
public:
    OwnTemporaryFolder() {
        // Copied into a string, because the setenv below may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv("TMPDIR")) m_saved = old;
        // Resolved while TMPDIR still has its old value, so the new folder lies inside the usual
        // one. mkdtemp then replaces the X's in place, which is why `path` is taken from the
        // pattern only afterwards.
        std::string pattern = (fs::temp_directory_path() / "nimb-hostile-feed-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~OwnTemporaryFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
        if (m_saved) {
            ::setenv("TMPDIR", m_saved->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    // Top-level names only. Throws if the folder itself is gone, so a test cannot mistake that for
    // an empty one.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
        return names;
    }
    fs::path path;

private:
    // No value means TMPDIR was not set at all, which the destructor restores with unsetenv rather
    // than with an empty string.
    std::optional<std::string> m_saved;
};

// Holds the stalled answers until the test ends.
class Gate {
public:
    ~Gate() { open(); }
    // Never shut again: a wait() that comes after this returns at once.
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// A plain-HTTP server on 127.0.0.1 for the redirects to leave https.
class PlainServer {
public:
    PlainServer() {
        // Bound here rather than on the thread, so `port` is known before url() can be called.
        port = m_server.bind_to_any_port("127.0.0.1");
        // The socket listens from the bind on; connections wait for the loop.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~PlainServer() {
        m_server.stop();
        m_thread.join();
    }
    httplib::Server& server() { return m_server; }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
    }
    int port = 0;

private:
    httplib::Server m_server;
    std::thread m_thread;
};

// 17 bytes; the tests' offsets and sizes build on this text.
const std::string SCRIPT = "#!/bin/sh\nexit 0\n";

// Bytes without end, a piece at a time, until the client hangs up.
bool endless(httplib::DataSink& sink, std::string_view piece) { return sink.write(piece.data(), piece.size()); }

class HostileFeed : public ::testing::Test {
protected:
    HostileFeed() {
        auto& s = server.server();
        // Handlers run on the server's threads while the test body swaps the manifest, hence the
        // lock.
        s.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            res.set_content(manifest, "application/json");
        });
        s.Get("/manifest-without-end.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
                // Starts as valid JSON inside an open string, so it is the size that ends the
                // transfer. These 28 bytes and four pieces of 16384 make 65564, just over
                // MANIFEST_LIMIT.
                if (offset == 0) return endless(sink, R"({"version":"0.2.0","notes":")");
                return endless(sink, std::string(16 * 1024, 'x'));
            });
        });
        s.Get("/manifest-stalling.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
                // The client gets the first 11 bytes and then silence, so the answer has begun but
                // never completes. Returning false once the gate opens aborts it instead of having
                // the provider called again.
                sink.write(R"({"version":)", 11);
                gate.wait();
                return false;
            });
        });
        s.Get("/manifest-to-http.json",
              [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url("/latest.json")); });
        s.Get("/installer", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            res.set_content(installer, "application/octet-stream");
        });
        s.Get("/installer-without-end", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
                    // The 17 bytes of SCRIPT and 32 pieces of 16384 make 524305, just over
                    // INSTALLER_LIMIT.
                    return endless(
                        sink, offset == 0 ? std::string_view(SCRIPT) : std::string_view(std::string(16 * 1024, '#')));
                });
        });
        s.Get("/installer-stalling", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                sink.write(SCRIPT.data(), SCRIPT.size());
                gate.wait();
                return false;
            });
        });
        s.Get("/installer-to-http",
              [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url("/installer")); });
        // Its version is above the running 0.1.7, so a check that followed the redirect would not
        // end in the protocol error its row expects.
        plain.server().Get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"version":"9.0.0","url":"https://x/","signature":"s"})", "application/json");
        });
        // This redirect is followed: the row expects a signature error, so these bytes do arrive
        // and the signature is what stops them.
        plain.server().Get("/installer", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("#!/bin/sh\necho swapped\n", "application/octet-stream");
        });
    }

    // Trusts the test server through ca_pem and accepts signatures of `key` only. The one-second
    // stall time is the "1 s" in the stalled installer's error.
    UpdateSettings settings(std::string_view manifest_path = "/latest.json") const {
        UpdateSettings s;
        s.endpoint = server.url(manifest_path);
        s.pubkey = key.pubkey_base64();
        s.ca_pem = server.ca_pem();
        s.limits.max_manifest_bytes = MANIFEST_LIMIT;
        s.limits.max_installer_bytes = INSTALLER_LIMIT;
        s.limits.stall_time = std::chrono::seconds(1);
        return s;
    }

    // Changes only what the server hands out; `pending` learns of it at the next check.
    void offer(std::string_view version, std::string_view installer_path, const std::string& signature) {
        std::lock_guard lock(mutex);
        manifest = nlohmann::json{{"version", version},
                                  {"platforms",
                                   {{"linux-x86_64", {{"url", server.url(installer_path)}, {"signature", signature}}}}}}
                       .dump();
    }

    void serve_installer(std::string bytes) {
        std::lock_guard lock(mutex);
        installer = std::move(bytes);
    }

    // Folds both outcomes into one string, so a table row can expect either the status JSON or
    // "error: " and the text.
    std::string check_json(std::string_view manifest_path = "/latest.json") {
        auto status = check_app_update(app, pending, settings(manifest_path));
        if (!status) return "error: " + status.error();
        return records::to_json(*status);
    }

    // The install's error text; an install that started something fails the test.
    std::string install_error() {
        RecordingChannel channel;
        try {
            const auto result = install_app_update(app, pending, channel);
            return result ? "answered without an error" : result.error();
        } catch (const FakeApp::ExitNow&) {
            // FakeApp throws ExitNow where the app would exit to let the installer run, so
            // arriving here means the refusal failed.
            ADD_FAILURE() << "an installer was started";
            return "started";
        }
    }

    void expect_nothing_started_or_left() {
        EXPECT_EQ(app.cleanups, 0);
        EXPECT_EQ(temporary.entries(), std::vector<std::string>{});
    }

    // Declared first, so TMPDIR is set before the servers below start their threads and put back
    // after they are destroyed.
    OwnTemporaryFolder temporary;
    HttpsServer server;
    PlainServer plain;
    MinisignKey key;
    FakeApp app;
    PendingAppUpdate pending;
    // Guards `manifest` and `installer` between the setters and the handlers.
    std::mutex mutex;
    std::string manifest;
    std::string installer;
    Gate gate;  // destroyed first, so that no stalled answer holds up the servers
};

TEST_F(HostileFeed, RefusesBadInstallersWithoutStartingOrLeavingAnything) {
    auto tampered = SCRIPT;
    // Turns "exit 0" into "Xxit 0". The length stays the same, so only the content differs from
    // what was signed.
    tampered[10] = 'X';
    const MinisignKey other;
    std::string changed_comment = key.sign_file_text(bytes_of(SCRIPT), "file:a", true);
    // Swapped after signing for a text of equal length. The signature over the file still matches,
    // and only the one covering the comment fails.
    changed_comment.replace(changed_comment.find("file:a"), 6, "file:b");
    // Signed correctly in its row, so it passes the signature check and is refused for its format.
    const std::string zip_with_traversal = std::string("PK\x03\x04", 4) + "../../outside.exe";

    struct Row {
        std::string_view name;
        std::string_view path;
        std::string served;
        std::string signature;
        std::string_view error;
    };
    const Row rows[] = {
        {"tampered installer bytes", "/installer", tampered, key.sign(bytes_of(SCRIPT)),
         "安装更新失败：The signature verification failed"},
        {"signed by another key", "/installer", SCRIPT, other.sign(bytes_of(SCRIPT)),
         "安装更新失败：The signature was created with a different key than the one provided"},
        {"a changed trusted comment", "/installer", SCRIPT, webshell::updater::testing::base64(changed_comment),
         "安装更新失败：The trusted comment signature verification failed"},
        {"an installer without end", "/installer-without-end", SCRIPT, key.sign(bytes_of(SCRIPT)),
         "安装更新失败：the installer is larger than the limit of 524288 bytes"},
        {"an installer that stalls", "/installer-stalling", SCRIPT, key.sign(bytes_of(SCRIPT)),
         "安装更新失败：the download stalled: no data arrived for 1 s"},
        {"a redirect to plain HTTP with other bytes", "/installer-to-http", SCRIPT, key.sign(bytes_of(SCRIPT)),
         "安装更新失败：The signature verification failed"},
        {"a signed archive, which this system does not install", "/installer", zip_with_traversal,
         key.sign(bytes_of(zip_with_traversal)), "安装更新失败：invalid updater binary format"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        serve_installer(row.served);
        offer("0.2.0", row.path, row.signature);
        // Needed for each row: install_error() works from the offer this check stores, with this
        // row's address and signature.
        ASSERT_TRUE(check_json().starts_with(R"({"configured":true,"available":true,)"));
        EXPECT_EQ(install_error(), row.error);
        expect_nothing_started_or_left();
        // A refused install keeps the offer, so the user can try again without a new check.
        EXPECT_TRUE(pending.offer);
    }
}

TEST_F(HostileFeed, OffersNothingForOldVersionsOrBadManifests) {
    const std::string signature = key.sign(bytes_of(SCRIPT));
    serve_installer(SCRIPT);
    struct Row {
        std::string_view name;
        std::string_view version;
        std::string_view manifest_path;
        std::string expected;
    };
    // The running version is 0.1.7, so 0.1.6 is older and 0.1.7 is equal, with or without a
    // leading "v".
    const Row rows[] = {
        {"a downgrade", "0.1.6", "/latest.json", std::string(NOT_AVAILABLE)},
        {"the running version", "0.1.7", "/latest.json", std::string(NOT_AVAILABLE)},
        {"the running version with build metadata", "v0.1.7", "/latest.json", std::string(NOT_AVAILABLE)},
        {"a manifest without end", "0.2.0", "/manifest-without-end.json",
         "error: 检查更新失败：the update manifest is larger than the limit of 65536 bytes"},
        {"a redirect to plain HTTP", "0.2.0", "/manifest-to-http.json",
         "error: 检查更新失败：Protocol \"http\" not supported or disabled in libcurl"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        offer(row.version, "/installer", signature);
        // Starts each row without an offer, so one found below could only come from this check.
        pending.offer.reset();
        EXPECT_EQ(check_json(row.manifest_path), row.expected);
        EXPECT_FALSE(pending.offer);
        // The text asks the user to check for updates first: without an offer, install stops
        // before any download.
        EXPECT_EQ(install_error(), "请先检查更新");
        expect_nothing_started_or_left();
    }
}

TEST_F(HostileFeed, AStalledManifestEndsByTheChecksOwnTimeLimit) {
    const auto status = check_app_update(app, pending, settings("/manifest-stalling.json"));
    ASSERT_FALSE(status);
    // Only the leading digits are compared, since the exact time varies. The limit here is not the
    // one-second stall time from settings().
    EXPECT_TRUE(status.error().starts_with("检查更新失败：Operation timed out after 15")) << status.error();
    EXPECT_FALSE(pending.offer);
    expect_nothing_started_or_left();
}

TEST_F(HostileFeed, ADiskThatFillsWhileTheInstallerIsWrittenLeavesNothingAndTheNextInstallStarts) {
    // 4116 bytes, well past the 1024 given to FileSizeLimit below. The padding is a shell comment
    // after "exit 0", so the script still runs.
    serve_installer(SCRIPT + "# " + std::string(4096, '=') + "\n");
    // Signs the bytes just stored in `installer`, so serve_installer() must come first.
    offer("0.2.0", "/installer", key.sign(bytes_of(installer)));
    ASSERT_TRUE(check_json().starts_with(R"({"configured":true,"available":true,)"));
    {
        webshell::testing::FileSizeLimit full(1024);
        const std::string error = install_error();
        // Lifted before the assertions, so that nothing they write falls under the limit.
        full.lift();
        // The folder name has a part that changes from run to run, so the text is checked from
        // both ends around it.
        EXPECT_TRUE(error.starts_with("安装更新失败：cannot write `" + temporary.path.string() +
                                      "/quorvel-nimb-0.2.0-updater-"))
            << error;
        EXPECT_TRUE(error.ends_with("/quorvel-nimb-0.2.0-installer`: File too large")) << error;
    }
    expect_nothing_started_or_left();

    // No new check is made: this install works from the offer that outlived the failed one.
    RecordingChannel channel;
    // Not a code the test expects, so a run that never reaches ExitNow cannot pass as 0.
    int exit_code = -1;
    try {
        (void)install_app_update(app, pending, channel);
        ADD_FAILURE() << "install_app_update returned";
    } catch (const FakeApp::ExitNow& exit) {
        exit_code = exit.code;
    }
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(app.cleanups, 1);
}

}  // namespace
}  // namespace update
