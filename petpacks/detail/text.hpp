// Text helpers of the pack rules and their messages: ASCII case folding for file
// extensions and device names, and filling the "{}" marks of fixed texts. The UTF-8
// and white-space rules are the shared ones of records/text.hpp.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace petpacks::detail {

// ASCII letters compared without regard to case, every other byte as it is.
[[nodiscard]] bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// Puts the values, in order, in place of the "{}" marks of a fixed text.
[[nodiscard]] std::string fill(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace petpacks::detail
