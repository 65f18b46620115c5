// Bytes in the control channel's JSON lines: base64, on both ends of the channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace standin {

// A digit's place in this string is its six-bit value, so both functions share one table. The
// padding sign is not in it.
inline constexpr std::string_view BASE64_DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes fill 24 bits and give four digits; a short last group is padded. "Ma" becomes
// "TWE=": 77 and 97 split into 19, 22 and 4, and "=" stands for the absent third byte.
inline std::string to_base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += BASE64_DIGITS[(group >> 18) & 63];
        out += BASE64_DIGITS[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? BASE64_DIGITS[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? BASE64_DIGITS[group & 63] : '=';
    }
    return out;
}

// Characters outside the table, padding included, are skipped. "TWE=" gives "M" after two digits
// and "a" after the third; the two bits left over are dropped.
inline std::string from_base64(std::string_view text) {
    std::string out;
    std::uint32_t group = 0;
    int bits = 0;
    for (const char c : text) {
        const auto at = BASE64_DIGITS.find(c);
        if (at == std::string_view::npos) continue;
        group = (group << 6) | static_cast<std::uint32_t>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((group >> bits) & 0xff);
        }
    }
    return out;
}

}  // namespace standin
