// What the program and its web-process extension tell each other. Both sides include
// this header; it holds no WebKit or GTK types.
#pragma once

#include <string_view>

namespace webshell::page_extension {

// The extension's initialization data: the invoke key and the page origin's scheme and host.
inline constexpr std::string_view INIT_FORMAT = "(sss)";
// A page message: the pet window's X window id and its scale factor, sent whenever
// either may have changed.
inline constexpr std::string_view WINDOW_MESSAGE = "nimb-window";
inline constexpr std::string_view WINDOW_FORMAT = "(td)";
// The function the extension gives our page's main frame: called with the invoke key, it
// answers the cursor position, or null when the program has to answer.
inline constexpr std::string_view CURSOR_FUNCTION = "__NIMB_CURSOR__";

}  // namespace webshell::page_extension
