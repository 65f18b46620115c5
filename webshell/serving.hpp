// How the shell answers the page origin (embedded files) and the local-file protocol
// (files inside the application-data directory). Pure rules; the backend moves bytes.
// Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/result.hpp"
#include "webshell/config.hpp"
#include "webshell/scoped_file.hpp"

namespace webshell {

using records::Result;

struct PageAnswer {
    std::string body;
    std::string content_type;
    // The policy header of an HTML answer; empty for other files.
    std::string content_security_policy;
};

// The embedded file for a request path: one trailing "/" dropped, percent-decoded,
// leading "/" dropped, "" is "index.html"; then path, path + ".html",
// path + "/index.html", and finally "index.html" itself.
[[nodiscard]] Result<PageAnswer> serve_page(const AppContext& context, std::string_view request_path);

// The configured directives plus script-src with 'self' and the script's hash.
[[nodiscard]] std::string content_security_policy(const AppContext& context);

[[nodiscard]] Result<std::string> brotli_decode(const EmbeddedFile& file);

[[nodiscard]] std::string content_type_for(std::string_view path);

// Percent-decoding; fails on a malformed escape or a decoded NUL.
[[nodiscard]] Result<std::string> percent_decode(std::string_view text);

// The file a local-file request names (an absolute, percent-encoded path without ".."),
// judged by the scope's rule and then opened (scoped_file.hpp); a link as the file
// itself is refused.
[[nodiscard]] Result<ScopedFile> open_asset_file(const FileScope& scope, std::string_view encoded_path);

// The headers of every local-file answer beside its type: what the data folder holds is
// shown as data, never run as a document (an HTML file a pack or anyone put there) and
// never sniffed into another type.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> asset_answer_headers();

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};
// What a Range header asks of a file of the given size: none (answer it whole),
// a range (206), or unsatisfiable (416).
struct RangeRequest {
    enum class Kind { Whole, Partial, Unsatisfiable } kind = Kind::Whole;
    ByteRange range;
};
[[nodiscard]] RangeRequest parse_range(std::string_view header, std::uint64_t size);

}  // namespace webshell
