// The local-file protocol: files inside the application-data directory, with ranges.
#include <filesystem>

#include "webshell/detail/backend.hpp"
#include "webshell/gtk/schemes.hpp"
#include "webshell/serving.hpp"

namespace webshell::detail {
namespace {

// Files served through the local-file protocol are read whole; pet images are far smaller.
constexpr std::uintmax_t ASSET_FILE_LIMIT = 256ull * 1024 * 1024;
constexpr std::string_view UNREADABLE = "asset cannot be read";

struct AssetScheme {
    std::string identifier;
    std::vector<std::string> followed_folders;
    Runtime* runtime;
};

// Any thread: the answer for an encoded path and the request's Range header.
SchemeAnswer answer_asset(const AssetScheme& scheme, const std::string& wanted, const std::string& range) {
    auto root = app_data_dir_for(scheme.identifier);
    if (!root) return SchemeAnswer{.error = std::move(root.error())};
    auto file = open_asset_file(FileScope{*root, true, scheme.followed_folders}, wanted);
    if (!file) return SchemeAnswer{.error = std::move(file.error())};
    const std::uint64_t size = file->size();
    if (size > ASSET_FILE_LIMIT) return SchemeAnswer{.error = std::string(UNREADABLE)};

    SchemeAnswer a{.content_type = content_type_for(file->resolved_path().string()), .headers = asset_answer_headers()};
    a.headers.emplace_back("Access-Control-Allow-Origin", std::string(PAGE_ORIGIN));
    a.headers.emplace_back("Accept-Ranges", "bytes");
    const RangeRequest r = parse_range(range, size);
    if (r.kind == RangeRequest::Kind::Unsatisfiable) {
        a.status = 416;
        a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return a;
    }
    const bool partial = r.kind == RangeRequest::Kind::Partial;
    const std::uint64_t start = partial ? r.range.start : 0;
    const std::uint64_t length = partial ? r.range.length : size;
    auto body = file->read(start, length);
    if (!body) return SchemeAnswer{.error = std::string(UNREADABLE)};
    a.body = std::move(*body);
    if (partial) {
        a.status = 206;
        a.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                    std::to_string(start + length - 1) + "/" + std::to_string(size));
    }
    return a;
}

// Main thread only.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* scheme = static_cast<const AssetScheme*>(data);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    std::string wanted = path ? path : "";
    if (wanted.starts_with('/')) wanted.erase(0, 1);
    std::string range;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
    }
    answer_from_pool(*scheme->runtime, request,
                     [scheme = *scheme, wanted = std::move(wanted), range = std::move(range)] {
                         return answer_asset(scheme, wanted, range);
                     });
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, std::string identifier,
                           std::vector<std::string> followed_folders, Runtime& runtime) {
    auto* scheme = new AssetScheme{std::move(identifier), std::move(followed_folders), &runtime};
    webkit_web_context_register_uri_scheme(web_context, ASSET_SCHEME.data(), on_asset_request, scheme,
                                           [](gpointer data) { delete static_cast<AssetScheme*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, ASSET_SCHEME.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ASSET_SCHEME.data());
}

}  // namespace webshell::detail
