/*
 * Turns finished transfers of pack files into files in the staging directory, or into a failure
 * that is retryable, fatal or a sign of expired links. download_pack_files makes the first attempt
 * with two transfers in flight and returns the retryable failures; retry_queued_files then takes
 * that queue one file at a time. Both judge and write through finish_pack_file, as does the single
 * fetch_pack_file. The two phases take a DownloadCounters from the caller, who must hand the same
 * object to both for the done count and the byte bound to cover the whole pack.
 */
#include <deque>
#include <limits>

#include "petpacks/detail/http.hpp"
#include "petpacks/detail/pack_files.hpp"
#include "petpacks/detail/progress.hpp"
#include "petpacks/detail/text.hpp"
#include "webshell/files.hpp"
#include "webshell/invoke.hpp"

namespace petpacks {
namespace {

// Only reported in the messages: retry_queued_files is sequential because it calls perform in a
// loop, whatever this number says.
constexpr std::uint64_t SEQUENTIAL_DOWNLOADS = 1;

constexpr std::string_view TIMED_OUT = "下载超时";
constexpr std::string_view CANNOT_CONNECT = "无法连接资源服务器";
constexpr std::string_view CONNECTION_BROKEN = "连接中断";
constexpr std::string_view NETWORK_FAILED = "网络连接异常";

constexpr std::string_view CONTENT_REFUSED = "资源内容校验失败";
constexpr std::string_view CANNOT_SAVE = "无法保存资源";
constexpr std::string_view SERVICE_UNAVAILABLE = "资源服务暂时不可用";
constexpr std::string_view SERVICE_BUSY = "资源服务器繁忙";
constexpr std::string_view DOWNLOAD_FAILED = "资源下载失败（HTTP {}）";

constexpr long HTTP_FORBIDDEN = 403;
constexpr long HTTP_TOO_MANY_REQUESTS = 429;

detail::HttpRequest pack_file_request(const records::ClaimFile& file) {
    detail::HttpRequest request;
    request.url = file.url;
    // A body larger than a pack file may be is not taken into memory; it counts as
    // refused content.
    request.body_limit = detail::pack_file_size_limit(file.path);
    // Other answers end at their headers, so no error page is loaded; finish_pack_file needs only
    // their status.
    request.body_policy = detail::BodyPolicy::SuccessOnly;
    return request;
}

constexpr std::string_view PACK_TOO_LARGE = "桌宠资源总大小超过上限（最多 {} MiB）";

// Steps 2 to 7 of a download, once the request has ended; a written file is counted
// in the pack's bytes.
std::expected<void, FileDownloadError> finish_pack_file(const webshell::Directory& staging_dir,
                                                        const records::ClaimFile& file, detail::HttpOutcome outcome,
                                                        DownloadCounters& counters) {
    // A failed transfer is always retryable here; only the text differs, and a body past
    // body_limit gets the same text as one that fails judgement.
    if (!outcome) {
        if (outcome.error().body_too_large) return std::unexpected(RetryableFailure{std::string(CONTENT_REFUSED)});
        return std::unexpected(RetryableFailure{std::string(describe_download_error(outcome.error().failure))});
    }
    const long status = outcome->status;
    if (status == HTTP_FORBIDDEN) return std::unexpected(LinksExpired{});
    if (status >= 200 && status <= 299) {
        // Verified before anything is written, so the staging directory only ever
        // receives good files.
        switch (judge_resource_bytes(file.path, outcome->body)) {
            case ContentVerdict::Accepted: break;
            case ContentVerdict::Refused: return std::unexpected(RetryableFailure{std::string(CONTENT_REFUSED)});
            // The service sent it as it meant to: asking again brings the same picture.
            case ContentVerdict::PictureTooLarge:
                return std::unexpected(FatalFailure{picture_too_large_text(file.path)});
        }
        // The first test keeps the unsigned subtraction from wrapping, and comparing with the
        // remainder avoids a sum that could overflow. With a limit of 100 and 90 bytes counted, a
        // body of 10 passes and one of 11 is fatal.
        if (counters.bytes > counters.byte_limit || outcome->body.size() > counters.byte_limit - counters.bytes) {
            constexpr std::uint64_t MIB = 1024 * 1024;
            return std::unexpected(
                FatalFailure{detail::fill(PACK_TOO_LARGE, {std::to_string(counters.byte_limit / MIB)})});
        }
        auto written = staging_dir.write_file_replacing(file.path, outcome->body);
        if (!written) return std::unexpected(FatalFailure{records::with_cause(CANNOT_SAVE, written.error())});
        counters.bytes += outcome->body.size();
        return {};
    }
    if (status >= 500 && status <= 599) return std::unexpected(RetryableFailure{std::string(SERVICE_UNAVAILABLE)});
    if (status == HTTP_TOO_MANY_REQUESTS) return std::unexpected(RetryableFailure{std::string(SERVICE_BUSY)});
    // Reached by 304, 404 and a redirect that was not followed, among others.
    return std::unexpected(FatalFailure{detail::fill(DOWNLOAD_FAILED, {std::to_string(status)})});
}

// A download failure that ends the installation, as the installation reports it.
InstallStop stop_of(const FileDownloadError& error) {
    if (std::holds_alternative<LinksExpired>(error)) return LinksExpired{};
    // Throws on a RetryableFailure, so callers sort that one out first.
    return std::get<FatalFailure>(error).text;
}

constexpr std::string_view SWITCHED_TO_SEQUENTIAL = "网络不稳定，已切换稳定下载";
// The 3 is fixed in the text and has to be kept equal to detail::MAX_ATTEMPTS.
constexpr std::string_view RETRYING = "{}，正在重试 {}/3";
constexpr std::string_view GAVE_UP = "{}，请检查网络后重试；已下载完成的动作会保留";

}  // namespace

std::string_view describe_download_error(RequestFailure failure) {
    switch (failure) {
        case RequestFailure::TimedOut: return TIMED_OUT;
        case RequestFailure::Connecting: return CANNOT_CONNECT;
        case RequestFailure::ReceivingBody: return CONNECTION_BROKEN;
        case RequestFailure::Other: break;
    }
    return NETWORK_FAILED;
}

std::expected<void, FileDownloadError> fetch_pack_file(ClaimClient& client, const webshell::Directory& staging_dir,
                                                       const records::ClaimFile& file) {
    // With the largest possible limit the pack's byte bound cannot stop a single fetch.
    DownloadCounters unbounded{.byte_limit = std::numeric_limits<std::uint64_t>::max()};
    return finish_pack_file(staging_dir, file, client.internals().perform(pack_file_request(file)), unbounded);
}

std::expected<std::vector<QueuedFile>, InstallStop> download_pack_files(ClaimClient& client,
                                                                        const webshell::Directory& staging_dir,
                                                                        const std::vector<records::ClaimFile>& missing,
                                                                        DownloadCounters& counters,
                                                                        webshell::Channel& channel) {
    auto& requests = client.internals();
    // The pointers lead into `missing`, which stays unchanged during the call, so they remain
    // valid after their map entry is erased.
    std::map<detail::TransferId, const records::ClaimFile*> in_flight;
    std::size_t next = 0;
    const auto start_next = [&] {
        while (in_flight.size() < detail::CONCURRENT_DOWNLOADS && next < missing.size()) {
            const records::ClaimFile& file = missing[next++];
            in_flight.emplace(requests.start(pack_file_request(file)), &file);
        }
    };
    std::vector<QueuedFile> queue;
    start_next();
    while (!in_flight.empty()) {
        auto [id, outcome] = requests.wait_for_any();
        const auto found = in_flight.find(id);
        // The client keeps one list of outcomes for all its requests, so an id that was not
        // started here is skipped.
        if (found == in_flight.end()) continue;
        const records::ClaimFile& file = *found->second;
        // Erased first, so that start_next sees the free place and the abandon loop does not meet
        // the finished id.
        in_flight.erase(found);
        auto fetched = finish_pack_file(staging_dir, file, std::move(outcome), counters);
        if (fetched) {
            ++counters.done;
            detail::send_download_count(channel, counters.done, counters.total, detail::CONCURRENT_DOWNLOADS);
        } else if (const auto* retryable = std::get_if<RetryableFailure>(&fetched.error())) {
            queue.push_back({file, retryable->text});
        } else {
            // The other download is dropped unwritten; files written so far stay.
            for (const auto& [other, unused] : in_flight) requests.abandon(other);
            return std::unexpected(stop_of(fetched.error()));
        }
        // Also runs after a queued failure, so one bad file does not hold up the rest.
        start_next();
    }
    return queue;
}

std::expected<void, InstallStop> retry_queued_files(ClaimClient& client, const webshell::Directory& staging_dir,
                                                    std::vector<QueuedFile> queue, DownloadCounters& counters,
                                                    webshell::Channel& channel) {
    constexpr std::uint64_t FIRST_RETRY = 2;
    // Sent before the loop, so even an empty queue produces this message.
    send_claim_progress_text(channel, detail::PHASE_DOWNLOADING, SWITCHED_TO_SEQUENTIAL, counters.done, counters.total,
                             SEQUENTIAL_DOWNLOADS, FIRST_RETRY);
    for (auto& entry : queue) {
        // The loop has no end condition: success breaks out, and the last attempt or a
        // non-retryable failure returns, leaving later entries untried.
        for (std::uint64_t attempt = FIRST_RETRY;; ++attempt) {
            send_claim_progress(channel, detail::PHASE_DOWNLOADING,
                                detail::fill(RETRYING, {entry.error, std::to_string(attempt)}), counters.done,
                                counters.total, SEQUENTIAL_DOWNLOADS, attempt);
            auto fetched = finish_pack_file(staging_dir, entry.file,
                                            client.internals().perform(pack_file_request(entry.file)), counters);
            if (fetched) {
                ++counters.done;
                detail::send_download_count(channel, counters.done, counters.total, SEQUENTIAL_DOWNLOADS);
                break;
            }
            const auto* retryable = std::get_if<RetryableFailure>(&fetched.error());
            if (retryable == nullptr) return std::unexpected(stop_of(fetched.error()));
            // Carried into the next message: a 503 followed by a 429 shows the busy text on
            // attempt 3.
            entry.error = retryable->text;
            if (attempt == detail::MAX_ATTEMPTS) return std::unexpected(detail::fill(GAVE_UP, {entry.error}));
        }
    }
    return {};
}

}  // namespace petpacks
