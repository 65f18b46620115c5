#include "petpacks/detail/text.hpp"

#include <algorithm>
#include <array>

namespace petpacks::detail {

std::optional<char32_t> next_char(std::string_view text, std::size_t& at) {
    if (at >= text.size()) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(at + i);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    at += length;
    return value;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (!next_char(bytes, at)) return false;
    }
    return true;
}

bool is_white_space(char32_t c) {
    static constexpr std::array<char32_t, 25> WHITE_SPACE = {
        0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
        0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
    };
    return std::find(WHITE_SPACE.begin(), WHITE_SPACE.end(), c) != WHITE_SPACE.end();
}

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        const auto c = next_char(text, at);
        if (!c) break;
        if (!is_white_space(*c)) {
            if (!seen) begin = start, seen = true;
            end = at;
        }
    }
    return seen ? text.substr(begin, end - begin) : std::string_view{};
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (next_char(text, at)) ++count;
    return count;
}

bool has_control_char(std::string_view text) {
    std::size_t at = 0;
    while (auto c = next_char(text, at)) {
        if (is_control(*c)) return true;
    }
    return false;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t start = at;
        if (next_char(bytes, at)) {
            out.append(bytes.substr(start, at - start));
        } else {
            out.append("\xEF\xBF\xBD");
            at = start + 1;
        }
    }
    return out;
}

std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(text.size() + 32);
    auto value = values.begin();
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t mark = text.find("{}", at);
        if (mark == std::string_view::npos || value == values.end()) break;
        out.append(text.substr(at, mark - at));
        out.append(*value++);
        at = mark + 2;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace petpacks::detail
