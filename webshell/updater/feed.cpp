// The facility's HTTP side over libcurl: the feed request, the installer download,
// URL parsing and the checker's configuration.
#include <curl/curl.h>

#include <memory>

#include "webshell/updater/updater.hpp"

namespace webshell::updater {
namespace {

constexpr std::string_view USER_AGENT = "webshell-updater/1.0";
constexpr long MAX_REDIRECTS = 10;
// The manifest is not signed, so its request never leaves https; the installer is.
constexpr const char* MANIFEST_PROTOCOLS = "https";
constexpr const char* INSTALLER_PROTOCOLS = "http,https";

// The static runs libcurl's global set-up once, even with several threads arriving together. A
// failure is remembered and not tried again.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct UrlParts {
    std::string text;
    std::string scheme;
};

// Lets libcurl split and check the URL, so a text accepted here is read by the same rules as the
// later request. With flags 0 no scheme is guessed: "example.com/feed" is an error, not an http
// address.
Result<UrlParts> parse_url_parts(std::string_view text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) return std::unexpected(std::string("out of memory"));
    const std::string input(text);
    if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, input.c_str(), 0); rc != CURLUE_OK) {
        return std::unexpected(std::string(curl_url_strerror(rc)));
    }
    const auto part = [&](CURLUPart which) {
        // libcurl allocates the string, so it has to go back through curl_free on every path. A
        // part that is absent comes out as an empty string.
        char* value = nullptr;
        std::string out;
        if (curl_url_get(url.get(), which, &value, 0) == CURLUE_OK && value) out = value;
        curl_free(value);
        return out;
    };
    return UrlParts{part(CURLUPART_URL), part(CURLUPART_SCHEME)};
}

// Canonical reason phrases, so an answer reads the same over HTTP/1.1 and HTTP/2.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        // An empty phrase makes `status_text` print the number alone.
        default: return "";
    }
}

