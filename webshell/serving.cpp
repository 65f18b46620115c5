/*
 * Answers page requests from the embedded file table and opens local files for the asset route.
 * serve_page cleans a request path, finds its table entry, decompresses it and picks a content
 * type, adding a policy to HTML. open_asset_file decodes a path, turns down unwanted forms and
 * leaves the scope decision to open_in_scope. Both routes use percent_decode, but a failed
 * decoding ends only the asset route; the page route goes on with the raw text. parse_range works
 * out the bytes to send from a header and a size alone. The functions keep no state between calls.
 */
#include "webshell/serving.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <charconv>

namespace webshell {
namespace {

constexpr std::string_view INDEX = "index.html";

// Binary search, so assets.files must be sorted by path. Table paths start with "/" and keys do
// not, hence the substr(1), which needs a path that is not empty.
const EmbeddedFile* find_file(const EmbeddedAssets& assets, std::string_view key) {
    auto it = std::lower_bound(assets.files.begin(), assets.files.end(), key,
                               [](const EmbeddedFile& f, std::string_view k) { return f.path.substr(1) < k; });
    // lower_bound gives the first entry not less than the key, which may be a different file, so
    // equality is checked too.
    if (it != assets.files.end() && it->path.substr(1) == key) return &*it;
    return nullptr;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The whole text must be digits: from_chars takes no sign or space for an unsigned type, and "12a"
// fails because parsing stops before the end. A number too large for 64 bits fails as well. On
// failure out may already have been written.
bool parse_u64(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: "%41" has size 3, so at i = 0 the test is 2 >= 3
        // and it passes, while "%4" is refused.
        if (i + 2 >= text.size()) return std::unexpected("malformed percent escape");
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::unexpected("malformed percent escape");
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked on the decoded text, so "%00" is caught. A NUL would cut the name short once it is
    // passed on as a C string.
    if (out.find('\0') != std::string::npos) return std::unexpected("NUL in path");
    return out;
}

Result<std::string> brotli_decode(const EmbeddedFile& file) {
    std::string out(file.decoded_size, '\0');
    // Goes in as the room in out and comes back as the number of bytes written. A stream that is
    // damaged, or whose length differs from decoded_size, is an error.
    std::size_t decoded = out.size();
    const BrotliDecoderResult r = BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &decoded,
                                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.decoded_size) {
        return std::unexpected("embedded file " + std::string(file.path) + " does not decode");
    }
    return out;
}

std::string content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        {".html", "text/html"},        {".js", "text/javascript"},      {".css", "text/css"},
        {".png", "image/png"},         {".jpg", "image/jpeg"},          {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},         {".webp", "image/webp"},         {".svg", "image/svg+xml"},
        {".json", "application/json"}, {".jsonl", "application/jsonl"}, {".txt", "text/plain"},
        {".woff2", "font/woff2"},
    };
    const auto dot = path.rfind('.');
    // A "/" after the last dot means the dot belongs to a folder, as in "a.b/c", and the file has
    // no extension.
    if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
        std::string ext(path.substr(dot));
        // Lowercased so that "A.PNG" matches ".png"; the unsigned char parameter keeps bytes above
        // 127 valid for tolower.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const auto& [e, type] : TYPES) {
            if (e == ext) return std::string(type);
        }
    }
    return "application/octet-stream";
}

std::string content_security_policy(const AppContext& context) {
    std::string policy;
    for (const auto& [directive, sources] : context.csp) {
        if (!policy.empty()) policy += "; ";
        policy += directive;
        for (const auto& s : sources) policy += " " + s;
    }
    if (!policy.empty()) policy += "; ";
    policy += "script-src 'self' ";
    // Appended as it stands, so script_hash must bring its own single quotes.
    policy += context.assets.script_hash;
    return policy;
}

