// parse_speech_lines on any file content: an error text, or 1 to 256 lines whose texts
// and weights keep the file format's rules.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "petpacks/speech_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto lines = petpacks::parse_speech_lines(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!lines) {
        FUZZ_CHECK(!lines.error().empty());
        return 0;
    }
    FUZZ_CHECK(!lines->empty() && lines->size() <= 256);
    for (const auto& line : *lines) {
        FUZZ_CHECK(!line.text.empty());
        FUZZ_CHECK(std::isfinite(line.weight) && line.weight > 0 && line.weight <= 1000000.0);
    }
    return 0;
}
