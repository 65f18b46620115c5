/*
 * Carries out the pet window's commands: reads the window's state from the shell, computes a
 * target with the layout helpers and writes it back. Commands that need the window look it up by
 * label first and stop at the first failure; the first placement does so silently. Mode changes
 * and walks share WindowLayoutState: a mode change takes or reuses the anchor, and a walk may
 * shift it. The layout is locked only for short field accesses between window calls, not during
 * them.
 */
#include "shell/window_commands.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include "shell/window_layout.hpp"

namespace shell {
namespace {

using records::Result;
using webshell::App;
using webshell::Monitor;
using webshell::PhysicalPosition;
using webshell::Window;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The shell's error text after the command's fixed prefix.
template <class T>
Result<T> with_prefix(Result<T> result, std::string_view prefix) {
    if (!result) return std::unexpected(records::with_cause(prefix, result.error()));
    // Returns the whole result rather than its value, so the template also serves Result<void>.
    return result;
}

// The shared pointer keeps the window alive for the caller's whole command, and a null one becomes
// an error here, so a successful result always holds a window.
Result<std::shared_ptr<Window>> find_pet_window(App& app) {
    auto window = app.get_window(records::PET_WINDOW_LABEL);
    if (!window) return std::unexpected(records::pet_window_not_found());
    return window;
}

constexpr std::string_view MONITOR_READ_FAILED = "无法读取显示器信息";
constexpr std::string_view MONITOR_UNKNOWN = "无法定位当前显示器";
Result<Monitor> read_monitor(Window& window) {
    auto monitor = with_prefix(window.current_monitor(), MONITOR_READ_FAILED);
    if (!monitor) return std::unexpected(std::move(monitor.error()));
    // The shell can answer without an error and still name no monitor, so both layers are checked
    // before the double dereference.
    if (!*monitor) return fail(MONITOR_UNKNOWN);
    return **monitor;
}

constexpr std::string_view POSITION_READ_FAILED = "无法读取桌宠位置";
Result<PhysicalPosition> read_position(Window& window) {
    return with_prefix(window.outer_position(), POSITION_READ_FAILED);
}

// What both moving commands read before they change anything, in their order.
struct WindowFacts {
    std::shared_ptr<Window> window;
    Monitor monitor;
    PhysicalPosition position;
    webshell::PhysicalSize size;
};
constexpr std::string_view SIZE_READ_FAILED = "无法读取桌宠尺寸";
// Stops at the first failed read, so the order decides which error is reported. Nothing has been
// changed by then, and callers can return without undoing anything.
Result<WindowFacts> read_window_facts(App& app) {
    auto window = find_pet_window(app);
    if (!window) return std::unexpected(std::move(window.error()));
    auto monitor = read_monitor(**window);
    if (!monitor) return std::unexpected(std::move(monitor.error()));
    auto position = read_position(**window);
    if (!position) return std::unexpected(std::move(position.error()));
    auto size = with_prefix((*window)->outer_size(), SIZE_READ_FAILED);
    if (!size) return std::unexpected(std::move(size.error()));
    return WindowFacts{std::move(*window), *monitor, *position, *size};
}

}  // namespace

constexpr std::string_view SCALE_INVALID = "桌宠缩放值无效";
constexpr std::string_view MODE_UNKNOWN = "未知的桌宠窗口模式";
constexpr std::string_view LAYOUT_UNAVAILABLE = "桌宠窗口布局状态暂时不可用";
constexpr std::string_view RESIZE_FAILED = "无法调整桌宠窗口";
constexpr std::string_view PLACE_FAILED = "无法定位桌宠窗口";
Result<void> set_window_mode(App& app, WindowLayoutState& state, std::string_view mode, double scale) {
    // NaN fails every ordered comparison, so a clamp cannot be relied on to catch it; infinities
    // are refused too, not clamped.
    if (!std::isfinite(scale)) return fail(SCALE_INVALID);
    const auto size = mode_window_size(mode, clamp_pet_scale(scale));
    if (!size) return fail(MODE_UNKNOWN);
    auto facts = read_window_facts(app);
    if (!facts) return std::unexpected(std::move(facts.error()));

    // The anchor is taken now and kept even if a later step fails, so a retry grows
    // the window around the same point.
    PhysicalPosition anchor;
    const bool anchored = state.with_layout([&](WindowLayout& layout) {
        // After a mode that moves the window the stored anchor may be stale, so it is taken again.
        // After other modes it stays, because a panel may have been pushed away from it.
        if (!layout.anchor || (layout.last_mode && mode_moves_window(*layout.last_mode))) {
            layout.anchor = bottom_centre(facts->position, facts->size);
        }
        anchor = *layout.anchor;
    });
    if (!anchored) return fail(LAYOUT_UNAVAILABLE);

    auto resized = with_prefix(facts->window->set_size(size->width, size->height), RESIZE_FAILED);
    if (!resized) return resized;
    // Takes the target size, since facts->size still describes the window before the resize. On
    // failure the new size stays and last_mode is not updated.
    auto placed =
        with_prefix(facts->window->set_position(place_at_anchor(facts->monitor, *size, anchor)), PLACE_FAILED);
    if (!placed) return placed;

    // The anchor, not the clamped position, is remembered: a panel pushed away from an
    // edge must not drag the pet along when it closes.
    std::string applied(mode);
    // The string was copied before the lock, so a failed allocation cannot poison the layout;
    // moving it in does not throw.
    const bool recorded = state.with_layout([&](WindowLayout& layout) {
        layout.last_mode = std::move(applied);
        layout.anchor = anchor;
    });
    if (!recorded) return fail(LAYOUT_UNAVAILABLE);
    return {};
}

constexpr std::string_view MOVE_FAILED = "无法移动桌宠";
Result<records::PetMoveResult> move_pet_window(App& app, WindowLayoutState& state, double delta_x) {
    auto facts = read_window_facts(app);
    if (!facts) return std::unexpected(std::move(facts.error()));
    const WalkStep step = walk_step(facts->monitor, facts->position.x, facts->size.width, delta_x);
    const PhysicalPosition moved{step.x, facts->position.y};
    auto placed = with_prefix(facts->window->set_position(moved), MOVE_FAILED);
    if (!placed) return std::unexpected(std::move(placed.error()));

    // A poisoned layout only stops the anchor from following; the walk goes on.
    const PhysicalPosition anchor = bottom_centre(moved, facts->size);
    static_cast<void>(state.with_layout([&](WindowLayout& layout) {
        // Only a walking mode carries the anchor along. Under a panel it must keep marking the
        // point the pet returns to.
        if (layout.last_mode && mode_walks(*layout.last_mode)) layout.anchor = anchor;
    }));
    return records::PetMoveResult{step.hit_boundary, step.x};
}

constexpr std::string_view CURSOR_READ_FAILED = "无法读取鼠标位置";
constexpr std::string_view SCALE_READ_FAILED = "无法读取屏幕缩放";
Result<records::CursorPosition> get_window_cursor_position(App& app) {
    auto window = find_pet_window(app);
    if (!window) return std::unexpected(std::move(window.error()));
    auto cursor = with_prefix(app.cursor_position(), CURSOR_READ_FAILED);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    auto position = read_position(**window);
    if (!position) return std::unexpected(std::move(position.error()));
    auto scale = with_prefix((*window)->scale_factor(), SCALE_READ_FAILED);
    if (!scale) return std::unexpected(std::move(scale.error()));
    // Physical difference first, then the window's scale: cursor x 990 with the corner at 1000 and
    // scale 2 gives -5. Negative values mean left of or above the window and are not clamped.
    return records::CursorPosition{(cursor->x - position->x) / *scale, (cursor->y - position->y) / *scale};
}

constexpr std::string_view PASSTHROUGH_FAILED = "无法设置窗口穿透";
Result<void> set_window_passthrough(App& app, bool passthrough) {
    auto window = find_pet_window(app);
    if (!window) return std::unexpected(std::move(window.error()));
    return with_prefix((*window)->set_ignore_cursor_events(passthrough), PASSTHROUGH_FAILED);
}

bool is_primary_mouse_button_down(App& app) { return app.primary_button_down(); }

// Leaves the layout untouched: with no anchor stored, the first set_window_mode takes one from
// wherever the window stands by then.
void place_pet_window_initially(App& app) {
    const auto window = app.get_window(records::PET_WINDOW_LABEL);
    if (!window) return;
    const auto monitor = window->current_monitor();
    if (!monitor || !*monitor) return;
    const auto size = window->outer_size();
    if (!size) return;
    // The start position is a convenience; a window that stays where the shell put it
    // is no reason to fail the start.
    static_cast<void>(window->set_position(initial_position(**monitor, *size)));
}

}  // namespace shell
