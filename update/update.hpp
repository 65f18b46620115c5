// The update commands: check_app_update asks the signed update feed for a newer
// version and keeps the offer in PendingAppUpdate; install_app_update downloads,
// verifies and starts its installer. Both block on the network: run them as tasks
// on the run time's workers, never on the main thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/records.hpp"
#include "records/result.hpp"
#include "webshell/app.hpp"
#include "webshell/invoke.hpp"
#include "webshell/updater/updater.hpp"

namespace update {

// Managed state: the update offered by the last check that reached the feed, empty at
// start. The mutex is held only while the offer is replaced or copied.
struct PendingAppUpdate {
    std::mutex mutex;
    std::optional<webshell::updater::Offer> offer;
};

// Where updates come from. The program uses build_settings(); tests point it at
// their own feed, key and certificate authority.
struct UpdateSettings {
    std::optional<std::string> endpoint;
    std::optional<std::string> pubkey;  // base64 text of the minisign public-key file
    std::string ca_pem;                 // trusted CAs of the feed; empty: the system's store
    webshell::updater::TransferLimits limits;
};

// The compiled-in QUORVEL_UPDATER_ENDPOINT and QUORVEL_UPDATER_PUBKEY, and the CA file
// NIMB_UPDATER_CA_FILE (empty in releases: the system's store).
[[nodiscard]] UpdateSettings build_settings();

// Trims Unicode white space at both ends; an absent or empty result is absent.
[[nodiscard]] std::optional<std::string> normalize_optional_text(std::optional<std::string_view> value);

// The release date as the page shows it, e.g. "2025-06-01 21:05:07.25 +08:00:00".
[[nodiscard]] std::string release_date_text(const webshell::updater::DateTime& date);

[[nodiscard]] records::Result<records::AppUpdateStatus> check_app_update(webshell::App& app, PendingAppUpdate& pending,
                                                                         const UpdateSettings& settings);

// Sends AppUpdateDownloadEvent messages on on_event. On success the installer has
// been started and the process ends with exit code 0 (app.exit_now), so only an
// error ever comes back; the stored offer is kept either way.
[[nodiscard]] records::Result<void> install_app_update(webshell::App& app, PendingAppUpdate& pending,
                                                       webshell::Channel& on_event);

}  // namespace update
