// The speech lines of one action of the claimed pet, read from the pack's speech-line
// file, which must lie inside the application's pets directory. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "records/records.hpp"
#include "records/result.hpp"
#include "webshell/app.hpp"

namespace shell {

// Reads the claimed pet afresh on every call; the lines come in file order.
[[nodiscard]] records::Result<std::vector<records::SpeechLine>> load_action_speech(webshell::App& app,
                                                                                   const std::string& action_name);

}  // namespace shell
