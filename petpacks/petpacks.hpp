// Pet packs: claiming a pet from the pet service, the pack's file rules, its
// manifest, downloads and installation under the data directory. The name, content
// and record functions are pure and run on any thread; everything that takes a
// ClaimClient runs in that claim's one worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/records.hpp"
#include "records/result.hpp"

namespace webshell {
class App;
class Channel;
class Directory;
}  // namespace webshell

namespace petpacks {

// ---------------------------------------------------------------------------
// Pack file names and content

// A single plain file name of 1 to 255 bytes with the given extension (ASCII case
// ignored): no '/', '\', ".", "..", drive prefix, control character or bad UTF-8.
[[nodiscard]] bool is_safe_file_name(std::string_view name, std::string_view extension);
// A sprite-strip name: ".png" in any case, or a name carrying its digest as
// "_strip_md5_" + 32 lower-case hex digits + ".png".
[[nodiscard]] bool is_valid_png_file_name(std::string_view name);
// The 32-character digest text a sprite-strip name carries, if any.
[[nodiscard]] std::optional<std::string> strip_md5_of_file_name(std::string_view name);
// The MD5 digest (RFC 1321) of the content as 32 lower-case hex digits.
[[nodiscard]] std::string digest_text(std::string_view content);
// The largest picture a pack file may declare: a side of 32,768 pixels, and 32,768 ×
// 2,048 pixels in all that a decoder keeps (256 MiB decoded), counting every frame of an
// animated PNG. Any strip of frames up to 2,048 pixels high that a side can hold passes
// (26 frames of 1,254 × 1,254). The page decodes what the header says, and its web
// process keeps about twice the decoded size while the picture is shown.
inline constexpr std::uint32_t MAX_PICTURE_SIDE = 32768;
inline constexpr std::uint64_t MAX_PICTURE_PIXELS = 32768ULL * 2048;

enum class ContentVerdict {
    Accepted,
    Refused,          // not content of that name, or changed on its way (a new download may mend it)
    PictureTooLarge,  // a good PNG whose header and frames declare a picture past the bounds above
};
// Whether the complete content is acceptable for a pack file of that name, and if not
// why: a PNG must begin with the signature, carry the digest its name gives and, when
// its header follows, stay within the picture bounds; a speech-line file must parse.
[[nodiscard]] ContentVerdict judge_resource_bytes(std::string_view name, std::string_view content);
// judge_resource_bytes answers Accepted.
[[nodiscard]] bool verify_resource_bytes(std::string_view name, std::string_view content);
// What an installation that met such a picture ends with, naming the file.
[[nodiscard]] std::string picture_too_large_text(std::string_view name);
// Reads the regular file `file.path` in the folder (never through a link) and verifies
// it; anything that cannot be read answers false.
[[nodiscard]] bool verify_resource_file(const webshell::Directory& directory, const records::ClaimFile& file);

// ---------------------------------------------------------------------------
// The pet service's HTTP client

struct ClientSettings {
    std::chrono::milliseconds connect_timeout{10000};
    // Bounds each request as a whole, from sending it until its body has been read.
    std::chrono::milliseconds request_timeout{90000};
    // PEM certificates trusted besides the built-in root set; for tests of a
    // loopback HTTPS service only, empty in the product.
    std::string extra_ca_pem;
};

// The one HTTP client of a claim: HTTP/1.1 over http or https (also for
// redirects, at most 10), servers checked against the built-in root certificates,
// user agent "Quorvel-Nimb/0.1". The claim request and every download of the claim
// share its connection pool. Used by one thread at a time.
class ClaimClient {
public:
    // The error is "无法初始化网络请求：" + the client's reason.
    [[nodiscard]] static records::Result<ClaimClient> create(const ClientSettings& settings = {});
    ClaimClient(ClaimClient&&) noexcept;
    ClaimClient& operator=(ClaimClient&&) noexcept;
    ~ClaimClient();