// 404 becomes "404 Not Found"; a code without a phrase, such as 599, becomes "599".
std::string status_text(long status) {
    const std::string_view reason = reason_phrase(status);
    return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(reason);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// A "Content-Length" value read as an unsigned decimal integer; anything else is unknown.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // libcurl hands over header lines with their line ending, so CR and LF are trimmed along with
    // blanks.
    while (!value.empty() &&
           (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n')) {
        value.remove_suffix(1);
    }
    if (value.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying, so `n` can't wrap. With n = 1844674407370955161 a next digit
        // 5 is accepted, giving UINT64_MAX exactly; for 6 the bound drops to 1844674407370955160
        // and the value counts as unknown.
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

// The final response as the body starts (or the transfer ends without one).
struct Response {
    long status = 0;
    std::optional<std::uint64_t> content_length;
};

// The two time limits are independent and may be absent. The manifest request sets
// `total_timeout`, the installer request `stall_time`, so a large but steady download is not cut
// off by its total duration.
struct Request {
    std::string url;
    std::string_view accept;
    const char* protocols = MANIFEST_PROTOCOLS;
    std::optional<std::chrono::milliseconds> total_timeout;
    std::optional<std::chrono::seconds> stall_time;
};

// Each hook answers false to stop the transfer; the caller keeps why.
using ResponseHook = std::function<bool(const Response&)>;
using BodyHook = std::function<bool(std::string_view)>;

// Shared by the two libcurl callbacks and `perform` during one transfer. `on_header` fills the
// length, `on_write` announces the response and passes the body on, and `perform` reads the flags
// afterwards. The hooks are borrowed pointers, valid because `perform` keeps its arguments until
// the transfer is over.
struct TransferState {
    CURL* curl = nullptr;
    std::optional<std::uint64_t> content_length;  // of the latest header block
    bool response_seen = false;
    bool stopped = false;
    const ResponseHook* on_response = nullptr;
    const BodyHook* on_body = nullptr;

    bool announce_response() {
        // Set before the hook runs, so the response is announced once per transfer whatever the
        // hook answers.
        response_seen = true;
        Response r;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
        r.content_length = content_length;
        return (*on_response)(r);
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<TransferState*>(user);
    // The data has no terminating zero, so the length must come from the two sizes.
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        state.content_length.reset();  // a new response (after an interim one or a redirect)
    } else if (line.size() > 15 && curl_strnequal(line.data(), "content-length:", 15)) {
        // 15 is the length of "content-length:". The name is compared without regard to case, as
        // header names may arrive in either.
        state.content_length = parse_content_length(line.substr(15));
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<TransferState*>(user);
    // The response is announced with the first piece of body, when the headers are complete, so a
    // hook can refuse it before a byte is stored.
    if (!state.response_seen && !state.announce_response()) {
        // Returning 0 for a piece makes libcurl end the transfer with a write error. This flag is
        // how `perform` tells that deliberate stop from a real failure.
        state.stopped = true;
        return 0;
    }
    if (!(*state.on_body)(std::string_view(data, size * count))) {
        state.stopped = true;
        return 0;
    }
    return size * count;
}

// One GET. Returns after the body ended or a hook stopped it; an error only for a
// transport failure.
Result<void> perform(const Config& config, const Request& request, const ResponseHook& on_response,
                     const BodyHook& on_body) {
    if (!curl_ready()) return std::unexpected(std::string("the HTTP client could not be initialised"));
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(std::string("the HTTP client could not be initialised"));
    CURL* h = curl.get();
    TransferState state;
    state.curl = h;
    state.on_response = &on_response;
    state.on_body = &on_body;
    char error[CURL_ERROR_SIZE] = {};

    const std::string accept = "Accept: " + std::string(request.accept);
    // libcurl keeps a pointer to this list rather than a copy, so it must live until the transfer
    // is done.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, accept.c_str()),
                                                                        curl_slist_free_all);
    // The option needs a zero-terminated string, which a string_view does not promise.
    const std::string user_agent(USER_AGENT);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
    // Keeps libcurl from using signals for its timeouts, which would be unsound in a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.protocols);
    // The same list governs redirects, so a manifest request that starts on https can't be sent on
    // to plain http.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.limits.connect_timeout.count()));
    if (request.total_timeout) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count()));
    }
    if (request.stall_time) {
        // Less than 1 byte per second throughout `stall_time` ends the transfer as a timeout.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_time->count()));
    }
    curl_blob ca{};
    // Without a configured certificate libcurl keeps its default CA settings.
    if (!config.ca_pem.empty()) {
        ca.data = const_cast<char*>(config.ca_pem.data());
        ca.len = config.ca_pem.size();
        // libcurl takes its own copy, so `ca_pem` is not written to despite the const_cast, which
        // is there because the struct's field is a plain void pointer.
        ca.flags = CURL_BLOB_COPY;
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);

    const CURLcode rc = curl_easy_perform(h);
    // Must come before the check of `rc`, which holds a write error after a deliberate stop. The
    // caller's hook has already noted the reason.
    if (state.stopped) return {};
    if (rc != CURLE_OK) {
        curl_off_t connected_at = 0;
        curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &connected_at);
        // A connect timeout has the same error code as a stall. The pre-transfer time is still 0
        // if the transfer never got as far as starting, and then libcurl's own message is used.
        if (rc == CURLE_OPERATION_TIMEDOUT && request.stall_time && connected_at > 0) {
            return std::unexpected("the download stalled: no data arrived for " +
                                   std::to_string(request.stall_time->count()) + " s");
        }
        // The buffer stays empty when libcurl has no detail to give; its general text for the code
        // fills in.
        return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(rc)));
    }
    // A response without a body never reaches `on_write`, yet the hook must still see its status,
    // for instance a 204. The answer is dropped, since there is nothing left to stop.
    if (!state.response_seen) state.announce_response();
    return {};
}

