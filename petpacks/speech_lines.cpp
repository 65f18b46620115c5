/*
 * Turns the content of a speech-line file into a list of texts with weights, or into the message
 * of the first rule that fails. Size and encoding are checked on the whole content, then one pass
 * splits it and takes each non-blank line through format, text and weight checks in that order.
 * One bad line rejects the file, so no partial list is returned.
 */
#include "petpacks/speech_lines.hpp"

#include <cmath>
#include <string>

#include "petpacks/detail/limits.hpp"
#include "petpacks/detail/text.hpp"
#include "records/text.hpp"

namespace petpacks {
namespace {

constexpr std::size_t MAX_TEXT_CHARS = 200;
constexpr double MAX_WEIGHT = 1000000.0;
constexpr std::size_t MAX_LINES = 256;

constexpr std::string_view FILE_SIZE_INVALID = "动作话语文件大小无效";
constexpr std::string_view FILE_NOT_UTF8 = "动作话语文件不是 UTF-8";
constexpr std::string_view LINE_FORMAT_INVALID = "动作话语第 {} 行格式无效";
constexpr std::string_view LINE_TEXT_INVALID = "动作话语第 {} 行文本无效";
constexpr std::string_view LINE_WEIGHT_INVALID = "动作话语第 {} 行权重无效";
constexpr std::string_view TOO_MANY_LINES = "动作话语条数过多";
constexpr std::string_view NO_LINES = "动作话语文件没有可用内容";

std::string line_error(std::string_view text, std::size_t line_number) {
    return detail::fill(text, {std::to_string(line_number)});
}

// The text must be non-empty once trimmed, at most 200 characters, no control character.
std::optional<std::string> checked_text(std::string_view raw) {
    // Trimming comes before counting, so outer spaces do not use up the limit, and the trimmed
    // text is what the caller gets.
    const std::string_view text = records::trim_white_space(raw);
    if (text.empty() || records::char_count(text) > MAX_TEXT_CHARS || records::has_control_char(text)) {
        return std::nullopt;
    }
    return std::string(text);
}

// Zero and negative zero fail the lower bound, while exactly 1000000 passes.
bool weight_is_valid(double weight) { return std::isfinite(weight) && weight > 0 && weight <= MAX_WEIGHT; }

}  // namespace

records::Result<std::vector<records::SpeechLine>> parse_speech_lines(std::string_view content) {
    if (content.empty() || content.size() > detail::MAX_SPEECH_FILE_BYTES) {
        return std::unexpected(std::string(FILE_SIZE_INVALID));
    }
    // Runs before any splitting, so a bad byte in the last line is reported ahead of a format
    // error in the first.
    if (!records::is_valid_utf8(content)) return std::unexpected(std::string(FILE_NOT_UTF8));

    std::vector<records::SpeechLine> lines;
    std::size_t line_number = 0;
    std::size_t start = 0;
    while (start < content.size()) {
        ++line_number;
        std::size_t end = content.find('\n', start);
        // Taken before end steps back over a carriage return, so the whole line ending is skipped:
        // for "a\r\nb" the line feed is at 2, next is 3 and end drops to 1.
        const std::size_t next = end == std::string_view::npos ? content.size() : end + 1;
        if (end == std::string_view::npos) {
            end = content.size();
        } else if (end > start && content[end - 1] == '\r') {
            --end;  // "\r\n" is one line ending
        }
        const std::string_view line = records::trim_white_space(content.substr(start, end - start));
        // Must come before the blank-line skip, or the loop would read the same blank line
        // forever.
        start = next;
        if (line.empty()) continue;

        auto parsed = records::read_speech_line(line);
        if (!parsed) return std::unexpected(line_error(LINE_FORMAT_INVALID, line_number));
        auto text = checked_text(parsed->text);
        if (!text) return std::unexpected(line_error(LINE_TEXT_INVALID, line_number));
        if (!weight_is_valid(parsed->weight)) return std::unexpected(line_error(LINE_WEIGHT_INVALID, line_number));
        lines.push_back({std::move(*text), parsed->weight});
        // Tested after the push, so 256 entries pass and the 257th fails; blank lines do not
        // count.
        if (lines.size() > MAX_LINES) return std::unexpected(std::string(TOO_MANY_LINES));
    }
    // Reached with content that is not empty but holds only blank lines.
    if (lines.empty()) return std::unexpected(std::string(NO_LINES));
    return lines;
}

}  // namespace petpacks