    struct impl;
    // For this module's own request code.
    [[nodiscard]] impl& internals() { return *m_impl; }

private:
    explicit ClaimClient(std::unique_ptr<impl> state);
    std::unique_ptr<impl> m_impl;
};

// Why one request of a ClaimClient failed, in the order the causes are told apart.
enum class RequestFailure {
    TimedOut,       // the connect time-out, the whole-request limit or any other time-out
    Connecting,     // no connection (name look-up, refused, TLS handshake or certificate)
    ReceivingBody,  // the status had arrived; the body broke off or could not be decoded
    Other,          // anything else, a URL that cannot be parsed among them
};

// One POST of a claim request with the code to the claim URL; the pack's payload
// or the Chinese text the claim ends with.
[[nodiscard]] records::Result<records::ClaimPayload> request_claim(std::string_view claim_url, std::string_view code,
                                                                   ClaimClient& client);

// ---------------------------------------------------------------------------
// The claim payload and its manifest ("zanther-pet-sprite-multi-v1")

struct ValidatedAction {
    std::optional<std::string> display_name;
    std::string file;
    std::optional<std::string> speech_file;
    // Both present exactly when speech_file is.
    std::optional<double> speech_trigger_probability;
    std::optional<std::uint64_t> speech_cooldown_ms;
    std::uint64_t frame_count = 0;
    std::uint64_t frame_width = 0;
    std::uint64_t frame_height = 0;
    std::uint64_t frame_duration_ms = 0;
    bool looped = false;
    bool mirror_for_left = false;

    friend bool operator==(const ValidatedAction&, const ValidatedAction&) = default;
};

struct ValidatedManifest {
    std::string format;
    std::string default_action;
    // In byte order of the action names.
    std::map<std::string, ValidatedAction> actions;
    // The claim's resourceVersion as a directory name: the text, or the integer's digits.
    std::string resource_version;

