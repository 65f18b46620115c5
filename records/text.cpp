#include "records/text.hpp"

namespace records {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// One step of decoding: the length of a character, or of the malformed part to skip.
struct Step {
    bool valid = false;
    std::size_t length = 1;
};

// The lead byte says how long the sequence is; the range allowed for the byte after it
// is what keeps out overlong forms (after E0 and F0), surrogates (after ED) and values
// above U+10FFFF (after F4). C0, C1 and F5 to FF never start a character. A sequence
// that breaks off is malformed over the bytes that were still a possible start, so
// the byte that broke it is read again on its own.
Step step_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {true, 1};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {false, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) return {false, i};
        const unsigned char next = byte(at + i);
        if (next < low || next > high) return {false, i};
        low = 0x80;
        high = 0xBF;
    }
    return {true, length};
}

// The scalar value of one valid sequence.
char32_t value_of(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
    if (sequence.size() == 1) return byte(0);
    char32_t value = byte(0) & (0x7F >> sequence.size());
    for (std::size_t i = 1; i < sequence.size(); ++i) value = (value << 6) | (byte(i) & 0x3F);
    return value;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::optional<char32_t> next_char(std::string_view text, std::size_t& at) {
    if (at >= text.size()) return std::nullopt;
    const Step step = step_at(text, at);
    if (!step.valid) return std::nullopt;
    const char32_t value = value_of(text.substr(at, step.length));
    at += step.length;
    return value;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Step step = step_at(bytes, at);
        if (!step.valid) return false;
        at += step.length;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t run = 0;  // start of the valid bytes not yet copied
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Step step = step_at(bytes, at);
        if (!step.valid) {
            text.append(bytes.substr(run, at - run));
            text.append(REPLACEMENT_CHARACTER);
            run = at + step.length;
        }
        at += step.length;
    }
    text.append(bytes.substr(run));
    return text;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string_view trim_white_space(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t after = at;
        const auto c = next_char(text, after);
        if (!c || !is_white_space(*c)) break;
        at = after;
    }
    text.remove_prefix(at);
    while (!text.empty()) {
        // The last character starts at the last byte that is no continuation byte.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        std::size_t end = start;
        const auto c = next_char(text, end);
        if (!c || end != text.size() || !is_white_space(*c)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (next_char(text, at)) ++count;
    return count;
}

bool has_control_char(std::string_view text) {
    std::size_t at = 0;
    while (const auto c = next_char(text, at)) {
        if (is_control(*c)) return true;
    }
    return false;
}

}  // namespace records
