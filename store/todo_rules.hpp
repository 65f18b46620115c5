// The to-do rules: the wall clock in the forms a to-do entry stores, the ids of new
// entries, and the checks a created or updated entry must pass. Pure; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/result.hpp"

namespace store {

using records::Result;

// Time elapsed since the Unix epoch.
struct ClockReading {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;  // below 1,000,000,000
};

// A wall clock: the time since the epoch, or the clock's own description of why it
// cannot say (it is set before the epoch). Passed in so tests choose the time.
using WallClock = std::function<Result<ClockReading>()>;

// The system's wall clock.
[[nodiscard]] Result<ClockReading> read_system_clock();

// A reading in the system clock's own form: whole seconds since the epoch (negative
// before it) and the nanoseconds after them, below 1,000,000,000.
[[nodiscard]] Result<ClockReading> clock_reading(std::int64_t seconds, std::int64_t nanoseconds);

// A reading of the clock, or "系统时间异常：" + the clock's description.
[[nodiscard]] Result<ClockReading> read_clock(const WallClock& clock);

// The reading as whole nanoseconds since the epoch, in decimal digits (it may not fit in
// 64 bits).
[[nodiscard]] std::string nanoseconds_text(const ClockReading& reading);

// Unix milliseconds, or "系统时间异常：…" / "系统时间超出支持范围".
[[nodiscard]] Result<std::uint64_t> now_millis(const WallClock& clock);

// The id of an entry created at `created_at`: the decimal milliseconds, a hyphen and
// the nanoseconds of a second clock reading, or "系统时间异常：…".
[[nodiscard]] Result<std::string> new_todo_id(std::uint64_t created_at, const WallClock& clock);

// The checked fields of a create or update.
struct TodoInput {
    std::string title;  // trimmed
    std::optional<std::uint64_t> due_at;
    std::optional<std::uint64_t> reminder_minutes;
    bool reminder_content_hidden = false;  // false whenever there is no reminder
    std::optional<std::uint64_t> reminder_repeat_minutes;
};

// Applies the input rules in their fixed order and answers the first one's text
// that fails.
[[nodiscard]] Result<TodoInput> validate_todo_input(std::string_view title, std::optional<std::uint64_t> due_at,
                                                    std::optional<std::uint64_t> reminder_minutes,
                                                    bool reminder_content_hidden,
                                                    std::optional<std::uint64_t> reminder_repeat_minutes);

}  // namespace store
