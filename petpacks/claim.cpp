/*
 * Turns a typed claim code into an installed pet and a stored desktop state. The code is
 * normalised before any request; the claim request then yields the payload that install_pet_pack
 * works from, with progress reported on the channel. A failed step returns early with its error
 * text, and the completed message goes out only once the state is written.
 */
#include <cstdlib>
#include <mutex>

#include "petpacks/detail/install_mutex.hpp"
#include "petpacks/detail/progress.hpp"
#include "petpacks/petpacks.hpp"
#include "records/text.hpp"
#include "store/store.hpp"
#include "store/todo_rules.hpp"
#include "webshell/invoke.hpp"

#ifndef NIMB_PET_SERVICE_ORIGIN
#error "NIMB_PET_SERVICE_ORIGIN must be set by the build"
#endif

namespace petpacks {
namespace {

constexpr const char* BASE_URL_VARIABLE = "QUORVEL_API_BASE_URL";
constexpr std::string_view BUILT_IN_ORIGIN = NIMB_PET_SERVICE_ORIGIN;
constexpr std::string_view CLAIM_PATH = "/api/front/pet/claim";

// QUORVEL_API_BASE_URL, read at every claim, else the built-in origin; every
// trailing '/' removed. Nothing else is trimmed.
std::string claim_url(const ClaimSettings& settings) {
    std::string base;
    // A base URL from the settings wins over the variable, even an empty one; the variable is
    // passed over when it is unset or not valid UTF-8.
    if (settings.base_url) {
        base = *settings.base_url;
    } else if (const char* value = std::getenv(BASE_URL_VARIABLE); value != nullptr && records::is_valid_utf8(value)) {
        base = value;
    } else {
        base = std::string(BUILT_IN_ORIGIN);
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + std::string(CLAIM_PATH);
}

constexpr std::string_view VALIDATING = "正在验证领取码…";
constexpr std::string_view LINKS_RENEWED = "资源链接已更新，继续下载…";
constexpr std::string_view LINKS_EXPIRED_AGAIN = "桌宠资源链接已过期，请稍后重新领取";
constexpr std::string_view CLAIM_COMPLETED = "桌宠领取完成";

}  // namespace

records::Result<records::DesktopState> claim_pet(webshell::App& app, std::string claim_code,
                                                 webshell::Channel& on_event, const ClaimSettings& settings) {
    auto code = normalize_claim_code(claim_code);
    if (!code) return std::unexpected(std::move(code.error()));
    send_claim_progress_text(on_event, detail::PHASE_VALIDATING, VALIDATING, 0, 0, 0);

    const std::string url = claim_url(settings);
    auto client = ClaimClient::create(settings.client);
    if (!client) return std::unexpected(std::move(client.error()));
    auto payload = request_claim(url, *code, *client);
    if (!payload) return std::unexpected(std::move(payload.error()));

    // Taken after the first request, so a refused code never waits for this lock; held to the end,
    // so the installs, state writes and removals of two claims don't interleave.
    std::lock_guard serialised(detail::install_mutex());
    auto installed = install_pet_pack(app, *client, *payload, on_event);
    // Expired links earn one fresh payload for the same code and one more install; a second expiry
    // ends the claim.
    if (!installed && std::holds_alternative<LinksExpired>(installed.error())) {
        send_claim_progress_text(on_event, detail::PHASE_DOWNLOADING, LINKS_RENEWED, 0, payload->files.size(), 1);
        payload = request_claim(url, *code, *client);
        if (!payload) return std::unexpected(std::move(payload.error()));
        installed = install_pet_pack(app, *client, *payload, on_event);
        if (!installed && std::holds_alternative<LinksExpired>(installed.error())) {
            return std::unexpected(std::string(LINKS_EXPIRED_AGAIN));
        }
    }
    // Expired links have returned above, so the error left is a text; std::get would throw on
    // LinksExpired.
    if (!installed) return std::unexpected(std::get<std::string>(std::move(installed.error())));

    auto now = store::read_clock(store::read_system_clock);
    if (!now) return std::unexpected(std::move(now.error()));
    records::DesktopState state;
    state.pet = std::move(installed->pet);
    state.claimed_at = now->seconds;
    if (auto written = store::write_desktop_state(app, state); !written)
        return std::unexpected(std::move(written.error()));
    // Only after the state is written: until then the stored record may still name the replaced
    // files, and a claim killed earlier must leave them in place.
    if (state.pet->manifest_path) {
        drop_replaced_files(std::filesystem::path(*state.pet->manifest_path).parent_path(), installed->carried);
    }
    send_claim_progress_text(on_event, detail::PHASE_COMPLETED, CLAIM_COMPLETED, 1, 1, 1);
    return state;
}

}  // namespace petpacks
