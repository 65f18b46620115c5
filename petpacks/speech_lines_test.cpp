/*
 * Exercises the speech-line parser through its public function, with small helpers that build JSON
 * lines and files of a given size. One table covers the rejected inputs and the exact message for
 * each; the other tests cover input that sits right at the limits and mixed line endings. Expected
 * lists are compared whole, so order, trimmed text and weight all count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "petpacks/speech_lines.hpp"

namespace petpacks {
namespace {

// Nothing is escaped here, so callers can place raw bytes or JSON escapes inside the text, and a
// weight such as -0.0 is written exactly as given.
std::string line(std::string_view text, std::string_view weight = "1") {
    return "{\"text\":\"" + std::string(text) + "\",\"weight\":" + std::string(weight) + "}";
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// One good line padded with trailing spaces to exactly `size` bytes.
std::string file_of_size(std::size_t size) {
    std::string content = line("喵") + "\n";
    // The size must be at least the 26 bytes of the good line and its line feed, because the
    // unsigned subtraction would wrap below that.
    content += std::string(size - content.size(), ' ');
    return content;
}

struct FailureCase {
    const char* name;
    std::string content;
    std::string error;
};

TEST(ParseSpeechLines, ReportsTheFirstFailingRule) {
    const FailureCase cases[] = {
        {"empty file", "", "动作话语文件大小无效"},
        {"one byte over the limit", file_of_size(262145), "动作话语文件大小无效"},
        {"bad UTF-8 after good lines", line("a") + "\n" + line("b") + "\n\xC3\x28", "动作话语文件不是 UTF-8"},
        {"overlong encoding", line("\xC0\xAF"), "动作话语文件不是 UTF-8"},
        {"blank lines only", "\n  \n\xE3\x80\x80\r\n\t\n", "动作话语文件没有可用内容"},
        {"line number counts blank lines", "\n\n" + line("a") + "\n{bad}\n", "动作话语第 4 行格式无效"},
        {"byte-order mark", "\xEF\xBB\xBF" + line("a"), "动作话语第 1 行格式无效"},
        {"two objects on a line", line("a") + line("b"), "动作话语第 1 行格式无效"},
        {"comment after the object", line("a") + " // hi", "动作话语第 1 行格式无效"},
        {"weight missing", "{\"text\":\"a\"}", "动作话语第 1 行格式无效"},
        {"weight as text", "{\"text\":\"a\",\"weight\":\"1\"}", "动作话语第 1 行格式无效"},
        {"text given twice", "{\"text\":\"a\",\"text\":\"b\",\"weight\":1}", "动作话语第 1 行格式无效"},
        {"raw tab in the JSON text", line("a\tb"), "动作话语第 1 行格式无效"},
        {"array instead of object", "[\"a\",1]", "动作话语第 1 行格式无效"},
        {"text of spaces", line("   "), "动作话语第 1 行文本无效"},
        {"text of ideographic spaces", line("\xE3\x80\x80"), "动作话语第 1 行文本无效"},
        {"text of 201 characters", line(repeat("喵", 201)), "动作话语第 1 行文本无效"},
        {"escaped tab inside", line("a\\tb"), "动作话语第 1 行文本无效"},
        {"escaped line feed inside", line("a\\nb"), "动作话语第 1 行文本无效"},
        {"DEL inside",
         line("a\x7f"
              "b"),
         "动作话语第 1 行文本无效"},
        {"C1 control inside", line("a\\u0085b"), "动作话语第 1 行文本无效"},
        {"weight zero", line("a", "0"), "动作话语第 1 行权重无效"},
        {"weight negative zero", line("a", "-0.0"), "动作话语第 1 行权重无效"},
        {"weight negative", line("a", "-1"), "动作话语第 1 行权重无效"},
        {"weight just over the limit", line("a", "1000000.5"), "动作话语第 1 行权重无效"},
        {"257 good lines", repeat(line("a") + "\n", 257), "动作话语条数过多"},
        {"257th line faulty", repeat(line("a") + "\n", 256) + line("a", "0"), "动作话语第 257 行权重无效"},
    };
    for (const auto& row : cases) {
        // Names the row in a failure message, as all rows share the same assertions.
        SCOPED_TRACE(row.name);
        auto result = parse_speech_lines(row.content);
        // Stops the test if a row is accepted, because reading error() from a result that holds a
        // value is undefined.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), row.error);
    }
}

TEST(ParseSpeechLines, ReadsLinesAtTheLimits) {
    // Exactly the largest accepted size; the padding forms a second, blank line, so one entry
    // comes back.
    auto at_size_limit = parse_speech_lines(file_of_size(262144));
    ASSERT_TRUE(at_size_limit.has_value()) << at_size_limit.error();
    EXPECT_EQ(at_size_limit->size(), 1u);

    auto many = parse_speech_lines(repeat(line("a") + "\n", 256));
    ASSERT_TRUE(many.has_value()) << many.error();
    EXPECT_EQ(many->size(), 256u);

    // These 200 characters take 600 bytes in UTF-8, which shows that the limit counts characters
    // and not bytes.
    const std::string longest = repeat("喵", 200);
    // The outer spaces would push the first text to 204 characters if they were counted before
    // trimming. The escaped ideographic spaces of the second text are trimmed after JSON reading,
    // which leaves "hi".
    const std::string content =
        line("  " + longest + "  ", "1000000") + "\r\n" + "\n" + line("\\u3000hi\\u3000", "0.001") + "\n";
    auto result = parse_speech_lines(content);
    ASSERT_TRUE(result.has_value()) << result.error();
    const std::vector<records::SpeechLine> expected = {{longest, 1000000}, {"hi", 0.001}};
    EXPECT_EQ(*result, expected);
}

TEST(ParseSpeechLines, AcceptsMixedLineEndingsAndNoFinalLineFeed) {
    // The last line ends with the content itself, so it must be read without a line feed.
    auto result = parse_speech_lines(line("a", "2") + "\r\n" + line("b", "3") + "\n" + line("c", "4.5"));
    ASSERT_TRUE(result.has_value()) << result.error();
    const std::vector<records::SpeechLine> expected = {{"a", 2}, {"b", 3}, {"c", 4.5}};
    EXPECT_EQ(*result, expected);
}

}  // namespace
}  // namespace petpacks
