// The text rules every module shares: strict UTF-8 decoding (and its lossy form for
// bytes that must be shown anyway), the Unicode White_Space property, control
// characters and ASCII case folding. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace records {

// Decodes the character at `at` and moves `at` past it. None at the end and on bytes
// that are not strict UTF-8 (an overlong form, a surrogate, a value above U+10FFFF, a
// stray or missing continuation byte); `at` then stays where it was.
[[nodiscard]] std::optional<char32_t> next_char(std::string_view text, std::size_t& at);

// True when the bytes are strict UTF-8 throughout.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each malformed part (the longest start of a character that
// cannot be completed, or a single byte) replaced by one U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// Code points below U+0020 and from U+007F to U+009F.
[[nodiscard]] bool is_control(char32_t c);

// The text without White_Space characters at either end. Bytes that are not strict
// UTF-8 are no white space: trimming stops at them.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// Number of characters of the text, counted up to its first malformed byte.
[[nodiscard]] std::size_t char_count(std::string_view text);

// True when a character before the first malformed byte is a control character.
[[nodiscard]] bool has_control_char(std::string_view text);

// ASCII letters compared without regard to case, every other byte as it is. Inline, so
// that the web process's extension, which links none of our libraries, can use it too.
[[nodiscard]] constexpr bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace records
