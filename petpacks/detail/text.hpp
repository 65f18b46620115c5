// Filling the "{}" marks of the pack rules' fixed texts. The UTF-8, white-space and
// ASCII case rules are the shared ones of records/text.hpp.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace petpacks::detail {

// Puts the values, in order, in place of the "{}" marks of a fixed text.
[[nodiscard]] std::string fill(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace petpacks::detail
