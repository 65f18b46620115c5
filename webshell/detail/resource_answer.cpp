/*
 * Builds the answers to a page's requests, for pages of the application and for local files. An
 * asset request passes through opening within the scope, the size limit, the range and the read,
 * and each stage can end it with an error or a status of its own. Failures travel as values in
 * ResourceAnswer, and prepared turns exceptions into the same form.
 */
#include "webshell/detail/resource_answer.hpp"

#include <exception>

#include "webshell/serving.hpp"

namespace webshell::detail {
namespace {

// Files served through the local-file protocol are read whole; pet images are far smaller.
constexpr std::uintmax_t ASSET_FILE_LIMIT = 256ull * 1024 * 1024;
constexpr std::string_view UNREADABLE = "asset cannot be read";
// How open_asset_file begins the refusal of a file it could not open (missing, above all).
constexpr std::string_view NOT_OPENED = "asset cannot be opened";

}  // namespace

ResourceAnswer prepared(const std::function<ResourceAnswer()>& prepare) {
    // Nothing thrown while preparing gets past here, so the caller has an answer to send in each
    // case, even for a thrown object that is no std::exception.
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

FileScope asset_scope(const AppContext& context, const std::filesystem::path& data_dir) {
    FileScope scope{data_dir, {}};
    // An unset callback leaves the followed folders empty.
    if (context.asset_followed_folders) scope.followed_folders = context.asset_followed_folders(data_dir);
    return scope;
}

ResourceAnswer asset_answer(const FileScope& scope, std::string_view encoded_path, std::string_view range,
                            std::string_view page_origin) {
    auto file = open_asset_file(scope, encoded_path);
    if (!file) {
        // "Not found" only for a path below the data folder, so the answer says nothing of
        // the files outside it.
        const auto decoded = percent_decode(encoded_path);
        // Compares path texts without touching the disk. With the base /data, /data/pets/a.png
        // becomes pets/a.png and may be answered 404, while /etc/x becomes ../etc/x and gets 403.
        const bool below_base =
            decoded && !std::filesystem::path(*decoded).lexically_relative(scope.base).string().starts_with("..");
        const int status = file.error().starts_with(NOT_OPENED) && below_base ? 404 : 403;
        return ResourceAnswer{.error = std::move(file.error()), .status = status};
    }
    const std::uint64_t size = file->size();
    // Checked before the range is looked at, so even a small part of a larger file is refused.
    if (size > ASSET_FILE_LIMIT) return ResourceAnswer{.error = std::string(UNREADABLE)};

    ResourceAnswer a{.content_type = content_type_for(file->resolved_path().string()),
                     .headers = asset_answer_headers()};
    a.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
    a.headers.emplace_back("Accept-Ranges", "bytes");
    const RangeRequest r = parse_range(range, size);
    if (r.kind == RangeRequest::Kind::Unsatisfiable) {
        a.status = 416;
        // A range that cannot be met is answered without a body but with the file's size, from
        // which the page can choose another.
        a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return a;
    }
    const bool partial = r.kind == RangeRequest::Kind::Partial;
    const std::uint64_t start = partial ? r.range.start : 0;
    const std::uint64_t length = partial ? r.range.length : size;
    auto body = file->read(start, length);
    if (!body) return ResourceAnswer{.error = std::string(UNREADABLE)};
    a.body = std::move(*body);
    if (partial) {
        a.status = 206;
        // The last position is inclusive, hence the - 1: 50 bytes from 100 of a file of 1000 are
        // written as bytes 100-149/1000.
        a.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                    std::to_string(start + length - 1) + "/" + std::to_string(size));
    }
    return a;
}

}  // namespace webshell::detail
