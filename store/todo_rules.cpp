/*
 * Turns clock readings into the milliseconds and ids a to-do stores, and checks the fields of an
 * entry. Clock data flows one way: a platform reading goes through clock_reading, which refuses
 * times before the epoch, then read_clock puts the Chinese prefix on a failure, and now_millis and
 * new_todo_id build on that. Validation takes no clock, so a due time is not compared with the
 * present. Failures travel as text inside the Result, and no state is kept between calls.
 */
#include "store/todo_rules.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <span>

#include "records/text.hpp"

namespace store {

namespace {

constexpr std::size_t TITLE_MAX_CHARACTERS = 120;
constexpr std::string_view TITLE_INVALID = "待办内容需要是 1 到 120 个字符的一句话";

// Answers the title without white space at either end.
[[nodiscard]] Result<std::string> check_title(std::string_view title) {
    // Malformed bytes are turned away first, so trimming and counting work on valid UTF-8 only.
    if (!records::is_valid_utf8(title)) return std::unexpected(std::string(TITLE_INVALID));
    const std::string_view trimmed = records::trim_white_space(title);
    // Counted after trimming and in characters, not bytes: 120 Chinese characters pass although
    // they take 360 bytes.
    const std::size_t count = records::char_count(trimmed);
    // A tab or line feed at either end is gone by now, so only one inside the title is refused.
    if (count < 1 || count > TITLE_MAX_CHARACTERS || records::has_control_char(trimmed)) {
        return std::unexpected(std::string(TITLE_INVALID));
    }
    return std::string(trimmed);
}

constexpr std::string_view REMINDER_NEEDS_DUE = "请先设置完成时间，再选择提醒";
constexpr std::string_view REMINDER_UNSUPPORTED = "不支持这个提前提醒档位";
// 0 is a real choice, a reminder at the due time itself; no reminder is an empty optional.
constexpr std::array<std::uint64_t, 6> REMINDER_MINUTES = {0, 5, 15, 30, 60, 1440};
constexpr std::string_view REPEAT_NEEDS_REMINDER = "请先开启提醒，再设置提醒频率";
constexpr std::string_view REPEAT_UNSUPPORTED = "不支持这个提醒频率";
// Has no 0, unlike the reminder list, so a repeat of 0 is refused rather than read as "no repeat".
constexpr std::array<std::uint64_t, 5> REPEAT_MINUTES = {5, 15, 30, 60, 1440};

[[nodiscard]] bool is_one_of(std::uint64_t value, std::span<const std::uint64_t> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

}  // namespace

Result<ClockReading> clock_reading(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < 0) {
        // Whole seconds before the epoch, counted without negating the most negative value.
        const auto before = static_cast<std::uint64_t>(-(seconds + 1)) + (nanoseconds == 0 ? 1 : 0);
        return std::unexpected("the clock is set " + std::to_string(before) + " s before the Unix epoch");
    }
    // The narrowing cast checks nothing: the caller must pass nanoseconds from 0 to 999,999,999,
    // which nanoseconds_text relies on.
    return ClockReading{static_cast<std::uint64_t>(seconds), static_cast<std::uint32_t>(nanoseconds)};
}

constexpr std::string_view CLOCK_BEFORE_EPOCH = "系统时间异常";

Result<ClockReading> read_clock(const WallClock& clock) {
    auto reading = clock();
    if (!reading) return std::unexpected(records::with_cause(CLOCK_BEFORE_EPOCH, reading.error()));
    return reading;
}

Result<ClockReading> read_system_clock() {
    // Seconds and nanoseconds apart: the library's system_clock counts nanoseconds in
    // 64 bits, which ends in 2262, long before the millisecond range does.
#ifdef _WIN32
    // 100 ns ticks since 1601 in 64 unsigned bits; the C runtime's timespec_get is
    // not there in every runtime.
    constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;
    // The 11,644,473,600 seconds from 1601 to 1970, in ticks.
    constexpr std::int64_t EPOCH_TICKS = 116'444'736'000'000'000;
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const auto ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) -
        EPOCH_TICKS;
    auto seconds = ticks / TICKS_PER_SECOND;
    auto rest = ticks % TICKS_PER_SECOND;
    // Division rounds toward zero, so half a second before the epoch gives 0 s and -5,000,000
    // ticks. This makes it -1 s and 5,000,000 ticks; left alone, the 0 would pass clock_reading as
    // a valid time.
    if (rest < 0) {
        seconds -= 1;
        rest += TICKS_PER_SECOND;
    }
    return clock_reading(seconds, rest * 100);
#else
    std::timespec now{};
    if (std::timespec_get(&now, TIME_UTC) != TIME_UTC) return std::unexpected(std::string("the clock cannot be read"));
    return clock_reading(static_cast<std::int64_t>(now.tv_sec), static_cast<std::int64_t>(now.tv_nsec));
#endif
}

