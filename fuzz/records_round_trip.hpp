// A record that a reader accepted is written again and must read back the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "records/records.hpp"

template <class Read, class Same>
void read_and_round_trip(const std::uint8_t* data, std::size_t size, Read read, Same same) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto first = read(bytes);
    if (!first) {
        FUZZ_CHECK(!first.error().empty());
        return;
    }
    const auto again = read(std::string_view(records::to_json(*first)));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(same(*first, *again));
    const auto pretty = read(std::string_view(records::to_json_pretty(*first)));
    FUZZ_CHECK(pretty.has_value());
    FUZZ_CHECK(same(*first, *pretty));
}
