// A sprite strip's content judged as a pack file: what its PNG header declares is read
// only from a whole IHDR chunk right after the signature, the frames only from an acTL
// chunk before the first IDAT, and only a picture whose every frame fits the bounds is
// accepted. The chunk walk must stay inside the content whatever lengths it meets.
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
    if (!content.starts_with("\x89PNG\r\n\x1a\n")) {
        FUZZ_CHECK(!picture && verdict == petpacks::ContentVerdict::Refused);
        return 0;
    }
    // Nothing decodes a PNG without its header, so it costs nothing.
    if (!picture) {
        FUZZ_CHECK(verdict == petpacks::ContentVerdict::Accepted);
        return 0;
    }
    FUZZ_CHECK(content.size() >= 29 && content.substr(12, 4) == "IHDR");
    FUZZ_CHECK(picture->frames >= 1);
    if (picture->frames > 1) FUZZ_CHECK(content.find("acTL") != std::string_view::npos);
    const unsigned __int128 pixels = static_cast<unsigned __int128>(picture->width) * picture->height * picture->frames;
    const bool within = picture->width <= petpacks::MAX_PICTURE_SIDE && picture->height <= petpacks::MAX_PICTURE_SIDE &&
                        pixels <= petpacks::MAX_PICTURE_PIXELS;
    FUZZ_CHECK(verdict == (within ? petpacks::ContentVerdict::Accepted : petpacks::ContentVerdict::PictureTooLarge));
    return 0;
}
