/*
 * Reduces a typed code to twelve ASCII letters and digits, or refuses it with one message. Each
 * character is decoded and passed through a filter that drops, folds or keeps it. The result is
 * judged as a whole at the end, so "abcd-efgh-jkmn" becomes "ABCDEFGHJKMN".
 */
#include <algorithm>

#include "petpacks/petpacks.hpp"
#include "records/text.hpp"

// The typed claim code's normalisation. Pure; kept apart from the claim so that it
// builds without the HTTP client.
namespace petpacks {
namespace {

constexpr std::size_t CLAIM_CODE_LENGTH = 12;
constexpr std::string_view CLAIM_CODE_INCOMPLETE = "请输入完整的 12 位领取码";

bool is_ascii_alphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Kept characters outside ASCII need their full encoding: cut to one byte, U+0141 would become
// 0x41, an "A", and pass the final check.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::optional<char32_t> claim_code_char_filter(char32_t c) {
    if (records::is_white_space(c) || c == U'-') return std::nullopt;
    // Upper case comes first, so that "i", "l" and "o" reach the look-alike rules below as well.
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (c == U'I' || c == U'L') return U'1';
    if (c == U'O') return U'0';
    return c;
}

records::Result<std::string> normalize_claim_code(std::string_view claim_code) {
    std::string code;
    std::size_t at = 0;
    while (at < claim_code.size()) {
        const auto c = records::next_char(claim_code, at);
        if (!c) return std::unexpected(std::string(CLAIM_CODE_INCOMPLETE));
        if (const auto kept = claim_code_char_filter(*c)) append_utf8(code, *kept);
    }
    // The size is in bytes, which equals characters only when all are ASCII; four three-byte
    // characters also make twelve but fail the second test.
    if (code.size() != CLAIM_CODE_LENGTH || !std::all_of(code.begin(), code.end(), is_ascii_alphanumeric)) {
        return std::unexpected(std::string(CLAIM_CODE_INCOMPLETE));
    }
    return code;
}

}  // namespace petpacks
