// read_desktop_state on any bytes.
#include "fuzz/records_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    read_and_round_trip(
        data, size, [](std::string_view b) { return records::read_desktop_state(b); },
        [](const records::DesktopState& a, const records::DesktopState& b) {
            // States are compared through their JSON, so a difference that to_json does not write
            // out goes unnoticed here.
            return records::to_json(a) == records::to_json(b);
        });
    return 0;
}
