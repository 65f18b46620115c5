// Facts about pack file and folder names shared by validation, verification, the
// downloads and the installation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace petpacks::detail {

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frames = 1;  // each of width x height pixels
};

// The canvas a PNG's header declares (the signature, then an IHDR chunk of 13 bytes; a
// side may be 0) and the frames a decoder keeps of it: the most an acTL chunk before the
// first IDAT declares, at least 1. None when no such header follows the signature. Only
// the chunks' heads and an acTL's frame count are read.
[[nodiscard]] std::optional<PictureSize> png_picture_size(std::string_view content);

// The most bytes a pack file of that name may have in memory (a speech-line file's
// format limit, a sprite strip's bound).
[[nodiscard]] std::size_t pack_file_size_limit(std::string_view name);

// Whether Windows would read the name as a device (CON, NUL, COM1, ...) whatever follows
// its first dot. Such a name never names a file or folder of a pack, on any platform.
[[nodiscard]] bool is_reserved_device_name(std::string_view name);

// A name of the download list: a sprite strip or a speech-line file.
[[nodiscard]] bool is_pack_file_name(std::string_view name);

// The rule of pet keys and version texts, which name the folders under pets/: 1 to 64
// of A-Z, a-z, 0-9, '-' and '_', and no device name.
[[nodiscard]] bool passes_folder_key_rule(std::string_view text);

}  // namespace petpacks::detail
