// parse_range on any header and file size: a partial answer lies inside the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/check.hpp"
#include "webshell/serving.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first eight bytes are the file size (all of it, so both ends of the range are reached).
    std::uint64_t file_size = 0;
    if (size < sizeof file_size) return 0;
    std::memcpy(&file_size, data, sizeof file_size);
    const std::string_view header(reinterpret_cast<const char*>(data + sizeof file_size), size - sizeof file_size);
    const auto request = webshell::parse_range(header, file_size);
    if (request.kind != webshell::RangeRequest::Kind::Partial) return 0;
    FUZZ_CHECK(request.range.length > 0);
    FUZZ_CHECK(request.range.start < file_size);
    FUZZ_CHECK(request.range.length <= file_size - request.range.start);
    return 0;
}