constexpr std::string_view CLOCK_OUT_OF_RANGE = "系统时间超出支持范围";

Result<std::uint64_t> now_millis(const WallClock& clock) {
    auto reading = read_clock(clock);
    if (!reading) return std::unexpected(std::move(reading.error()));
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t sub_millis = reading->nanoseconds / 1'000'000;
    // Divides instead of multiplying, so the test itself cannot overflow. With 615 ms the largest
    // accepted value is 18,446,744,073,709,551 s, which gives exactly the 64-bit maximum; with 616
    // ms that same second is refused.
    if (reading->seconds > (max - sub_millis) / 1000) {
        return std::unexpected(std::string(CLOCK_OUT_OF_RANGE));
    }
    return reading->seconds * 1000 + sub_millis;
}

std::string nanoseconds_text(const ClockReading& reading) {
    // seconds × 10^9 + nanoseconds, which may exceed 64 bits: the seconds' digits
    // followed by the nine sub-second digits, or the sub-second part alone.
    if (reading.seconds == 0) return std::to_string(reading.nanoseconds);
    const std::string fraction = std::to_string(reading.nanoseconds);
    // 3 s and 7 ns give "3" + "00000000" + "7". Ten digits of nanoseconds would wrap the unsigned
    // pad length around.
    return std::to_string(reading.seconds) + std::string(9 - fraction.size(), '0') + fraction;
}

Result<std::string> new_todo_id(std::uint64_t created_at, const WallClock& clock) {
    auto reading = read_clock(clock);
    if (!reading) return std::unexpected(std::move(reading.error()));
    return std::to_string(created_at) + "-" + nanoseconds_text(*reading);
}

Result<TodoInput> validate_todo_input(std::string_view title, std::optional<std::uint64_t> due_at,
                                      std::optional<std::uint64_t> reminder_minutes, bool reminder_content_hidden,
                                      std::optional<std::uint64_t> reminder_repeat_minutes) {
    auto trimmed = check_title(title);
    if (!trimmed) return std::unexpected(std::move(trimmed.error()));
    // Checked before the allowed values, so a reminder of 10 without a due time reports the
    // missing due time.
    if (reminder_minutes && !due_at) return std::unexpected(std::string(REMINDER_NEEDS_DUE));
    if (reminder_minutes && !is_one_of(*reminder_minutes, REMINDER_MINUTES)) {
        return std::unexpected(std::string(REMINDER_UNSUPPORTED));
    }
    if (!reminder_minutes && reminder_repeat_minutes) return std::unexpected(std::string(REPEAT_NEEDS_REMINDER));
    if (reminder_repeat_minutes && !is_one_of(*reminder_repeat_minutes, REPEAT_MINUTES)) {
        return std::unexpected(std::string(REPEAT_UNSUPPORTED));
    }
    // due_at passes through as given, even 0 or a past time; a hidden flag without a reminder
    // becomes false instead of an error.
    return TodoInput{std::move(*trimmed), due_at, reminder_minutes,
                     reminder_minutes.has_value() && reminder_content_hidden, reminder_repeat_minutes};
}

}  // namespace store