constexpr std::string_view FETCH_FAILED = "Could not fetch a valid release JSON from the remote";

std::string too_large(std::string_view what, std::uint64_t limit) {
    return std::string(what) + " is larger than the limit of " + std::to_string(limit) + " bytes";
}

// The manifest of one endpoint: nothing for 204, else the body.
Result<std::optional<std::string>> fetch_manifest(const Checker& checker, const std::string& endpoint) {
    const Config& config = checker.config;
    // Placeholders are filled first, so what is parsed and requested is the final URL. An endpoint
    // that turns out malformed fails here, and `check` moves on to the next.
    auto url = parse_url_parts(fill_placeholders(endpoint, checker.current.text(), config.target));
    if (!url) return std::unexpected(std::move(url.error()));
    std::optional<std::string> failure;
    bool no_update = false;
    std::string body;
    const ResponseHook on_response = [&](const Response& r) {
        if (r.status == 204) {
            // Stops the transfer without setting `failure`, so a 204 is kept apart from an error.
            no_update = true;  // its body, if any, is not read
            return false;
        }
        if (!is_success(r.status)) {
            failure = std::string(FETCH_FAILED);
            return false;
        }
        return true;
    };
    const BodyHook on_body = [&](std::string_view piece) {
        // Counts the bytes that arrive, not the announced length, and checks before appending, so
        // `body` never grows past the limit. A body of exactly the limit passes.
        if (body.size() + piece.size() > config.limits.max_manifest_bytes) {
            failure = too_large("the update manifest", config.limits.max_manifest_bytes);
            return false;
        }
        body.append(piece);
        return true;
    };
    Request request{url->text, "application/json", MANIFEST_PROTOCOLS, config.timeout, std::nullopt};
    // Covers transport errors only. A transfer stopped by a hook counts as done here, which is why
    // `failure` has to be looked at separately below.
    if (auto done = perform(config, request, on_response, on_body); !done) {
        return std::unexpected(std::move(done.error()));
    }
    if (failure) return std::unexpected(std::move(*failure));
    if (no_update) return std::optional<std::string>{};
    return std::optional<std::string>{std::move(body)};
}

}  // namespace

// The answer is the URL as libcurl writes it back, which may differ in form from the input.
Result<std::string> parse_url(std::string_view text) {
    auto parts = parse_url_parts(text);
    if (!parts) return std::unexpected(std::move(parts.error()));
    return std::move(parts->text);
}

// Sets no endpoints: they have to come from `set_endpoints`, as `build_checker` refuses an empty
// list.
Config config_from(const App& app) {
    Config config;
    config.current_version = app.version();
    config.launch_args = app.args();
    config.target = this_target();
    config.mode = InstallMode::Passive;
    return config;
}

constexpr std::string_view INSECURE_ENDPOINT =
    "The configured updater endpoint must use a secure protocol like `https`.";

// All or nothing: the new list replaces the old one only after every endpoint has passed, so an
// error leaves `config` as it was. An empty list passes here and is refused by `build_checker`.
Result<void> set_endpoints(Config& config, const std::vector<std::string>& endpoints) {
    std::vector<std::string> checked;
    for (const auto& endpoint : endpoints) {
        auto parts = parse_url_parts(endpoint);
        if (!parts) return std::unexpected(std::move(parts.error()));
        if (parts->scheme != "https") return std::unexpected(std::string(INSECURE_ENDPOINT));
        // Keeps the text as given, not libcurl's rendering, because `fetch_manifest` still has to
        // fill in its placeholders.
        checked.push_back(endpoint);
    }
    config.endpoints = std::move(checked);
    return {};
}

