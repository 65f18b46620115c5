// The speech lines of one action of the claimed pet, read from the pack's speech-line
// file, which must lie inside the application's pets directory; and which pack folders
// may be links to another disk. Main thread only unless a function says otherwise.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "records/records.hpp"
#include "records/result.hpp"
#include "webshell/app.hpp"
#include "webshell/scoped_file.hpp"

namespace shell {

// The folders of the data folder that may be links to another disk, followed by speech
// loading and the local-file protocol: the claimed pet's version folder, reached through
// its pet's folder, either of which may be such a link, with the files its record names
// there, the only ones reached through such a link. None without a claimed pet.
// Reads the record afresh on every call. Any thread.
[[nodiscard]] std::vector<webshell::FollowedFolder> followed_pack_folders(const std::filesystem::path& data_dir);

// Reads the claimed pet afresh on every call; the lines come in file order.
[[nodiscard]] records::Result<std::vector<records::SpeechLine>> load_action_speech(webshell::App& app,
                                                                                   const std::string& action_name);

}  // namespace shell
