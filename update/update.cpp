// check_app_update and install_app_update over the shell's self-update facility.
#include "update/update.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <variant>

#include "records/text.hpp"

namespace update {
namespace {

namespace updater = webshell::updater;
using records::Result;
using records::with_cause;

// Names the installer's temporary directory and file.
constexpr std::string_view PACKAGE_NAME = "quorvel-nimb";
// Bounds the manifest request only; the installer download has no time limit.
constexpr std::chrono::milliseconds CHECK_TIMEOUT{15'000};

// Returned by both commands when the mutex cannot be taken, without a cause appended.
constexpr std::string_view STATE_UNAVAILABLE = "更新状态暂时不可用";

// std::mutex cannot be poisoned; a lock that fails is reported the same way.
Result<std::unique_lock<std::mutex>> lock_pending(PendingAppUpdate& pending) {
    // The unique_lock constructor throws std::system_error when locking fails; turning that into
    // an error value lets both commands return it like their other failures.
    try {
        return std::unique_lock(pending.mutex);
    } catch (const std::system_error&) {
        return std::unexpected(std::string(STATE_UNAVAILABLE));
    }
}

// Pads only below ten, so 5 gives "05" and 12 gives "12". A negative number would come out as
// "0-5", which is why release_date_text splits the sign from the offset first.
std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Serves both answers without an update; the flag tells a program with no feed or key (false) from
// a completed check that found nothing (true).
records::AppUpdateStatus not_offered(bool configured, std::string current_version) {
    return records::AppUpdateStatus{configured,   false,        std::move(current_version),
                                    std::nullopt, std::nullopt, std::nullopt};
}

// Whatever is neither a start nor a progress event is reported as Finished, so a further
// alternative in the variant needs its own branch here.
records::AppUpdateDownloadEvent to_record(const updater::DownloadEvent& event) {
    if (const auto* started = std::get_if<updater::DownloadStarted>(&event)) {
        return records::UpdateDownloadStarted{started->content_length};
    }
    if (const auto* progress = std::get_if<updater::DownloadProgress>(&event)) {
        return records::UpdateDownloadProgress{progress->chunk_length};
    }
    return records::UpdateDownloadFinished{};
}

}  // namespace

namespace {

// A whole file as text; empty when it cannot be read (the check then fails on TLS).
std::string read_text_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

UpdateSettings build_settings() {
    UpdateSettings settings;
    settings.endpoint = std::string(QUORVEL_UPDATER_ENDPOINT);
    settings.pubkey = std::string(QUORVEL_UPDATER_PUBKEY);
    // The path stays a local value because only the file's contents go into the settings.
    std::string ca_file = NIMB_UPDATER_CA_FILE;
#ifdef NIMB_AUTOMATION
    // Test builds only: the journeys start their own feed, key and authority per run.
    if (const char* value = std::getenv("NIMB_UPDATER_ENDPOINT")) settings.endpoint = value;
    // A variable set to the empty string still replaces the compiled-in value. An empty key then
    // normalizes to absent, and the check answers "not configured".
    if (const char* value = std::getenv("NIMB_UPDATER_PUBKEY")) settings.pubkey = value;
    if (const char* value = std::getenv("NIMB_UPDATER_CA_FILE")) ca_file = value;
#endif
    if (!ca_file.empty()) settings.ca_pem = read_text_file(ca_file.c_str());
    return settings;
}

std::optional<std::string> normalize_optional_text(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    const std::string_view text = records::trim_white_space(*value);
    // Blank text becomes absent here, so check_app_update has a single test for a missing setting.
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::string release_date_text(const updater::DateTime& date) {
    std::string year = std::to_string(date.year);
    // Pads to four digits, so year 1 is written "0001"; longer years are left as they are.
    year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
    std::string fraction = std::to_string(date.nanosecond);
    // The leading zeros give each digit its decimal place: 1 ns becomes "000000001". The count is
    // unsigned, so the nanosecond must have at most nine digits.
    fraction.insert(0, 9 - fraction.size(), '0');
    // Drops trailing zeros: "250000000" becomes "25". For "000000000" the search finds nothing,
    // npos + 1 wraps to 0, and the minimum of 1 keeps a single "0".
    fraction.erase(std::max<std::size_t>(fraction.find_last_not_of('0') + 1, 1));
    const int offset = date.offset_seconds < 0 ? -date.offset_seconds : date.offset_seconds;
    // The hour is deliberately unpadded, as in "9:30:00.0", while the offset's hours are padded.
    // An offset of -19800 seconds gives "-05:30:00".
    return year + "-" + two_digits(date.month) + "-" + two_digits(date.day) + " " + std::to_string(date.hour) + ":" +
           two_digits(date.minute) + ":" + two_digits(date.second) + "." + fraction + " " +
           (date.offset_seconds < 0 ? "-" : "+") + two_digits(offset / 3600) + ":" + two_digits(offset / 60 % 60) +
           ":" + two_digits(offset % 60);
}

// These texts are message heads; with_cause appends the underlying error after them.
constexpr std::string_view INVALID_ENDPOINT = "更新地址配置无效";
constexpr std::string_view ENDPOINT_REFUSED = "无法配置更新地址";
constexpr std::string_view CHECKER_FAILED = "无法初始化更新检查";
constexpr std::string_view CHECK_FAILED = "检查更新失败";

// The stored offer is touched only at the very end, so a missing setting or any failure on the way
// leaves the previous offer installable.
Result<records::AppUpdateStatus> check_app_update(webshell::App& app, PendingAppUpdate& pending,
                                                  const UpdateSettings& settings) {
    // A version that does not parse is still shown as it is; building the checker then fails.
    const std::string running = app.version();
    const auto running_version = updater::parse_version(running);
    const std::string current = running_version ? running_version->text() : running;

    const auto endpoint = normalize_optional_text(settings.endpoint);
    const auto pubkey = normalize_optional_text(settings.pubkey);
    // Decided before anything is sent, so an unconfigured program makes no request.
    if (!endpoint || !pubkey) return not_offered(false, current);

    auto url = updater::parse_url(*endpoint);
    if (!url) return std::unexpected(with_cause(INVALID_ENDPOINT, url.error()));
    updater::Config config = updater::config_from(app);
    config.package_name = std::string(PACKAGE_NAME);
    config.pubkey = *pubkey;
    config.ca_pem = settings.ca_pem;
    config.limits = settings.limits;
    if (auto set = updater::set_endpoints(config, {*url}); !set) {
        return std::unexpected(with_cause(ENDPOINT_REFUSED, set.error()));
    }
    config.timeout = CHECK_TIMEOUT;
    auto checker = updater::build_checker(std::move(config));
    if (!checker) return std::unexpected(with_cause(CHECKER_FAILED, checker.error()));
    auto offer = updater::check(*checker);
    if (!offer) return std::unexpected(with_cause(CHECK_FAILED, offer.error()));

    records::AppUpdateStatus status = not_offered(true, current);
    if (*offer) {
        const updater::Offer& o = **offer;
        // Filled with copies while o still refers to the offer; the move into pending below would
        // leave nothing reliable to read.
        status = {true,
                  true,
                  o.current_version,
                  o.version.text(),
                  o.notes,
                  o.date ? std::optional(release_date_text(*o.date)) : std::nullopt};
    }
    // Taken only after the network work, so a slow feed does not block an installation that wants
    // to copy the offer.
    auto lock = lock_pending(pending);
    if (!lock) return std::unexpected(std::move(lock.error()));
    // A check that found no update stores an empty offer, which withdraws the one found earlier.
    pending.offer = std::move(*offer);
    return status;
}

constexpr std::string_view NOT_CHECKED = "请先检查更新";
// Heads the message for a failed download, a failed signature check and a failed start alike.
constexpr std::string_view INSTALL_FAILED = "安装更新失败";

Result<void> install_app_update(webshell::App& app, PendingAppUpdate& pending, webshell::Channel& on_event) {
    std::optional<updater::Offer> offer;
    {
        auto lock = lock_pending(pending);
        if (!lock) return std::unexpected(std::move(lock.error()));
        // A copy, so the lock is free during the download, a check running meanwhile cannot change
        // what is being installed, and a failed attempt can be repeated.
        offer = pending.offer;
    }
    if (!offer) return std::unexpected(std::string(NOT_CHECKED));

    // A message the page cannot take is dropped; the installation goes on.
    const auto send = [&](const updater::DownloadEvent& event) {
        (void)on_event.send(records::to_json(to_record(event)));
    };
    auto installer = updater::download(*offer, send);
    if (!installer) return std::unexpected(with_cause(INSTALL_FAILED, installer.error()));
    // Must stay between download and install: nothing is started until the received bytes match
    // the offer's signature under the key kept in the offer's configuration.
    if (auto verified = updater::verify_signature(*installer, offer->installer.signature, offer->config.pubkey);
        !verified) {
        return std::unexpected(with_cause(INSTALL_FAILED, verified.error()));
    }
    // Returns only when the installer was not started; otherwise the process has ended.
    if (auto started = updater::install(app, *offer, *installer); !started) {
        return std::unexpected(with_cause(INSTALL_FAILED, started.error()));
    }
    return {};
}

}  // namespace update
