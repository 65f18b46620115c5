/*
 * Runs HTTP requests side by side on one curl multi handle and hands back their outcomes in the
 * order they finish. start() gives each request a Transfer with its own easy handle, and
 * wait_for_any() drives the transfers while on_header and on_body record what arrives. When curl
 * reports one done, collect_finished() has outcome_of() turn the result code and the flags left by
 * the callbacks into a response or an error, queued under the request's id. wait_for_any() needs a
 * request in flight or an outcome queued, and aborts the process otherwise.
 */
#include <algorithm>
#include <memory>
#include <mutex>

#include "petpacks/detail/http.hpp"
#include "petpacks/detail/root_certificates.hpp"
#include "records/text.hpp"

namespace petpacks {
namespace detail {

// Owns what curl uses during one request. configure() gives curl the address of this object and of
// the body text inside it, so a Transfer has to stay at one address until its easy handle is gone;
// start() keeps it behind a unique_ptr for that reason.
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpRequest request;
    HttpResponse response;
    bool location_seen = false;       // in the header block being read
    bool final_headers = false;       // the headers of the answer itself have arrived
    bool stopped_at_headers = false;  // SuccessOnly ended a non-2xx answer at its headers
    long passed_redirect = 0;         // the status of the last redirect curl went on to follow
    // Set from the announced length in on_header or from the received bytes in on_body. curl
    // reports both stops as a plain CURLE_WRITE_ERROR, so outcome_of needs this flag to tell the
    // cause.
    bool body_too_large = false;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // The easy handle goes first because it still refers to the header list. A handle that was
    // added to the multi handle must already have been removed from it.
    ~Transfer() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

namespace {

constexpr const char* USER_AGENT = "Quorvel-Nimb/0.1";
constexpr long MAX_REDIRECTS = 10;
constexpr const char* ALLOWED_PROTOCOLS = "http,https";
// What a request asked over https may be redirected to: never plain http, where what it
// sends and receives would travel unprotected.
constexpr const char* SECURE_PROTOCOLS = "https";
// The longest single wait in wait_for_any; curl_multi_poll returns sooner when a socket has
// activity.
constexpr int POLL_INTERVAL_MS = 1000;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && records::ascii_equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Called once per header line. A block ends with an empty line; informational and
// followed-redirect blocks are passed over, so `final_headers` marks the answer's own.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // A status line opens a new block, so a Location from an earlier one must not count. After a
    // 302 with Location, a 304 without one is the answer itself; with the flag left set it would
    // pass for another redirect and final_headers would stay false.
    if (starts_with_ignoring_case(line, "HTTP/")) {
        transfer.location_seen = false;
    } else if (starts_with_ignoring_case(line, "location:")) {
        transfer.location_seen = true;
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        const bool redirect = status >= 300 && status <= 399 && transfer.location_seen;
        if (redirect) transfer.passed_redirect = status;
        if (status < 200 || redirect) return line.size();
        transfer.final_headers = true;
        transfer.response.status = status;
        if (transfer.request.body_policy == BodyPolicy::SuccessOnly && !is_success(status)) {
            // Returning 0 makes curl end the transfer with CURLE_WRITE_ERROR. The flag lets
            // outcome_of recognise this as a deliberate stop and still answer with the status.
            transfer.stopped_at_headers = true;
            return 0;
        }
        // Stays negative when the server announces no length. Nothing is reserved then, and
        // on_body alone enforces the limit.
        curl_off_t length = -1;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0) {
            if (static_cast<std::uint64_t>(length) > transfer.request.body_limit) {
                transfer.body_too_large = true;
                return 0;
            }
            // One allocation of the announced size keeps a body at its own size in memory.
            transfer.response.body.reserve(static_cast<std::size_t>(length));
        }
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Comparing with the room left avoids a sum that could overflow, and the subtraction cannot
    // wrap because a chunk is checked before it is appended. With a limit of 100 and 90 bytes
    // held, a chunk of 10 fits exactly and one of 11 ends the transfer.
    if (bytes > transfer.request.body_limit - transfer.response.body.size()) {
        transfer.body_too_large = true;
        return 0;
    }
    transfer.response.body.append(data, bytes);
    return bytes;
}

// Covers name lookup, connecting and TLS set-up, including unusable certificates. A connect
// timeout is not among these codes: curl reports it as CURLE_OPERATION_TIMEDOUT, which outcome_of
// checks earlier.
bool is_connect_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED: return true;
        default: return false;
    }
}

