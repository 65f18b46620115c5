/*
 * Turns mode names, scales and work areas into window sizes and top-left corners. A clamped scale
 * becomes a logical size in mode_window_size, and place_at_anchor converts that to physical pixels
 * with the monitor's scale factor. bottom_centre leads back from a placed window to its anchor.
 * Placement and walking share span_within, while initial_position does its own arithmetic without
 * edge limits. Nothing is kept between calls.
 */
#include "shell/window_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace shell {
namespace {

using webshell::Monitor;
using webshell::PhysicalPosition;
using webshell::PhysicalSize;

// Both limits are exact in a double, so a value clamped to them fits the cast.
constexpr double I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr double I32_MAX = std::numeric_limits<std::int32_t>::max();

// Positions are worked out in 64 bits so that no sum of 32-bit screen values can
// overflow, and only the result is brought back into the 32-bit range.
std::int32_t saturate(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::int32_t to_pixel_limited(double value) {
    // std::clamp would let NaN through, and casting NaN to an integer is undefined.
    if (std::isnan(value)) return 0;
    return static_cast<std::int32_t>(std::clamp(value, I32_MIN, I32_MAX));
}

// Integer division rounds towards zero, so negatives take their own path: -3 gives -((1 + 3) / 2)
// = -2, not -1.
std::int64_t half_rounded_down(std::int64_t value) { return value >= 0 ? value / 2 : -((1 - value) / 2); }

// The one axis rule of both placements: lo is the near edge plus the margin, hi the
// far edge minus the window and the margin, and never less than lo.
struct Span {
    std::int64_t lo;
    std::int64_t hi;
};
Span span_within(std::int32_t start, std::uint32_t length, std::int64_t extent, std::int64_t margin) {
    const std::int64_t lo = std::int64_t{start} + margin;
    // std::clamp needs lo <= hi, which the max ensures. Start 100, length 300, extent 340 and
    // margin 24 give lo 124 and a raw hi of 36, so both ends become 124.
    return {lo, std::max(lo, std::int64_t{start} + std::int64_t{length} - extent - margin)};
}

constexpr double PET_WIDTH = 210;
constexpr double PET_HEIGHT = 230;
constexpr double MIN_PET_SCALE = 0.8;
constexpr double MAX_PET_SCALE = 3.0;
// Panels grow with the pet only up to this scale.
constexpr double MAX_PANEL_SCALE = 1.15;
constexpr double MODE_MARGIN = 24;
constexpr double WALK_MARGIN = 12;
constexpr std::string_view PET_MODE = "pet";
constexpr std::string_view LIFTED_MODE = "lifted";

struct ModeSize {
    std::string_view name;
    double width;
    double height;
};
// Panel sizes at scale 1; the pet mode's own size is the base size of the scale.
constexpr std::array<ModeSize, 8> PANEL_SIZES{{
    {"menu", 205, 460},
    {"todo", 340, 540},
    {"claim", 280, 350},
    {LIFTED_MODE, 230, 270},
    {"speech", 280, 350},
    {"update", 280, 350},
    {"reminder", 300, 350},
    {"screenshot", 252, 330},
}};

}  // namespace

std::int32_t round_to_pixel(double value) { return to_pixel_limited(std::round(value)); }

double clamp_pet_scale(double scale) { return std::clamp(scale, MIN_PET_SCALE, MAX_PET_SCALE); }

std::optional<LogicalSize> mode_window_size(std::string_view mode, double clamped_scale) {
    const LogicalSize base{PET_WIDTH * clamped_scale, PET_HEIGHT * clamped_scale};
    if (mode == PET_MODE) return base;
    const auto panel =
        std::find_if(PANEL_SIZES.begin(), PANEL_SIZES.end(), [mode](const ModeSize& row) { return row.name == mode; });
    if (panel == PANEL_SIZES.end()) return std::nullopt;
    const double k = std::min(clamped_scale, MAX_PANEL_SCALE);
    return LogicalSize{std::max(base.width, panel->width * k), std::max(base.height, panel->height * k)};
}

bool mode_moves_window(std::string_view mode) { return mode == PET_MODE || mode == LIFTED_MODE; }

bool mode_walks(std::string_view mode) { return mode == PET_MODE; }

PhysicalPosition bottom_centre(PhysicalPosition position, PhysicalSize size) {
    // The half width is rounded down as in place_at_anchor, so a placement that was not limited
    // gives its anchor back exactly.
    return {saturate(std::int64_t{position.x} + size.width / 2), saturate(std::int64_t{position.y} + size.height)};
}

PhysicalPosition place_at_anchor(const Monitor& monitor, LogicalSize size, PhysicalPosition anchor) {
    const double f = monitor.scale_factor;
    const std::int64_t margin = round_to_pixel(MODE_MARGIN * f);
    const std::int64_t width = round_to_pixel(size.width * f);
    const std::int64_t height = round_to_pixel(size.height * f);
    const auto& wa = monitor.work_area;
    const Span across = span_within(wa.left, wa.width, width, margin);
    const Span down = span_within(wa.top, wa.height, height, margin);
    // The anchor is a bottom-centre, so half the width but the whole height is subtracted. With
    // anchor x 1800, width 425 and hi 1465, 1588 is pulled back to 1465.
    return {saturate(std::clamp(anchor.x - half_rounded_down(width), across.lo, across.hi)),
            saturate(std::clamp(anchor.y - height, down.lo, down.hi))};
}

WalkStep walk_step(const Monitor& monitor, std::int32_t left, std::uint32_t width, double delta_x) {
    const double f = monitor.scale_factor;
    const Span across =
        span_within(monitor.work_area.left, monitor.work_area.width, width, round_to_pixel(WALK_MARGIN * f));
    // A step under half a physical pixel becomes 0, and no remainder is carried to the next call.
    const std::int64_t dx = round_to_pixel(delta_x * f);
    const std::int64_t x = std::clamp(left + dx, across.lo, across.hi);
    // A hit needs movement towards that edge, so a window resting at a margin can stand or turn
    // away without reporting one.
    return {(dx < 0 && x == across.lo) || (dx > 0 && x == across.hi), saturate(x)};
}

PhysicalPosition initial_position(const Monitor& monitor, PhysicalSize size) {
    const std::int64_t margin = to_pixel_limited(std::trunc(MODE_MARGIN * monitor.scale_factor));
    const auto& wa = monitor.work_area;
    // The leading 64-bit operand keeps the subtraction signed, so a window larger than the work
    // area gives a position before its near edge instead of wrapping.
    return {saturate(std::int64_t{wa.left} + wa.width - size.width - margin),
            saturate(std::int64_t{wa.top} + wa.height - size.height - margin)};
}

}  // namespace shell
