// The shared text rules on any bytes: what the strict decoder yields is a scalar value
// in its shortest form, the lossy form is valid and leaves valid text alone, and
// trimming gives a part of the text that has no white space left at its ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "records/text.hpp"

namespace {

std::size_t shortest_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::size_t at = 0;
    std::size_t chars = 0;
    while (at < bytes.size()) {
        const std::size_t before = at;
        const auto c = records::next_char(bytes, at);
        if (!c) {
            FUZZ_CHECK(at == before);
            break;
        }
        FUZZ_CHECK(*c <= 0x10FFFF && (*c < 0xD800 || *c > 0xDFFF));
        FUZZ_CHECK(at - before == shortest_length(*c));
        ++chars;
    }
    const bool valid = at == bytes.size();
    FUZZ_CHECK(records::is_valid_utf8(bytes) == valid);
    FUZZ_CHECK(records::char_count(bytes) == chars);

    const std::string lossy = records::decode_utf8_lossy(bytes);
    FUZZ_CHECK(records::is_valid_utf8(lossy));
    FUZZ_CHECK(valid == (lossy == bytes));
    FUZZ_CHECK(records::decode_utf8_lossy(lossy) == lossy);

    const std::string_view trimmed = records::trim_white_space(bytes);
    FUZZ_CHECK(trimmed.data() >= bytes.data() && trimmed.data() + trimmed.size() <= bytes.data() + bytes.size());
    FUZZ_CHECK(records::trim_white_space(trimmed) == trimmed);
    if (valid && !trimmed.empty()) {
        std::size_t first = 0;
        FUZZ_CHECK(!records::is_white_space(*records::next_char(trimmed, first)));
    }
    return 0;
}
