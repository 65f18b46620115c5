// Size bounds of pack files held in memory, shared by the format rules, the file
// reader and the downloads so a body is refused by the same number everywhere.
#pragma once

#include <cstddef>

namespace petpacks::detail {

// The speech-line format's own size limit.
inline constexpr std::size_t MAX_SPEECH_FILE_BYTES = 262144;

// A sprite strip larger than this is not taken into memory; real strips are a few MiB.
inline constexpr std::size_t MAX_SPRITE_FILE_BYTES = 64 * 1024 * 1024;

}  // namespace petpacks::detail
