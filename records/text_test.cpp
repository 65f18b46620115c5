/*
 * Checks the decoding, trimming and counting functions at the edges of their ranges. Each test
 * walks a table of inputs and expected results, and a trace names the failing row because all rows
 * share the same expectations. The rows share no state, so one can be added or moved alone. The
 * first test fixes the strict decoding rules; the later ones for replacement, trimming and
 * counting rely on the same rules, so a change to those rules can fail several tests at once.
 */
#include "records/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace records {
namespace {

TEST(StrictUtf8, DecodesScalarValuesAndStopsAtTheFirstMalformedByte) {
    struct Row {
        const char* name;
        // A view with a length, built from sv literals, so an embedded NUL stays part of the
        // input: "a\0\x7F" is 3 bytes, where a plain C string would end after 1.
        std::string_view bytes;
        std::u32string decoded;  // the characters before decoding stops
        // An offset in bytes, not a count of characters: the Chinese row decodes 2 characters and
        // stops at 6.
        std::size_t stops_at;    // bytes.size() when the whole text is valid
    };
    using namespace std::string_view_literals;
    const Row rows[] = {
        {"empty", ""sv, U"", 0},
        {"ASCII with NUL and DEL", "a\0\x7F"sv, {U'a', 0, 0x7F}, 3},
        {"smallest two-byte form", "\xC2\x80"sv, U"\u0080", 2},
        {"largest two-byte form", "\xDF\xBF"sv, U"\u07FF", 2},
        {"smallest three-byte form", "\xE0\xA0\x80"sv, U"\u0800", 3},
        {"last before the surrogates", "\xED\x9F\xBF"sv, U"\uD7FF", 3},
        {"first after the surrogates", "\xEE\x80\x80"sv, U"\uE000", 3},
        {"largest three-byte form", "\xEF\xBF\xBF"sv, U"\uFFFF", 3},
        {"smallest four-byte form", "\xF0\x90\x80\x80"sv, U"\U00010000", 4},
        {"largest scalar value", "\xF4\x8F\xBF\xBF"sv, U"\U0010FFFF", 4},
        {"Chinese", "桌宠"sv, U"桌宠", 6},
        {"overlong slash", "a\xC0\xAF"sv, U"a", 1},
        {"overlong NUL", "\xC0\x80"sv, U"", 0},
        {"overlong two-byte lead C1", "\xC1\xBF"sv, U"", 0},
        {"overlong three-byte form", "\xE0\x9F\xBF"sv, U"", 0},
        {"overlong space in three bytes", "\xE0\x80\xA0"sv, U"", 0},
        {"overlong four-byte form", "\xF0\x8F\xBF\xBF"sv, U"", 0},
        {"high surrogate", "x\xED\xA0\x80"sv, U"x", 1},
        {"low surrogate", "\xED\xBF\xBF"sv, U"", 0},
        {"surrogate pair written as two characters", "\xED\xA0\xBD\xED\xB8\x80"sv, U"", 0},
        {"just above U+10FFFF", "\xF4\x90\x80\x80"sv, U"", 0},
        {"lead byte F5", "\xF5\x80\x80\x80"sv, U"", 0},
        {"five-byte form", "\xF8\x88\x80\x80\x80"sv, U"", 0},
        {"FE and FF", "\xFE\xFF"sv, U"", 0},
        {"stray continuation byte", "ok\x80"sv, U"ok", 2},
        {"character cut at the end", "\xE6\xA1"sv, U"", 0},
        {"character cut by ASCII",
         "\xE6\xA1"
         "a"sv,
         U"", 0},
        {"four-byte character cut after three", "\xF0\x9F\x98"sv, U"", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::u32string decoded;
        // The loop ends alike at the end of the text and at a malformed byte, so only the final
        // offset tells them apart. It must start at 0 for every row.
        std::size_t at = 0;
        while (const auto c = next_char(row.bytes, at)) decoded.push_back(*c);
        EXPECT_EQ(decoded, row.decoded);
        EXPECT_EQ(at, row.stops_at);
        // Ties the two functions together: "a\xC0\xAF" stops at 1 of 3 bytes and must be invalid,
        // while the empty text stops at 0 of 0 and must be valid.
        EXPECT_EQ(is_valid_utf8(row.bytes), row.stops_at == row.bytes.size());
    }
}

TEST(LossyUtf8, ReplacesEachMalformedPartWithOneReplacementCharacter) {
    const std::string R = "\xEF\xBF\xBD";
    // Plain literals end at their first NUL, so a row with one would need an sv literal. Some
    // literals are split because a hex escape takes every hex digit after it: "\xC2" directly
    // followed by b would be one escape. In the long row F1 80 80, E1 80 and C2 are three parts,
    // hence three replacements between a and b.
    const std::pair<std::string_view, std::string> rows[] = {
        {"", ""},
        {"桌宠 ok \xF4\x8F\xBF\xBF", "桌宠 ok \xF4\x8F\xBF\xBF"},
        {"\xFF", R},
        // A cut-off start of a character is one part; the byte that broke it is read anew.
        {"a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        {"\xFF"
         "bad \xE2\x82 end",
         R + "bad " + R + " end"},
        {"ok\xE6\xA1", "ok" + R},
        // A byte that no character may hold second ends the part at the lead byte.
        {"\xC0\xAF", R + R},
        {"\xE0\x80\xAF", R + R + R},
        {"\xED\xA0\x80", R + R + R},
        {"\xF4\x90\x80\x80", R + R + R + R},
    };
    for (const auto& [bytes, expected] : rows) {
        SCOPED_TRACE(std::string(bytes));
        EXPECT_EQ(decode_utf8_lossy(bytes), expected);
    }
}

TEST(WhiteSpace, IsTheUnicodeWhiteSpacePropertyExactly) {
    // Pairs the edges of the ranges with their neighbours outside. The last value, 0x110020, would
    // look like a space if only its low 16 bits were compared.
    const std::pair<char32_t, bool> rows[] = {
        {0x08, false},   {0x09, true},    {0x0D, true},    {0x0E, false},
        {0x1C, false},   {0x1F, false},   {0x20, true},    {0x21, false},
        {0x84, false},   {0x85, true},    {0x86, false},   {0xA0, true},
        {0x167F, false}, {0x1680, true},  {0x180E, false}, {0x1FFF, false},
        {0x2000, true},  {0x2005, true},  {0x200A, true},  {0x200B, false},
        {0x2027, false}, {0x2028, true},  {0x2029, true},  {0x202A, false},
        {0x202F, true},  {0x205F, true},  {0x2060, false}, {0x2FFF, false},
        {0x3000, true},  {0x3001, false}, {0xFEFF, false}, {0x110000 + 0x20, false},
    };
    for (const auto& [c, expected] : rows) {
        // Since C++20 a char32_t cannot be written to a narrow stream, so the trace shows the
        // number in decimal, 12288 for 0x3000.
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_EQ(is_white_space(c), expected);
    }
}

TEST(WhiteSpace, TrimsWhiteSpaceCharactersAtBothEndsOnly) {
    // Trimming from the end steps back over at most three continuation bytes and must then decode
    // a character ending exactly at the end. In "x\x80" it reaches x, which ends one byte early,
    // so nothing is removed.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {" a  b ", "a  b"},
        // Ideographic space, no-break space, next line, ogham mark, em space, line separator.
        {"\xE3\x80\x80\xC2\xA0\xC2\x85\xE1\x9A\x80桌宠\xE2\x80\x83\xE2\x80\xA8", "桌宠"},
        {"\xE2\x80\xAF\xE2\x81\x9Fx\xE2\x80\xA9", "x"},
        // Zero-width space and the byte-order mark are not white space.
        {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
        // An overlong form of a space is no character at all.
        {"\xC0\xA0x\xE0\x80\xA0", "\xC0\xA0x\xE0\x80\xA0"},
        {" \xFF x \xFF ", "\xFF x \xFF"},
        {" x\x80 ", "x\x80"},
        {"x\x80\x80\x80\x80 ", "x\x80\x80\x80\x80"},
        // An ideographic space cut short stays, and so does the space before it.
        {"x \xE3\x80", "x \xE3\x80"},
    };
    for (const auto& [text, expected] : rows) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(trim_white_space(text), expected);
    }
}

TEST(ControlCharacters, AreC0DelAndC1AndAreCountedAsCharacters) {
    struct Row {
        std::string_view text;
        std::size_t chars;
        bool has_control;
    };
    using namespace std::string_view_literals;
    // The C1 range is tested at both ends, C2 80 and C2 9F, with C2 A0 just past it. The first
    // Chinese row has 10 bytes but 3 characters.
    const Row rows[] = {
        {""sv, 0, false},
        {"桌宠\xF0\x9F\x90\xB1"sv, 3, false},
        {"a\0b"sv, 3, true},
        {"a\x1F"sv, 2, true},
        {" ~"sv, 2, false},
        {"\x7F"sv, 1, true},
        {"\xC2\x80"sv, 1, true},
        {"\xC2\x9F"sv, 1, true},
        {"\xC2\xA0"sv, 1, false},
        // Counting ends at the first malformed byte.
        {"ab\xFF\x01"sv, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text));
        EXPECT_EQ(char_count(row.text), row.chars);
        // In the last row 0x01 follows the malformed FF and is never reached, so the answer is
        // false.
        EXPECT_EQ(has_control_char(row.text), row.has_control);
    }
}

}  // namespace
}  // namespace records