// Moves the response out, so it can be called once per transfer, and while the easy handle still
// exists. The order of the checks decides the failure: a timeout in the middle of a body is
// TimedOut, not ReceivingBody, with after_headers telling that the headers had come.
HttpOutcome outcome_of(Transfer& transfer, CURLcode code) {
    if (code == CURLE_OK || (transfer.stopped_at_headers && code == CURLE_WRITE_ERROR)) {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        transfer.response.status = status;
        return std::move(transfer.response);
    }
    // For an https request answered by a 302 to an http address, on_header has stored 302 and curl
    // then refuses the scheme, so the caller gets status 302. The test for a non-zero
    // passed_redirect keeps a request whose own scheme is refused from becoming an answer with
    // status 0.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && !transfer.final_headers && transfer.passed_redirect != 0) {
        // A redirect to a scheme this request may not use is not followed: the redirect
        // itself is the answer.
        transfer.response.status = transfer.passed_redirect;
        return std::move(transfer.response);
    }
    HttpError error;
    error.after_headers = transfer.final_headers;
    if (transfer.body_too_large) {
        error.body_too_large = true;
        error.failure = RequestFailure::ReceivingBody;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        error.failure = RequestFailure::TimedOut;
    } else if (transfer.final_headers) {
        error.failure = RequestFailure::ReceivingBody;
    } else if (is_connect_failure(code)) {
        error.failure = RequestFailure::Connecting;
    } else {
        error.failure = RequestFailure::Other;
    }
    return std::unexpected(error);
}

// The schemes a request may be redirected to, judged by the scheme it was asked with.
const char* redirect_protocols(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    char* scheme = nullptr;
    // The chain stops at the first failing step, so the scheme is compared only after curl has
    // filled it in.
    const bool secure = parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                        curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                        records::ascii_equal_ignoring_case(scheme, "https");
    // The scheme text is allocated by curl and must be released here; curl_free accepts the null
    // left by a failed parse.
    curl_free(scheme);
    return secure ? SECURE_PROTOCOLS : ALLOWED_PROTOCOLS;
}

// A TLS backend without certificate directories (Schannel on Windows) has none to turn
// off, and says so with CURLE_NOT_BUILT_IN.
bool no_certificate_directory(CURL* easy) {
    const CURLcode code = curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    return code == CURLE_OK || code == CURLE_NOT_BUILT_IN;
}

// Sets every option of a request; false when curl refused one.
bool configure(Transfer& transfer, const ClientSettings& settings, const std::string& ca_bundle) {
    CURL* easy = transfer.easy;
    curl_blob roots{};
    roots.data = const_cast<char*>(ca_bundle.data());
    roots.len = ca_bundle.size();
    // curl keeps a pointer to the certificate text instead of copying it for each request, so
    // ca_bundle must outlive the transfer. start() passes the client's own m_ca_bundle, which
    // stays in place until the destructor has cleared the transfers.
    roots.flags = CURL_BLOB_NOCOPY;
    // Stops at the first option curl refuses. SUPPRESS_CONNECT_HEADERS matters to on_header: a
    // proxy's reply to CONNECT would otherwise arrive there, and its 200 and empty line would pass
    // for the headers of the answer.
    const bool ok =
        curl_easy_setopt(easy, CURLOPT_URL, transfer.request.url.c_str()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_USERAGENT, USER_AGENT) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count())) ==
            CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.request_timeout.count())) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(transfer.request.url)) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, MAX_REDIRECTS) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
        // Only the built-in roots: no bundle file and no certificate directory of the system.
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr) == CURLE_OK && no_certificate_directory(easy) &&
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (!ok) return false;
    // A request with a JSON body becomes a POST through POSTFIELDS; without one curl's default GET
    // stays.
    if (transfer.request.json_body) {
        transfer.headers = curl_slist_append(nullptr, "Content-Type: application/json");
        if (transfer.headers == nullptr) return false;
        // POSTFIELDS does not copy, so the body is taken by reference from the Transfer, which
        // outlives the easy handle's use of it. The explicit size keeps curl from measuring the
        // text up to its first zero byte.
        const auto& body = *transfer.request.json_body;
        return curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str()) == CURLE_OK;
    }
    return true;
}

constexpr std::string_view CLIENT_INIT_FAILED = "无法初始化网络请求";

}  // namespace
}  // namespace detail

ClaimClient::impl::impl(CURLM* multi, ClientSettings settings, std::string ca_bundle)
    : m_multi(multi), m_settings(std::move(settings)), m_ca_bundle(std::move(ca_bundle)) {}

// Each easy handle leaves the multi handle before clear() destroys it, and the multi handle goes
// last, the order curl asks for.
ClaimClient::impl::~impl() {
    for (auto& [id, transfer] : m_transfers) curl_multi_remove_handle(m_multi, transfer->easy);
    m_transfers.clear();
    curl_multi_cleanup(m_multi);
}

