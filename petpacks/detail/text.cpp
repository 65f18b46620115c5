/*
 * Copies the template in one pass from left to right, so a "{}" inside an inserted value stays as
 * it is.
 */
#include "petpacks/detail/text.hpp"

namespace petpacks::detail {

std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(text.size() + 32);
    auto value = values.begin();
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t mark = text.find("{}", at);
        // Marks left without a value stay in the text; surplus values are ignored.
        if (mark == std::string_view::npos || value == values.end()) break;
        out.append(text.substr(at, mark - at));
        out.append(*value++);
        at = mark + 2;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace petpacks::detail
