// The request machinery behind ClaimClient: libcurl transfers on one multi handle,
// so every request of a claim shares one connection pool and several can be in
// flight on the claim's one thread.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "petpacks/petpacks.hpp"

namespace petpacks::detail {

enum class BodyPolicy {
    AnyStatus,    // the body is read whatever the status
    SuccessOnly,  // only a 2xx body is read; other answers end at their headers
};

struct HttpRequest {
    std::string url;
    std::optional<std::string> json_body;  // POST with this body when set, GET otherwise
    std::size_t body_limit = 0;            // a longer body fails with body_too_large
    BodyPolicy body_policy = BodyPolicy::AnyStatus;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

struct HttpError {
    RequestFailure failure = RequestFailure::Other;
    bool after_headers = false;  // the final status and headers had arrived
    bool body_too_large = false;
};

using HttpOutcome = std::expected<HttpResponse, HttpError>;
using TransferId = std::uint64_t;

struct Transfer;

}  // namespace petpacks::detail

struct petpacks::ClaimClient::impl {
    impl(CURLM* multi, ClientSettings settings, std::string ca_bundle);
    impl(const impl&) = delete;
    impl& operator=(const impl&) = delete;
    ~impl();

    // Starts a request; its outcome comes from wait_for_any.
    [[nodiscard]] detail::TransferId start(detail::HttpRequest request);
    // The next request to finish, in the order they finish. Requires one in flight.
    [[nodiscard]] std::pair<detail::TransferId, detail::HttpOutcome> wait_for_any();
    // Drops a request in flight; its outcome is never reported.
    void abandon(detail::TransferId id);
    // One request from start to end.
    [[nodiscard]] detail::HttpOutcome perform(detail::HttpRequest request);

private:
    void collect_finished();

    CURLM* m_multi;
    ClientSettings m_settings;
    std::string m_ca_bundle;  // built-in roots plus the settings' extra ones; curl reads it in place
    detail::TransferId m_next_id = 1;
    std::map<detail::TransferId, std::unique_ptr<detail::Transfer>> m_transfers;
    std::deque<std::pair<detail::TransferId, detail::HttpOutcome>> m_finished;
};