Result<Checker> build_checker(Config config) {
    if (config.endpoints.empty()) return std::unexpected(std::string("no updater endpoint is configured"));
    if (!curl_ready()) return std::unexpected(std::string("the HTTP client could not be initialised"));
    // Parsed once here, so a bad version is reported before any request is made and `check` can
    // compare directly.
    auto current = parse_version(config.current_version);
    if (!current) return std::unexpected(std::move(current.error()));
    return Checker{std::move(config), std::move(*current)};
}

Result<std::optional<Offer>> check(const Checker& checker) {
    // Endpoints are asked in turn until one answers; the last failure is reported.
    std::string last_error;
    for (const auto& endpoint : checker.config.endpoints) {
        auto body = fetch_manifest(checker, endpoint);
        // Only a failed fetch leads to the next endpoint. Once one has answered, the result
        // stands, even if it is a 204 or a manifest that can't be read.
        if (!body) {
            last_error = std::move(body.error());
            continue;
        }
        if (!*body) return std::optional<Offer>{};
        auto manifest = read_manifest(**body);
        if (!manifest) return std::unexpected(std::move(manifest.error()));
        // The platform entry must exist even when the version is not newer.
        auto installer = choose_installer(*manifest, checker.config.target);
        if (!installer) return std::unexpected(std::move(installer.error()));
        // An equal or older version is no offer, so a feed can't bring about a downgrade through
        // this path.
        if (!(manifest->version > checker.current)) return std::optional<Offer>{};
        // The version is moved out only after the comparison above has used it. The offer carries
        // the configuration along, since `download` takes its limits and connection settings from
        // there.
        return std::optional<Offer>{Offer{std::move(manifest->version), checker.current.text(),
                                          std::move(manifest->notes), manifest->pub_date, std::move(*installer),
                                          checker.config}};
    }
    // `build_checker` requires at least one endpoint, so for a checker it built, reaching this
    // line means each fetch failed and the last one left its message.
    return std::unexpected(std::move(last_error));
}

// Collects the installer in memory and reports to the listener as it goes. The listener is called
// on the thread that runs the transfer, so a slow one holds up the download.
Result<std::vector<std::uint8_t>> download(const Offer& offer, const DownloadListener& on_event) {
    const TransferLimits& limits = offer.config.limits;
    std::optional<std::string> failure;
    std::optional<std::uint64_t> content_length;
    bool started = false;
    std::vector<std::uint8_t> bytes;
    const ResponseHook on_response = [&](const Response& r) {
        if (!is_success(r.status)) {
            failure = "`Download request failed with status: " + status_text(r.status) + "`";
            return false;
        }
        // An announced length over the limit is refused before any of the body is kept.
        if (r.content_length && *r.content_length > limits.max_installer_bytes) {
            failure = too_large("the installer", limits.max_installer_bytes);
            return false;
        }
        content_length = r.content_length;
        return true;
    };
    const BodyHook on_body = [&](std::string_view piece) {
        // Checked again per piece, as the length may be missing or may not match what is sent.
        if (bytes.size() + piece.size() > limits.max_installer_bytes) {
            failure = too_large("the installer", limits.max_installer_bytes);
            return false;
        }
        // Sent from here rather than from the response hook, so a refused response produces no
        // start event. The total is empty if the server gave no usable length.
        if (!started) {
            started = true;
            on_event(DownloadStarted{content_length});
        }
        // Carries the size of this piece, not a running total; the listener has to add them up.
        on_event(DownloadProgress{piece.size()});
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
    };
    // No total timeout, only the stall check, and plain http is allowed as well.
    Request request{offer.installer.url, "application/octet-stream", INSTALLER_PROTOCOLS, std::nullopt,
                    limits.stall_time};
    if (auto done = perform(offer.config, request, on_response, on_body); !done) {
        return std::unexpected(std::move(done.error()));
    }
    if (failure) return std::unexpected(std::move(*failure));
    // Reached only after a complete transfer, so a listener that sees no finish event must rely on
    // the returned error.
    on_event(DownloadFinished{});
    return bytes;
}

}  // namespace webshell::updater
