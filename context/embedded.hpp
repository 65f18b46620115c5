// The page files and the window icon compiled into the program at build time.
#pragma once

#include <span>

#include "webshell/config.hpp"

namespace context {

[[nodiscard]] webshell::EmbeddedAssets embedded_assets();
// 32 × 32 RGBA.
[[nodiscard]] std::span<const unsigned char> window_icon_rgba();
[[nodiscard]] unsigned window_icon_size();

}  // namespace context
