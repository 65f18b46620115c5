// Reading a worker's output bytes as text. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace capture::detail {

// The bytes as UTF-8, each invalid sequence (its longest valid-looking start, at least
// one byte) replaced by U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// Valid UTF-8 without the Unicode white space at both ends.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace capture::detail
