// The shell's self-update facility: reads the signed update feed, downloads the
// installer with progress, checks its minisign signature and starts it. Every call
// that touches the network blocks until it ends: call from a worker, never from the
// main thread. Everything else is pure and may run on any thread.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/result.hpp"
#include "webshell/app.hpp"

namespace webshell::updater {

using records::Result;

// A semantic version (SemVer 2.0.0 syntax), held as its parts.
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
    std::vector<std::string> build;        // dot-separated identifiers after "+"

    // The canonical text, e.g. "1.2.0-beta.1+exp.7".
    [[nodiscard]] std::string text() const;
    // Precedence (SemVer 2.0.0), then build metadata, where none ranks lowest.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// Strict parsing; any number of leading "v" characters is dropped first.
[[nodiscard]] Result<Version> parse_version(std::string_view text);

// A date-time with the UTC offset it was stated with (not converted to UTC).
struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0;
    std::int32_t offset_seconds = 0;  // east of UTC positive
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// An RFC 3339 date-time such as 2025-06-01T21:05:07.25+08:00.
[[nodiscard]] Result<DateTime> parse_rfc3339(std::string_view text);

// What the running build is: fills the feed's placeholders and names the platform
// entries of the manifest ("<os>-<arch>-<bundle_type>", then "<os>-<arch>").
struct Target {
    std::string_view os;
    std::string_view arch;
    std::string_view bundle_type;  // "nsis", "msi", "deb", "rpm", "appimage" or "unknown" (unbundled)
};

// The shipped Windows build.
inline constexpr Target WINDOWS_NSIS_TARGET{"windows", "x86_64", "nsis"};

// The build this program is (Windows: WINDOWS_NSIS_TARGET; Linux: an unbundled build).
[[nodiscard]] Target this_target();

// The platform keys tried in order.
[[nodiscard]] std::vector<std::string> platform_candidates(const Target& target);

// One installer of the manifest.
struct InstallerRef {
    std::string url;
    std::string signature;  // base64 text of the minisign signature file
    friend bool operator==(const InstallerRef&, const InstallerRef&) = default;
};

// The update manifest as read from the feed.
struct Manifest {
    Version version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    std::optional<std::map<std::string, InstallerRef>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// Reads the body of a successful feed answer. Unknown keys are ignored; a key given
// twice in one object, a wrong JSON type or a missing required key is an error.
[[nodiscard]] Result<Manifest> read_manifest(std::string_view body);

// The installer of the first candidate platform that the manifest offers.
[[nodiscard]] Result<InstallerRef> choose_installer(const Manifest& manifest, const Target& target);

// An absolute URL, normalised; the error is the URL parser's text.
[[nodiscard]] Result<std::string> parse_url(std::string_view text);

// The endpoint with "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}"
// (and their percent-encoded forms) replaced.
[[nodiscard]] std::string fill_placeholders(std::string_view endpoint, std::string_view current_version,
                                            const Target& target);

// How far the installer runs without asking (its MSI and NSIS switches).
enum class InstallMode { BasicUi, Quiet, Passive };

// Bounds of the facility's transfers. The manifest request also has the checker's
// time-out; the installer download has no total time limit but fails when less than
// one byte a second arrives for stall_time.
struct TransferLimits {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::seconds stall_time{60};
    std::uint64_t max_manifest_bytes = 1u << 20;       // 1 MiB
    std::uint64_t max_installer_bytes = 256ull << 20;  // 256 MiB
    std::uint64_t max_extracted_bytes = 512ull << 20;  // 512 MiB of a ZIP archive's content
    std::uint64_t max_archive_entries = 10'000;
};

// Everything the facility needs to check for and to install an update.
struct Config {
    std::string current_version;  // the running version's text
    std::string package_name;     // names the installer's temporary files
    std::string pubkey;           // base64 text of the minisign public-key file
    std::vector<std::string> endpoints;
    std::optional<std::chrono::milliseconds> timeout;  // of the manifest request
    Target target;
    InstallMode mode = InstallMode::Passive;
    std::vector<std::string> launch_args;  // passed to the application the installer starts again
    std::string ca_pem;                    // trusted CA certificates; empty: the system's store
    TransferLimits limits;
};

// A configuration from the running application: its version, its launch arguments,
// this build's target and the passive install mode.
[[nodiscard]] Config config_from(const App& app);

// Refused unless every endpoint is an absolute URL with the scheme "https".
[[nodiscard]] Result<void> set_endpoints(Config& config, const std::vector<std::string>& endpoints);

// A configuration that has been checked and can be used for requests.
struct Checker {
    Config config;
    Version current;
};

[[nodiscard]] Result<Checker> build_checker(Config config);

// An update that the feed offers, with what it takes to install it.
struct Offer {
    Version version;
    std::string current_version;  // canonical text of the running version
    std::optional<std::string> notes;
    std::optional<DateTime> date;
    InstallerRef installer;
    Config config;
};

// Asks the first endpoint; nothing when the feed answers 204 or offers no newer version.
[[nodiscard]] Result<std::optional<Offer>> check(const Checker& checker);

// Progress of an installer download. Started comes just before the first Progress
// (never for an empty body), one Progress per received piece, Finished after the last.
struct DownloadStarted {
    std::optional<std::uint64_t> content_length;
};
struct DownloadProgress {
    std::uint64_t chunk_length = 0;
};
struct DownloadFinished {};
using DownloadEvent = std::variant<DownloadStarted, DownloadProgress, DownloadFinished>;
using DownloadListener = std::function<void(const DownloadEvent&)>;

// The installer's bytes, held in memory.
[[nodiscard]] Result<std::vector<std::uint8_t>> download(const Offer& offer, const DownloadListener& on_event);

// Minisign verification (legacy and pre-hashed signatures, key id, trusted comment).
[[nodiscard]] Result<void> verify_signature(std::span<const std::uint8_t> data, std::string_view signature_base64,
                                            std::string_view pubkey_base64);

// Starts the verified installer and ends the process with exit code 0 through the
// app (after its pre-exit clean-up); it returns only when the installer was not
// started, with the reason.
[[nodiscard]] Result<void> install(App& app, const Offer& offer, std::span<const std::uint8_t> installer);

}  // namespace webshell::updater
