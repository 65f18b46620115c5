// read_api_envelope on any bytes: the pet service's answer is outside input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "records/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto envelope = records::read_api_envelope(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!envelope) FUZZ_CHECK(!envelope.error().empty());
    return 0;
}
