// The system clock as time since 1970-01-01 UTC, for claim and backup time stamps.
#pragma once

#include <chrono>

#include "records/result.hpp"

namespace petpacks::detail {

// The error is "系统时间异常：" + why, when the clock stands before 1970.
[[nodiscard]] records::Result<std::chrono::nanoseconds> time_since_unix_epoch();

}  // namespace petpacks::detail
