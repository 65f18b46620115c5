// The marker a stand-in browser process keeps in the user data folder while it holds
// the folder: one JSON file per browser process, named BROWSER_MARKER_PREFIX, an id and
// ".json", holding {"pid": the program's process, "state": "running" | "exiting",
// "arguments": the browser's extra arguments, "browser"?: the browser's own process when
// it is not the program's, "refuses"?: "environment" when a new environment it does not
// let in is refused itself, not only its controllers ("renewed environment": all after
// a program's first), "refusesForMs"?: for only that long after the program first asked}. A test writes one to play the
// browser process of another program, "browser" naming a live process for one that
// outlives its killed program. Any thread.
#pragma once

#include <string_view>

namespace standin {

inline constexpr std::wstring_view BROWSER_MARKER_PREFIX = L"standin-browser-";
inline constexpr std::wstring_view BROWSER_MARKER_SUFFIX = L".json";

}  // namespace standin
