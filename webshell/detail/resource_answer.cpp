#include "webshell/detail/resource_answer.hpp"

#include <exception>
#include <fstream>

#include "webshell/serving.hpp"

namespace webshell::detail {
namespace {

// Files served through the local-file protocol are read whole; pet images are far smaller.
constexpr std::uintmax_t ASSET_FILE_LIMIT = 256ull * 1024 * 1024;
constexpr std::string_view UNREADABLE = "asset cannot be read";
constexpr std::string_view INERT_POLICY = "default-src 'none'; sandbox";
// How resolve_asset_path begins the refusal of a path inside the scope that names no file.
constexpr std::string_view NOT_FOUND = "asset not found";

}  // namespace

ResourceAnswer prepared(const std::function<ResourceAnswer()>& prepare) {
    try {
        return prepare();
    } catch (const std::exception& e) {
        return ResourceAnswer{.error = e.what()};
    } catch (...) {
        return ResourceAnswer{.error = "the answer could not be prepared"};
    }
}

ResourceAnswer page_answer(const AppContext& context, std::string_view request_path) {
    auto page = serve_page(context, request_path);
    if (!page) return ResourceAnswer{.error = std::move(page.error())};
    ResourceAnswer answer{.content_type = std::move(page->content_type), .body = std::move(page->body)};
    if (!page->content_security_policy.empty()) {
        answer.headers.emplace_back("Content-Security-Policy", std::move(page->content_security_policy));
    }
    return answer;
}

ResourceAnswer asset_answer(const std::filesystem::path& scope_root, std::string_view encoded_path,
                            std::string_view range, std::string_view page_origin) {
    auto file = resolve_asset_path(scope_root, encoded_path);
    if (!file) {
        // Only a path inside the scope is looked for, so "not found" says nothing of the
        // files outside it.
        const int status = file.error().starts_with(NOT_FOUND) ? 404 : 403;
        return ResourceAnswer{.error = std::move(file.error()), .status = status};
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(*file, ec);
    if (ec || size > ASSET_FILE_LIMIT) return ResourceAnswer{.error = std::string(UNREADABLE)};

    ResourceAnswer a{.content_type = content_type_for(file->string())};
    a.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
    a.headers.emplace_back("Accept-Ranges", "bytes");
    a.headers.emplace_back("Content-Security-Policy", std::string(INERT_POLICY));
    a.headers.emplace_back("X-Content-Type-Options", "nosniff");
    const RangeRequest r = parse_range(range, size);
    if (r.kind == RangeRequest::Kind::Unsatisfiable) {
        a.status = 416;
        a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return a;
    }
    const bool partial = r.kind == RangeRequest::Kind::Partial;
    const std::uint64_t start = partial ? r.range.start : 0;
    const std::uint64_t length = partial ? r.range.length : size;
    std::ifstream in(*file, std::ios::binary);
    a.body.resize(length);
    in.seekg(static_cast<std::streamoff>(start));
    in.read(a.body.data(), static_cast<std::streamsize>(length));
    if (!in) return ResourceAnswer{.error = std::string(UNREADABLE)};
    if (partial) {
        a.status = 206;
        a.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                    std::to_string(start + length - 1) + "/" + std::to_string(size));
    }
    return a;
}

}  // namespace webshell::detail
