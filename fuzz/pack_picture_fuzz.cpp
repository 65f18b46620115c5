// A sprite strip's content judged as a pack file: what its PNG header declares is read
// only from a whole IHDR chunk right after the signature, and only a picture within the
// bounds is accepted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "petpacks/detail/pack_files.hpp"
#include "petpacks/petpacks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const auto picture = petpacks::detail::png_picture_size(content);
    const auto verdict = petpacks::judge_resource_bytes("idle.png", content);
    if (!picture) {
        FUZZ_CHECK(verdict == petpacks::ContentVerdict::Refused);
        return 0;
    }
    FUZZ_CHECK(content.size() >= 29 && content.substr(12, 4) == "IHDR");
    FUZZ_CHECK(picture->width >= 1 && picture->height >= 1);
    const bool within = picture->width <= petpacks::MAX_PICTURE_SIDE && picture->height <= petpacks::MAX_PICTURE_SIDE &&
                        std::uint64_t{picture->width} * picture->height <= petpacks::MAX_PICTURE_PIXELS;
    FUZZ_CHECK(verdict == (within ? petpacks::ContentVerdict::Accepted : petpacks::ContentVerdict::PictureTooLarge));
    return 0;
}
