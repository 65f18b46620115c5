// The pet service's claim data, read as the envelope's "data" and checked with every
// payload and manifest rule. What passes must be safe to turn into paths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "petpacks/petpacks.hpp"

namespace {

// Accepts 1 to 64 ASCII letters, digits, '-' or '_'. With no dot or slash allowed, "../x" fails at
// its first character, so accepted text stays a single path component.
bool is_key_text(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    for (const char c : text) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input is spliced in unquoted, so it has to be JSON itself: the bytes {} give
    // {"code":0,"message":"","data":{}}.
    const std::string envelope =
        R"({"code":0,"message":"","data":)" + std::string(reinterpret_cast<const char*>(data), size) + "}";
    const auto read = records::read_api_envelope(envelope);
    // An envelope may read well and still carry no data, so both are tested before read->data is
    // dereferenced.
    if (!read || !read->data) return 0;
    const auto manifest = petpacks::validate_claim_payload(*read->data);
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().empty());
        return 0;
    }
    FUZZ_CHECK(is_key_text(read->data->pet_key));
    FUZZ_CHECK(is_key_text(manifest->resource_version));
    // The default must name an existing action, or looking it up would find nothing.
    FUZZ_CHECK(manifest->actions.contains(manifest->default_action));
    for (const auto& [name, action] : manifest->actions) {
        FUZZ_CHECK(is_key_text(name));
        FUZZ_CHECK(petpacks::is_valid_png_file_name(action.file));
        if (action.speech_file) FUZZ_CHECK(petpacks::is_safe_file_name(*action.speech_file, "jsonl"));
    }
    // The file list is separate from the actions' names, so its paths are checked on their own.
    for (const auto& file : read->data->files) {
        FUZZ_CHECK(petpacks::is_valid_png_file_name(file.path) || petpacks::is_safe_file_name(file.path, "jsonl"));
    }
    return 0;
}
