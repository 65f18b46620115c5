// The speech-line file format of pet packs (".jsonl"): one SpeechLine per line.
// Pure, no I/O, any thread; pack verification and action speech loading both use it.
#pragma once

#include <string_view>
#include <vector>

#include "records/records.hpp"
#include "records/result.hpp"

namespace petpacks {

// The lines of a whole speech-line file (1 to 256 entries, in file order), or the
// first failing rule's text.
[[nodiscard]] records::Result<std::vector<records::SpeechLine>> parse_speech_lines(std::string_view content);

}  // namespace petpacks
