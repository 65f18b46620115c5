// Facts about pack file and folder names shared by validation, verification and the
// downloads.
#pragma once

#include <cstddef>
#include <string_view>

namespace petpacks::detail {

// The most bytes a pack file of that name may have in memory (a speech-line file's
// format limit, a sprite strip's bound).
[[nodiscard]] std::size_t pack_file_size_limit(std::string_view name);

// Whether Windows would read the name as a device (CON, NUL, COM1, ...) whatever follows
// its first dot. Such a name never names a file or folder of a pack, on any platform.
[[nodiscard]] bool is_reserved_device_name(std::string_view name);

// A name of the download list: a sprite strip or a speech-line file.
[[nodiscard]] bool is_pack_file_name(std::string_view name);

}  // namespace petpacks::detail
