// Facts about pack file names shared by verification and the downloads.
#pragma once

#include <cstddef>
#include <string_view>

namespace petpacks::detail {

// The most bytes a pack file of that name may have in memory (a speech-line file's
// format limit, a sprite strip's bound).
[[nodiscard]] std::size_t pack_file_size_limit(std::string_view name);

// A name of the download list: a sprite strip or a speech-line file.
[[nodiscard]] bool is_pack_file_name(std::string_view name);

}  // namespace petpacks::detail
