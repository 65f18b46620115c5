// The words a capture worker answers with on standard output, shared by the command that
// reads them and the Linux helper that writes them (the Windows script spells them too).
#pragma once

#include <string_view>

namespace capture::detail {

inline constexpr std::string_view ANSWER_CANCELLED = "cancelled";
inline constexpr std::string_view ANSWER_COPIED = "copied";
// Followed by a line with the saved file's path.
inline constexpr std::string_view ANSWER_SAVED = "saved";

}  // namespace capture::detail
