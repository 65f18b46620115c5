// The one way fallible code in this program reports failure: a value or the
// error text the page will show. Any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace records {

template <class T>
using Result = std::expected<T, std::string>;

// Joins a fixed prefix and the underlying error's text with the full-width colon,
// e.g. with_cause("无法读取本地待办", "Permission denied") -> "无法读取本地待办：Permission denied".
[[nodiscard]] inline std::string with_cause(std::string_view prefix, std::string_view cause) {
    std::string text;
    text.reserve(prefix.size() + 3 + cause.size());
    text.append(prefix);
    text.append("\xEF\xBC\x9A");  // U+FF1A FULLWIDTH COLON
    text.append(cause);
    return text;
}

}  // namespace records