// Does not report failure directly: a request that cannot be set up still gets an id, and its
// error waits in m_finished for wait_for_any like any other outcome.
detail::TransferId ClaimClient::impl::start(detail::HttpRequest request) {
    const detail::TransferId id = m_next_id++;
    auto transfer = std::make_unique<detail::Transfer>();
    transfer->request = std::move(request);
    transfer->easy = curl_easy_init();
    // On failure the easy handle is not in the multi handle, so destroying the Transfer on return
    // is all the clean-up needed.
    if (transfer->easy == nullptr || !detail::configure(*transfer, m_settings, m_ca_bundle) ||
        curl_multi_add_handle(m_multi, transfer->easy) != CURLM_OK) {
        m_finished.emplace_back(id, std::unexpected(detail::HttpError{}));
        return id;
    }
    m_transfers.emplace(id, std::move(transfer));
    return id;
}

void ClaimClient::impl::collect_finished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        const auto found = std::find_if(m_transfers.begin(), m_transfers.end(),
                                        [&](const auto& entry) { return entry.second->easy == message->easy_handle; });
        if (found == m_transfers.end()) continue;
        // Copied before the removal below, because curl_multi_remove_handle invalidates the
        // message.
        const CURLcode code = message->data.result;
        curl_multi_remove_handle(m_multi, found->second->easy);
        // The outcome is taken before the erase, which destroys the Transfer and its easy handle.
        m_finished.emplace_back(found->first, detail::outcome_of(*found->second, code));
        m_transfers.erase(found);
    }
}

// A queued outcome is returned at once without driving curl, so the other transfers advance only
// in calls that find the queue empty.
std::pair<detail::TransferId, detail::HttpOutcome> ClaimClient::impl::wait_for_any() {
    while (m_finished.empty() && !m_transfers.empty()) {
        int running = 0;
        const CURLMcode performed = curl_multi_perform(m_multi, &running);
        // Collecting before the poll returns a finished transfer without a needless wait, and
        // before the error check it saves results that completed ahead of a failure of the multi
        // handle.
        collect_finished();
        if (!m_finished.empty()) break;
        if (performed != CURLM_OK ||
            curl_multi_poll(m_multi, nullptr, 0, detail::POLL_INTERVAL_MS, nullptr) != CURLM_OK) {
            // The multi handle itself broke: every request in flight fails.
            for (auto& [id, transfer] : m_transfers) {
                curl_multi_remove_handle(m_multi, transfer->easy);
                m_finished.emplace_back(id, std::unexpected(detail::HttpError{}));
            }
            m_transfers.clear();
        }
    }
    if (m_finished.empty()) std::abort();  // called with nothing in flight
    auto next = std::move(m_finished.front());
    m_finished.pop_front();
    return next;
}

// The request may still be running or may have its outcome queued, so both places are cleared and
// wait_for_any will not return this id later. An unknown id changes nothing.
void ClaimClient::impl::abandon(detail::TransferId id) {
    if (auto found = m_transfers.find(id); found != m_transfers.end()) {
        curl_multi_remove_handle(m_multi, found->second->easy);
        m_transfers.erase(found);
    }
    std::erase_if(m_finished, [&](const auto& entry) { return entry.first == id; });
}

// Meant for a client with nothing else in flight: an outcome for another id that arrives first is
// taken off the queue and dropped.
detail::HttpOutcome ClaimClient::impl::perform(detail::HttpRequest request) {
    const detail::TransferId id = start(std::move(request));
    for (;;) {
        auto [finished, outcome] = wait_for_any();
        if (finished == id) return std::move(outcome);
    }
}

records::Result<ClaimClient> ClaimClient::create(const ClientSettings& settings) {
    static std::once_flag initialised;
    static CURLcode global = CURLE_OK;
    // curl's global set-up runs once per process. Its result is kept, so after a failure later
    // calls report the same error instead of trying again.
    std::call_once(initialised, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK) {
        return std::unexpected(records::with_cause(detail::CLIENT_INIT_FAILED, curl_easy_strerror(global)));
    }
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
        return std::unexpected(
            records::with_cause(detail::CLIENT_INIT_FAILED, curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    }
    std::string bundle(reinterpret_cast<const char*>(detail::BUILT_IN_ROOT_CERTIFICATES),
                       detail::BUILT_IN_ROOT_CERTIFICATES_SIZE);
    // Extra certificates add to the built-in ones. The line break keeps the last END line of one
    // PEM text from running into the first BEGIN line of the next.
    if (!settings.extra_ca_pem.empty()) bundle += "\n" + settings.extra_ca_pem;
    return ClaimClient(std::make_unique<impl>(multi, settings, std::move(bundle)));
}

// Takes over the state built by create(). The special members are defaulted here because impl is a
// complete type at this point, which destroying it through a unique_ptr requires.
ClaimClient::ClaimClient(std::unique_ptr<impl> state) : m_impl(std::move(state)) {}
ClaimClient::ClaimClient(ClaimClient&&) noexcept = default;
ClaimClient& ClaimClient::operator=(ClaimClient&&) noexcept = default;
ClaimClient::~ClaimClient() = default;

}  // namespace petpacks