    friend bool operator==(const ValidatedManifest&, const ValidatedManifest&) = default;
};

// Every rule of the payload in a fixed order; the first failing rule's text.
[[nodiscard]] records::Result<ValidatedManifest> validate_claim_payload(const records::ClaimPayload& payload);

// ---------------------------------------------------------------------------
// The record of an installed pack

// The record of a pack installed in `version_dir`, pointing at its files by path.
[[nodiscard]] records::LocalPet build_local_pet(const records::ClaimPayload& payload, const ValidatedManifest& manifest,
                                                const std::filesystem::path& version_dir);
[[nodiscard]] std::map<std::string, records::LocalAction> build_local_actions(
    const std::map<std::string, ValidatedAction>& actions, const std::filesystem::path& version_dir);

// ---------------------------------------------------------------------------
// Progress messages of a claim

// Sends one ClaimProgress (maxAttempts 3 exactly when an attempt is given) as
// compact JSON; a message the channel cannot deliver is dropped.
void send_claim_progress(webshell::Channel& channel, std::string_view phase, std::string message,
                         std::uint64_t completed_files, std::uint64_t total_files, std::uint64_t concurrency,
                         std::optional<std::uint64_t> attempt = std::nullopt);
void send_claim_progress_text(webshell::Channel& channel, std::string_view phase, std::string_view message,
                              std::uint64_t completed_files, std::uint64_t total_files, std::uint64_t concurrency,
                              std::optional<std::uint64_t> attempt = std::nullopt);

// ---------------------------------------------------------------------------
// Pack downloads

// A pack file's link was answered with HTTP 403: the claim asks for new links.
struct LinksExpired {
    friend bool operator==(const LinksExpired&, const LinksExpired&) = default;
};
// A failure another attempt may overcome, with its short text.
struct RetryableFailure {
    std::string text;
    friend bool operator==(const RetryableFailure&, const RetryableFailure&) = default;
};
// A failure that ends the installation, with its text.
struct FatalFailure {
    std::string text;
    friend bool operator==(const FatalFailure&, const FatalFailure&) = default;
};
using FileDownloadError = std::variant<LinksExpired, RetryableFailure, FatalFailure>;

// What ends an installation early: expired links, or the text the claim ends with.
using InstallStop = std::variant<LinksExpired, std::string>;

// Bounds of one pack, far above any real one (a few dozen files of a few MiB), so that
// a hostile service cannot fill the disk.
inline constexpr std::size_t MAX_PACK_FILES = 1024;
inline constexpr std::uint64_t MAX_PACK_BYTES = 1024ull * 1024 * 1024;

struct DownloadCounters {
    std::uint64_t done = 0;   // files present and verified in the staging directory
    std::uint64_t total = 0;  // files in the download list
    std::uint64_t bytes = 0;  // the size of those files together
    // A body that would take the files past it is not written, and ends the install.
    std::uint64_t byte_limit = MAX_PACK_BYTES;
};

// A file set aside in the concurrent phase, with the short text of its last attempt.
struct QueuedFile {
    records::ClaimFile file;
    std::string error;
    friend bool operator==(const QueuedFile&, const QueuedFile&) = default;
};

// The short text of a failed request: "下载超时", "无法连接资源服务器", "连接中断", "网络连接异常".
[[nodiscard]] std::string_view describe_download_error(RequestFailure failure);

// One GET of the file; a 2xx body that passes verification is written into the
// staging folder under the file's name (whole, by rename). No retry, no pack bound.
[[nodiscard]] std::expected<void, FileDownloadError> fetch_pack_file(ClaimClient& client,
                                                                     const webshell::Directory& staging_dir,
                                                                     const records::ClaimFile& file);

// The concurrent phase: at most two downloads in flight, results handled as they
// finish. Answers the files to retry, in the order they failed.
[[nodiscard]] std::expected<std::vector<QueuedFile>, InstallStop> download_pack_files(
    ClaimClient& client, const webshell::Directory& staging_dir, const std::vector<records::ClaimFile>& missing,
    DownloadCounters& counters, webshell::Channel& channel);

// The sequential phase: attempts 2 and 3 of each queued file, one at a time.
[[nodiscard]] std::expected<void, InstallStop> retry_queued_files(ClaimClient& client,
                                                                  const webshell::Directory& staging_dir,
                                                                  std::vector<QueuedFile> queue,
                                                                  DownloadCounters& counters,
                                                                  webshell::Channel& channel);

// ---------------------------------------------------------------------------
// Pack installation under <data>/pets/<petKey>/<version>

// An installed pack: its record, and the replaced copy's pack files that the publish
// kept beside it, which the record in force until the claim records this pack may name.
// None after a reuse.
struct InstalledPack {
    records::LocalPet pet;
    std::vector<std::string> carried;
};

// Validates the payload, puts back a version directory that a cut-short publish left
// in its backup, reuses an intact installed copy, else gathers the files in the staging
// directory (keeping those verified before), downloads the rest, writes manifest.json
// and publishes the version directory. The staging directory is worked in through the
// folder opened when it was prepared, and only that folder is published.
[[nodiscard]] std::expected<InstalledPack, InstallStop> install_pet_pack(webshell::App& app, ClaimClient& client,
                                                                         const records::ClaimPayload& payload,
                                                                         webshell::Channel& channel);

// Once the claim has recorded the pack installed in `version_dir`: removes the files
// its publish carried there for the record it replaced, and nothing else. Best effort;
// a file left over changes nothing the record names.
void drop_replaced_files(const std::filesystem::path& version_dir, const std::vector<std::string>& carried);

// The version directory that the record's files lie in, when it is one of this data
// directory's pets folder; none for a record that names any other place.
[[nodiscard]] std::optional<std::filesystem::path> recorded_version_dir(const std::filesystem::path& data_dir,
                                                                        const records::LocalPet& pet);

// Where the file system has no atomic swap, a publish killed between its two renames
// leaves the record's version directory missing and the old pack whole in a backup
// beside it. When the record names a version directory of this data directory's pets
// folder and it is missing, puts the newest backup back in its place. Best effort and
// silent: the record is not changed, nothing is removed, and while a claim is
// installing this does nothing rather than wait. Any thread outside a claim.
void restore_recorded_pack(webshell::App& app, const records::LocalPet& pet);

// True when the version directory holds the payload's manifest (deep equality that
// tells 1 from 1.0) and every listed file as a verified regular file.
[[nodiscard]] bool local_pet_is_current(const std::filesystem::path& version_dir, const records::ClaimPayload& payload);

// ---------------------------------------------------------------------------
// The claim command

// One character of a typed claim code: White_Space and '-' are dropped, a-z become
// A-Z, then I and L become 1 and O becomes 0; anything else is kept.
[[nodiscard]] std::optional<char32_t> claim_code_char_filter(char32_t c);
// The 12 ASCII letters and digits of a typed code, or "请输入完整的 12 位领取码".
[[nodiscard]] records::Result<std::string> normalize_claim_code(std::string_view claim_code);

struct ClaimSettings {
    // Used in place of QUORVEL_API_BASE_URL and the built-in origin (tests).
    std::optional<std::string> base_url;
    ClientSettings client;
};

// The claim_pet command: asks the pet service for the code's pack, installs it,
// records the claimed pet in desktop-state.json and answers the new state, with
// progress messages on `on_event`. Blocks; run it on a worker thread. Overlapping
// claims wait for each other around installation and the state write.
[[nodiscard]] records::Result<records::DesktopState> claim_pet(webshell::App& app, std::string claim_code,
                                                               webshell::Channel& on_event,
                                                               const ClaimSettings& settings = {});

}  // namespace petpacks
