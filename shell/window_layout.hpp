// Geometry of the pet window: the size of each UI mode and where the window goes,
// as pure functions over the work area, the scale factor and the anchor. No window
// is touched here, so any thread may call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "webshell/window.hpp"

namespace shell {

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

// A physical pixel from a computed one: nearest whole number with halves away from
// zero, limited to the signed 32-bit range; not a number gives 0.
[[nodiscard]] std::int32_t round_to_pixel(double value);

// The pet scale the sizes are computed with; the caller has refused non-finite values.
[[nodiscard]] double clamp_pet_scale(double scale);

// The window's logical size for a mode name (matched exactly) at the clamped pet
// scale; none for a name that is no mode.
[[nodiscard]] std::optional<LogicalSize> mode_window_size(std::string_view mode, double clamped_scale);

// Modes in which the window moves itself (the pet walks, the user carries it), so the
// next mode takes its anchor from the window again.
[[nodiscard]] bool mode_moves_window(std::string_view mode);
// The mode whose walk steps carry the anchor along.
[[nodiscard]] bool mode_walks(std::string_view mode);

// The bottom-centre of a window: the point the layout keeps fixed across modes.
[[nodiscard]] webshell::PhysicalPosition bottom_centre(webshell::PhysicalPosition position,
                                                       webshell::PhysicalSize size);

// Where a window of the logical size goes so its bottom-centre lands on the anchor,
// kept at least the mode margin away from the work area's edges where it fits.
[[nodiscard]] webshell::PhysicalPosition place_at_anchor(const webshell::Monitor& monitor, LogicalSize size,
                                                         webshell::PhysicalPosition anchor);

struct WalkStep {
    bool hit_boundary = false;
    std::int32_t x = 0;  // the window's new left edge
    bool operator==(const WalkStep&) const = default;
};

// One sideways walk step of delta_x logical pixels, stopped at the walk margin of
// the work area's left and right edges.
[[nodiscard]] WalkStep walk_step(const webshell::Monitor& monitor, std::int32_t left, std::uint32_t width,
                                 double delta_x);

// The start position: the window's bottom-right corner inset from the work area's
// bottom-right corner by 24 × scale, truncated.
[[nodiscard]] webshell::PhysicalPosition initial_position(const webshell::Monitor& monitor,
                                                          webshell::PhysicalSize size);

}  // namespace shell
