// UTF-8 and Unicode character rules shared by the pack file formats, the manifest
// checks and the claim code: validity, the White_Space property, control characters.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace petpacks::detail {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Decodes the scalar value at `at` of valid UTF-8 and moves `at` past it; none at the end
// or on a malformed sequence.
[[nodiscard]] std::optional<char32_t> next_char(std::string_view text, std::size_t& at);

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// Code points below 32 and from 127 to 159.
[[nodiscard]] bool is_control(char32_t c);

// White_Space removed at both ends; the text must be valid UTF-8.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// Number of Unicode scalar values of valid UTF-8.
[[nodiscard]] std::size_t char_count(std::string_view text);

// True when some character of valid UTF-8 is a control character.
[[nodiscard]] bool has_control_char(std::string_view text);

// ASCII letters compared without regard to case, every other byte as it is.
[[nodiscard]] bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// The bytes with every malformed UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

// Puts the values, in order, in place of the "{}" marks of a fixed text.
[[nodiscard]] std::string fill(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace petpacks::detail
