// The part of every backend's page bridge that makes the page's channels: a channel
// passed as an argument writes itself in the form arg_channel reads. Any thread.
#pragma once

#include <string>

namespace webshell::detail {

// Script that declares `channels` (id -> channel) and the class `Channel`.
[[nodiscard]] std::string bridge_channels_script();

}  // namespace webshell::detail
