// Pieces of the claim's progress messages used by more than one step.
#pragma once

#include <cstdint>
#include <string_view>

namespace webshell {
class Channel;
}

namespace petpacks::detail {

inline constexpr std::string_view PHASE_VALIDATING = "validating";
inline constexpr std::string_view PHASE_DOWNLOADING = "downloading";
inline constexpr std::string_view PHASE_INSTALLING = "installing";
inline constexpr std::string_view PHASE_COMPLETED = "completed";

// Downloads allowed at the same time in the concurrent phase.
inline constexpr std::uint64_t CONCURRENT_DOWNLOADS = 2;

// Each pack file is tried at most this often in one installation.
inline constexpr std::uint64_t MAX_ATTEMPTS = 3;

// "正在下载桌宠资源 done/total", sent before, during and after the downloads.
void send_download_count(webshell::Channel& channel, std::uint64_t done, std::uint64_t total,
                         std::uint64_t concurrency);

}  // namespace petpacks::detail
