/*
 * Checks the to-do rules with tables of inputs and with clocks that answer a chosen reading. The
 * validation table feeds validate_todo_input directly, while the clock tests wrap a reading or a
 * failure in fixed_clock and pass it to now_millis or new_todo_id. The last test alone reads the
 * machine's own clock. Expected error texts are spelled out here, so a change of wording in the
 * rules has to be repeated in these tables.
 */
#include "store/todo_rules.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using std::nullopt;
using store::ClockReading;

// Filled by position, so the field order must match the rows. An empty `error` means the input
// must be accepted; rows that expect an error stop there and leave the two outputs at their
// defaults. Only the title and the hidden flag can change on the way through, so the other fields
// have no separate expected value.
struct InputCase {
    const char* name;
    std::string title;
    std::optional<std::uint64_t> due_at;
    std::optional<std::uint64_t> reminder_minutes;
    bool hidden;
    std::optional<std::uint64_t> repeat;
    // Either the error text or the expected trimmed title and hidden flag.
    std::optional<std::string> error;
    std::string title_out = {};
    bool hidden_out = false;
};

// Appends whole strings because "字" takes three bytes in UTF-8, and std::string's count
// constructor repeats only a single char.
std::string repeat_text(std::string_view unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += unit;
    return text;
}

TEST(ValidateTodoInput, AppliesTheRulesInOrder) {
    const std::string title_rule = "待办内容需要是 1 到 120 个字符的一句话";
    const std::string needs_due = "请先设置完成时间，再选择提醒";
    const std::string bad_reminder = "不支持这个提前提醒档位";
    const std::string needs_reminder = "请先开启提醒，再设置提醒频率";
    const std::string bad_repeat = "不支持这个提醒频率";
    // Rows that break several rules at once pin the order: an empty title with reminder 10 and
    // repeat 7 answers the title rule, and reminder 10 without a due time answers needs_due. The
    // U+007F literal is split in two because a hex escape swallows every hex digit after it, and
    // the "b" would become part of the number.
    const InputCase cases[] = {
        {"plain title", "买牛奶", nullopt, nullopt, false, nullopt, nullopt, "买牛奶"},
        {"trimmed spaces", "  买牛奶 \t", nullopt, nullopt, false, nullopt, nullopt, "买牛奶"},
        {"trimmed ideographic spaces", "\u3000买牛奶\u3000", nullopt, nullopt, false, nullopt, nullopt, "买牛奶"},
        {"inner space kept", " a b ", nullopt, nullopt, false, nullopt, nullopt, "a b"},
        {"empty", "", nullopt, nullopt, false, nullopt, title_rule},
        {"only spaces", "   ", nullopt, nullopt, false, nullopt, title_rule},
        {"only ideographic spaces", "\u3000\u3000", nullopt, nullopt, false, nullopt, title_rule},
        {"120 Chinese characters", repeat_text("字", 120), nullopt, nullopt, false, nullopt, nullopt,
         repeat_text("字", 120)},
        {"121 Chinese characters", repeat_text("字", 121), nullopt, nullopt, false, nullopt, title_rule},
        {"120 after trimming", " " + repeat_text("a", 120) + " ", nullopt, nullopt, false, nullopt, nullopt,
         repeat_text("a", 120)},
        {"tab inside", "a\tb", nullopt, nullopt, false, nullopt, title_rule},
        {"line feed inside", "a\nb", nullopt, nullopt, false, nullopt, title_rule},
        {"U+0085 inside", "a\u0085b", nullopt, nullopt, false, nullopt, title_rule},
        {"U+007F inside",
         "a\x7f"
         "b",
         nullopt, nullopt, false, nullopt, title_rule},
        {"U+009F inside", "a\u009fb", nullopt, nullopt, false, nullopt, title_rule},
        {"U+00A0 inside is fine", "a\u00a0b", nullopt, nullopt, false, nullopt, nullopt, "a\u00a0b"},
        {"bad UTF-8", "a\xff", nullopt, nullopt, false, nullopt, title_rule},
        {"title rule comes first", "", nullopt, 10, false, 7, title_rule},
        {"reminder without due", "t", nullopt, 0, false, nullopt, needs_due},
        {"unsupported reminder without due", "t", nullopt, 10, false, nullopt, needs_due},
        {"unsupported reminder", "t", 1000, 10, false, nullopt, bad_reminder},
        {"reminder at due time", "t", 1000, 0, true, nullopt, nullopt, "t", true},
        {"reminder a day ahead", "t", 1000, 1440, false, nullopt, nullopt, "t", false},
        {"repeat without anything", "t", nullopt, nullopt, false, 15, needs_reminder},
        {"repeat without reminder", "t", 1000, nullopt, false, 15, needs_reminder},
        {"repeat zero", "t", 1000, 5, false, 0, bad_repeat},
        {"repeat unsupported", "t", 1000, 5, false, 10, bad_repeat},
        {"repeat daily", "t", 1000, 5, false, 1440, nullopt, "t"},
        {"hidden without reminder is dropped", "t", 1000, nullopt, true, nullopt, nullopt, "t", false},
        {"past due time accepted", "t", 0, nullopt, false, nullopt, nullopt, "t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = store::validate_todo_input(c.title, c.due_at, c.reminder_minutes, c.hidden, c.repeat);
        if (c.error) {
            // ASSERT leaves the whole test, not just this row, so a wrongly accepted input never
            // reaches error(), and later rows do not run.
            ASSERT_FALSE(input.has_value());
            EXPECT_EQ(input.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(input.has_value()) << input.error();
        EXPECT_EQ(input->title, c.title_out);
        // The due time, reminder and repeat must come back exactly as they went in, including the
        // difference between empty and 0.
        EXPECT_EQ(input->due_at, c.due_at);
        EXPECT_EQ(input->reminder_minutes, c.reminder_minutes);
        EXPECT_EQ(input->reminder_repeat_minutes, c.repeat);
        EXPECT_EQ(input->reminder_content_hidden, c.hidden_out);
    }
}

// The lambda holds its own copy of the reading, so the clock can outlive the argument, and
// repeated calls give the same answer or the same failure.
store::WallClock fixed_clock(store::Result<ClockReading> reading) {
    return [reading] { return reading; };
}

TEST(NowMillis, ConvertsAndReportsClockFaults) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // Fractions of a millisecond are cut off, not rounded: 123,999,999 ns counts as 123 ms, and
    // 999,999 ns below counts as 0.
    EXPECT_EQ(store::now_millis(fixed_clock(ClockReading{1'700'000'000, 123'999'999})).value(), 1'700'000'000'123u);
    EXPECT_EQ(store::now_millis(fixed_clock(ClockReading{0, 999'999})).value(), 0u);
    // max / 1000 seconds make max - 615 milliseconds, so 7 ms more gives max - 608. Adding 615 ms
    // lands on max itself, and 616 ms is the first value refused.
    EXPECT_EQ(store::now_millis(fixed_clock(ClockReading{max / 1000, 7'000'000})).value(), max - 608);
    EXPECT_EQ(store::now_millis(fixed_clock(ClockReading{max / 1000, 615'000'000})).value(), max);
    EXPECT_EQ(store::now_millis(fixed_clock(ClockReading{max / 1000, 616'000'000})).error(), "系统时间超出支持范围");
    // Here the seconds alone are too large, with no sub-second part involved.
    EXPECT_EQ(store::now_millis(fixed_clock(ClockReading{max, 0})).error(), "系统时间超出支持范围");
    EXPECT_EQ(store::now_millis(fixed_clock(std::unexpected(std::string("before the epoch")))).error(),
              "系统时间异常：before the epoch");
}

TEST(NewTodoId, JoinsTheMillisAndTheNanosOfASecondReading) {
    EXPECT_EQ(store::new_todo_id(1700000000123, fixed_clock(ClockReading{1'700'000'000, 123'456'789})).value(),
              "1700000000123-1700000000123456789");
    // 7 ns is padded to nine digits after the 3. The halves disagree, 5 ms against 3 s, because
    // created_at is used as given and not checked against the reading.
    EXPECT_EQ(store::new_todo_id(5, fixed_clock(ClockReading{3, 7})).value(), "5-3000000007");
    // With zero seconds the nanoseconds stand alone, without padding.
    EXPECT_EQ(store::new_todo_id(0, fixed_clock(ClockReading{0, 42})).value(), "0-42");
    // Nanoseconds beyond 64 bits are still written in full.
    EXPECT_EQ(store::new_todo_id(1, fixed_clock(ClockReading{std::numeric_limits<std::uint64_t>::max(), 5})).value(),
              "1-18446744073709551615000000005");
    EXPECT_EQ(store::new_todo_id(1, fixed_clock(std::unexpected(std::string("bad clock")))).error(),
              "系统时间异常：bad clock");
}

// Readings in the system clock's form, past the year 2262 where 64-bit nanoseconds end.
TEST(SystemClock, TakesSecondsAndNanosecondsApart) {
    constexpr auto max_seconds = std::numeric_limits<std::int64_t>::max();
    constexpr auto min_seconds = std::numeric_limits<std::int64_t>::min();
    // Holds the whole Result, so accepted and refused readings go through the same comparison.
    struct Row {
        const char* name;
        std::int64_t seconds;
        std::int64_t nanoseconds;
        store::Result<std::uint64_t> millis;
    };
    // Times before the epoch are reported in whole seconds: -1 s plus 500,000,000 ns is half a
    // second early and reads as 0 s, while -2 s with no nanoseconds reads as 2 s. The smallest
    // reading has a magnitude of 2^63, one more than a signed 64-bit number can hold.
    const Row rows[] = {
        {"the epoch", 0, 0, 0u},
        {"2026", 1'797'000'000, 123'456'789, 1'797'000'000'123u},
        {"2300, past 64-bit nanoseconds", 10'413'792'000, 999'999'999, 10'413'792'000'999u},
        {"last millisecond in range", 18'446'744'073'709'551, 615'000'000, std::numeric_limits<std::uint64_t>::max()},
        {"one millisecond past the range", 18'446'744'073'709'551, 616'000'000,
         std::unexpected(std::string("系统时间超出支持范围"))},
        {"largest reading", max_seconds, 999'999'999, std::unexpected(std::string("系统时间超出支持范围"))},
        {"half a second before the epoch", -1, 500'000'000,
         std::unexpected(std::string("系统时间异常：the clock is set 0 s before the Unix epoch"))},
        {"two seconds before the epoch", -2, 0,
         std::unexpected(std::string("系统时间异常：the clock is set 2 s before the Unix epoch"))},
        {"smallest reading", min_seconds, 0,
         std::unexpected(std::string("系统时间异常：the clock is set 9223372036854775808 s before the Unix epoch"))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A failure from clock_reading becomes the clock's answer, so it picks up the prefix in
        // read_clock on its way to now_millis.
        EXPECT_EQ(store::now_millis(fixed_clock(store::clock_reading(row.seconds, row.nanoseconds))), row.millis);
    }
}

TEST(SystemClock, ReadsAfterTheEpoch) {
    const auto reading = store::read_system_clock();
    ASSERT_TRUE(reading.has_value());
    // 1,600,000,000 s falls in September 2020, so the test needs a machine whose clock is set
    // later than that.
    EXPECT_GT(reading->seconds, 1'600'000'000u);
    EXPECT_LT(reading->nanoseconds, 1'000'000'000u);
}

}  // namespace
