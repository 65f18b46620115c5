/*
 * Reads the system clock as nanoseconds since the Unix epoch and reports a clock set before 1970
 * as an error, so callers get no negative time.
 */
#include "petpacks/detail/clock.hpp"

namespace petpacks::detail {
namespace {

constexpr std::string_view CLOCK_INVALID = "系统时间异常";
constexpr std::string_view BEFORE_EPOCH = "the system clock is set before 1970-01-01 00:00:00 UTC";

}  // namespace

records::Result<std::chrono::nanoseconds> time_since_unix_epoch() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return std::unexpected(records::with_cause(CLOCK_INVALID, BEFORE_EPOCH));
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since);
}

}  // namespace petpacks::detail
