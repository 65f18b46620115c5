// parse_json_strict on any bytes: a value that writes and parses back to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "records/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = records::parse_json_strict(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) {
        FUZZ_CHECK(!value.error().empty());
        return 0;
    }
    const auto again = records::parse_json_strict(records::write_json(*value));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(records::same_json(*value, *again));
    return 0;
}