Result<PageAnswer> serve_page(const AppContext& context, std::string_view request_path) {
    std::string_view path = request_path;
    // The query and fragment are cut before decoding, so an escaped "%3F" stays part of the file
    // name.
    if (const auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string key(path);
    // A path that does not decode is looked up as written, which normally ends at the index page
    // rather than in an error.
    if (auto decoded = percent_decode(path)) key.assign(*decoded);
    if (key.starts_with('/')) key.erase(0, 1);
    if (key.empty()) key = INDEX;

    const EmbeddedFile* file = find_file(context.assets, key);
    // "/notes" finds "notes.html" here, and "/docs" finds "docs/index.html" on the next try. An
    // unknown path gets the index page, so a missing script is answered with HTML, not an error.
    if (!file) file = find_file(context.assets, key + ".html");
    if (!file) file = find_file(context.assets, key + "/index.html");
    if (!file) file = find_file(context.assets, INDEX);
    if (!file) return std::unexpected("the page has no index.html");

    auto body = brotli_decode(*file);
    if (!body) return std::unexpected(std::move(body.error()));
    // The type comes from the file found, not from the path asked for, so a fallback to the index
    // page is text/html and gets the policy.
    PageAnswer answer{std::move(*body), content_type_for(file->path), {}};
    if (answer.content_type == "text/html") answer.content_security_policy = content_security_policy(context);
    return answer;
}

Result<ScopedFile> open_asset_file(const FileScope& scope, std::string_view encoded_path) {
    auto decoded = percent_decode(encoded_path);
    if (!decoded) return std::unexpected("asset path refused: " + decoded.error());
    const std::filesystem::path requested(*decoded);
    if (!requested.is_absolute()) return std::unexpected("asset path refused: not absolute");
    // Runs on the decoded path, so "%2F..%2F" is caught too. A ".." is refused even where it would
    // lead back to a permitted file.
    for (const auto& part : requested) {
        if (part == "..") return std::unexpected("asset path refused: outside the scope");
    }
    auto file = open_in_scope(requested, scope, FinalLink::Refused);
    if (!file) {
        // Links and files outside the scope get fixed wording; the other two refusals pass on the
        // text of the error.
        switch (file.error().refusal) {
            case FileRefusal::Link: return std::unexpected("asset path refused: a link");
            case FileRefusal::Outside: return std::unexpected("asset path refused: outside the scope");
            case FileRefusal::Unresolved:
            case FileRefusal::Unreadable: break;
        }
        return std::unexpected("asset cannot be opened: " + file.error().text);
    }
    return std::move(*file);
}

std::vector<std::pair<std::string, std::string>> asset_answer_headers() {
    return {{"Content-Security-Policy", "default-src 'none'; sandbox"}, {"X-Content-Type-Options", "nosniff"}};
}

RangeRequest parse_range(std::string_view header, std::uint64_t size) {
    constexpr std::string_view UNIT = "bytes=";
    // An empty result means Kind::Whole: a header in another unit or without a dash is ignored and
    // the file is sent in full.
    if (!header.starts_with(UNIT)) return {};
    std::string_view spec = header.substr(UNIT.size());
    // Several ranges would need a multipart answer; the whole file serves them too.
    if (spec.find(',') != std::string_view::npos) return {};
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view first = spec.substr(0, dash);
    const std::string_view last = spec.substr(dash + 1);
    std::uint64_t a = 0, b = 0;
    // The suffix form asks for the last b bytes. With size 100, "bytes=-10" gives start 90 and
    // length 10, and "bytes=-500" is cut to the whole 100 bytes, still as a partial answer.
    if (first.empty()) {
        if (!parse_u64(last, b) || b == 0) return {RangeRequest::Kind::Unsatisfiable, {}};
        if (size == 0) return {RangeRequest::Kind::Unsatisfiable, {}};
        const std::uint64_t len = std::min(b, size);
        return {RangeRequest::Kind::Partial, {size - len, len}};
    }
    if (!parse_u64(first, a)) return {};
    // Also catches an empty file, so size - 1 below cannot wrap around.
    if (a >= size) return {RangeRequest::Kind::Unsatisfiable, {}};
    if (last.empty()) return {RangeRequest::Kind::Partial, {a, size - a}};
    if (!parse_u64(last, b) || b < a) return {};
    // The last position is inclusive and is cut to the end of the file: "bytes=50-500" of 100
    // bytes gives min(500, 99) - 50 + 1 = 50.
    return {RangeRequest::Kind::Partial, {a, std::min(b, size - 1) - a + 1}};
}

}  // namespace webshell
