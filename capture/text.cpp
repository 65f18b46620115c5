/*
 * Turns arbitrary bytes into valid UTF-8 and strips Unicode white space from both ends of a text.
 * One function measures the sequence at the front of a view, and both the lossy decoding and the
 * trimming from the front advance by what it returns. Trimming from the back only looks for a lead
 * byte and does not validate, so the text to trim must be valid UTF-8, as the lossy decoding
 * returns it.
 */
#include <array>
#include <cstdint>

#include "capture/detail/text.hpp"

namespace capture::detail {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The length of the valid sequence at the start of bytes, or how many bytes form the
// longest start of one (at least 1) as a negative number.
int sequence_length(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    int length = 0;
    // Bounds for the second byte only. Raising low after E0 and F0 bars overlong forms: E0 80 80
    // yields -1 at the second byte, and each 80 left over then fails as a lead, giving three
    // replacement characters.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        const auto at = static_cast<std::size_t>(i);
        // Input cut short: E2 82 at the end returns -2, so both bytes become a single replacement
        // character.
        if (at >= bytes.size()) return -i;
        const unsigned char c = byte(at);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (c < min || c > max) return -i;
    }
    return length;
}

// The code points with Unicode's White_Space property. The zero-width space U+200B is not among
// them, so trimming leaves it.
constexpr std::array<std::uint32_t, 25> WHITE_SPACE = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool is_white_space(std::uint32_t code_point) {
    for (auto w : WHITE_SPACE) {
        if (w == code_point) return true;
    }
    return false;
}

// Expects exactly one whole, valid sequence. E3 80 80 gives 3 << 12, which is 0x3000.
std::uint32_t decode(std::string_view sequence) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(sequence[i]));
    };
    switch (sequence.size()) {
        case 1: return byte(0);
        case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

}  // namespace

// Each pass removes at least one byte, so the loop ends. The result can outgrow the reserve, since
// one bad byte becomes three.
std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const int length = sequence_length(bytes);
        if (length > 0) {
            text.append(bytes.substr(0, static_cast<std::size_t>(length)));
            bytes.remove_prefix(static_cast<std::size_t>(length));
        } else {
            text.append(REPLACEMENT_CHARACTER);
            bytes.remove_prefix(static_cast<std::size_t>(-length));
        }
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const int length = sequence_length(text);
        if (length <= 0 || !is_white_space(decode(text.substr(0, static_cast<std::size_t>(length))))) break;
        text.remove_prefix(static_cast<std::size_t>(length));
    }
    while (!text.empty()) {
        // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last character.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!is_white_space(decode(text.substr(start)))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace capture::detail
