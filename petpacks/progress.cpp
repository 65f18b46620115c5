/*
 * Builds claim progress records and sends each as JSON over the given channel. The text variant
 * copies its message into a string and the download count formats one from a template; both then
 * go through send_claim_progress, so the record is filled in a single place. No state is kept
 * between calls.
 */
#include "petpacks/detail/progress.hpp"
#include "petpacks/detail/text.hpp"
#include "petpacks/petpacks.hpp"
#include "webshell/invoke.hpp"

namespace petpacks {

void send_claim_progress(webshell::Channel& channel, std::string_view phase, std::string message,
                         std::uint64_t completed_files, std::uint64_t total_files, std::uint64_t concurrency,
                         std::optional<std::uint64_t> attempt) {
    records::ClaimProgress progress;
    progress.phase = std::string(phase);
    progress.message = std::move(message);
    progress.completed_files = completed_files;
    progress.total_files = total_files;
    progress.concurrency = concurrency;
    progress.attempt = attempt;
    // The limit travels only with an attempt number; without one both fields stay unset and are
    // written as null.
    if (attempt) progress.max_attempts = detail::MAX_ATTEMPTS;
    // A page that has gone away does not stop the claim.
    (void)channel.send(records::to_json(progress));
}

void send_claim_progress_text(webshell::Channel& channel, std::string_view phase, std::string_view message,
                              std::uint64_t completed_files, std::uint64_t total_files, std::uint64_t concurrency,
                              std::optional<std::uint64_t> attempt) {
    send_claim_progress(channel, phase, std::string(message), completed_files, total_files, concurrency, attempt);
}

namespace detail {

constexpr std::string_view DOWNLOAD_COUNT = "正在下载桌宠资源 {}/{}";

void send_download_count(webshell::Channel& channel, std::uint64_t done, std::uint64_t total,
                         std::uint64_t concurrency) {
    // With done 2 and total 5 the text ends in 2/5 and the count fields hold the same two numbers.
    send_claim_progress(channel, PHASE_DOWNLOADING, fill(DOWNLOAD_COUNT, {std::to_string(done), std::to_string(total)}),
                        done, total, concurrency);
}

}  // namespace detail
}  // namespace petpacks
