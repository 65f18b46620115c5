// read_todo_list on any bytes: an error text or a list that writes and reads back alike.
#include "fuzz/records_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    read_and_round_trip(
        data, size, [](std::string_view b) { return records::read_todo_list(b); },
        [](const auto& a, const auto& b) { return a == b; });
    return 0;
}
