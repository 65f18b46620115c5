// The words a capture worker answers with on standard output, shared by the command that
// reads them and the Linux helper that writes them (the Windows script spells them too).
#pragma once

#include <string_view>

namespace capture::detail {

inline constexpr std::string_view ANSWER_CANCELLED = "cancelled";
inline constexpr std::string_view ANSWER_COPIED = "copied";
// Followed by a line with the saved file's path.
inline constexpr std::string_view ANSWER_SAVED = "saved";

// What the user is told when the worker fails without a word: it names the platform's
// desktop session, so each platform's worker file defines it.
[[nodiscard]] std::string_view worker_failed_silently();

}  // namespace capture::detail
