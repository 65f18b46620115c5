// The GTK side of the page's bridge (bridge.cpp): the script world and message handler
// the program keeps to itself, and the relay script that alone runs there. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace webshell::detail {

// The script world of the relay and the handler registered in it alone.
inline constexpr std::string_view RELAY_WORLD = "nimb-bridge";
inline constexpr std::string_view MESSAGE_HANDLER = "nimb";
// The relay's function that takes the program's channel messages, in its world.
inline constexpr std::string_view RELAY_DELIVER = "__NIMB_DELIVER__";

// The relay, run in RELAY_WORLD at the start of each of our documents, with the key.
[[nodiscard]] std::string relay_script(std::string_view invoke_key);

}  // namespace webshell::detail
