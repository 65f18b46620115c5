// "Is this our page": whether an address lies on one of our origins, judged the same way
// by every backend on the address's parts by the generic syntax of URIs. Any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "records/text.hpp"

namespace webshell::detail {

// An origin of ours: a scheme and a host in lower case, on the scheme's own port.
struct Origin {
    std::string_view scheme;
    std::string_view host;
};

namespace address {

// The parts of an absolute address with an authority: scheme ":" "//" authority, then the
// rest (path, query and fragment) from the first '/', '?' or '#' on.
struct Parts {
    std::string_view scheme;
    std::string_view authority;
    std::string_view rest;
};

constexpr bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr bool is_scheme_char(char c) {
    return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

constexpr std::optional<Parts> split(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_letter(text[0])) return std::nullopt;
    for (const char c : text.substr(0, colon)) {
        if (!is_scheme_char(c)) return std::nullopt;
    }
    std::string_view after = text.substr(colon + 1);
    if (!after.starts_with("//")) return std::nullopt;
    after.remove_prefix(2);
    const std::size_t end = std::min(after.find_first_of("/?#"), after.size());
    return Parts{text.substr(0, colon), after.substr(0, end), after.substr(end)};
}

}  // namespace address

// The path, query and fragment of an address on the origin; nothing for any other address
// or a text that is no absolute address. The scheme is read in any case, as URIs define it;
// the authority must be the host alone, as written, so an address with user info ('@')
// or a port (':'), even the scheme's own, is not ours. We parse it ourselves because the
// URL parser in the build (curl's) takes "http:/host" as "http://host".
[[nodiscard]] constexpr std::optional<std::string_view> path_on_origin(std::string_view text, Origin origin) {
    const auto parts = address::split(text);
    if (!parts || !records::ascii_equal_ignoring_case(parts->scheme, origin.scheme) ||
        parts->authority != origin.host) {
        return std::nullopt;
    }
    return parts->rest;
}

[[nodiscard]] constexpr bool is_on_origin(std::string_view text, Origin origin) {
    return path_on_origin(text, origin).has_value();
}

}  // namespace webshell::detail
