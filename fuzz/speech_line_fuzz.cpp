// read_speech_line on any bytes.
#include <cmath>

#include "fuzz/records_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    read_and_round_trip(
        data, size, [](std::string_view b) { return records::read_speech_line(b); },
        [](const records::SpeechLine& a, const records::SpeechLine& b) {
            // A weight that is no finite number is written as null, which reads as an error.
            return a.text == b.text && (a.weight == b.weight || !std::isfinite(a.weight));
        });
    return 0;
}
