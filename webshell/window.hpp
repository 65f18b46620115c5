// Window operations that system code may ask of the shell, and the facts it can read.
// Any thread: the GTK backend carries a call made off the main thread over to it
// (reads wait for the answer, changes return once posted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/result.hpp"

namespace webshell {

using records::Result;

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// A rectangle of the screen in physical pixels.
struct PhysicalRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalRect&) const = default;
};

struct CursorPoint {
    double x = 0;
    double y = 0;
};

struct Monitor {
    PhysicalRect work_area;  // the monitor without panels or the taskbar
    double scale_factor = 1.0;
};

class Window {
public:
    virtual ~Window() = default;

    [[nodiscard]] virtual std::string label() const = 0;
    // None when the shell knows no monitor for the window.
    [[nodiscard]] virtual Result<std::optional<Monitor>> current_monitor() = 0;
    [[nodiscard]] virtual Result<double> scale_factor() = 0;
    [[nodiscard]] virtual Result<PhysicalPosition> outer_position() = 0;
    [[nodiscard]] virtual Result<PhysicalSize> outer_size() = 0;
    // Sizes are logical pixels, positions physical ones.
    [[nodiscard]] virtual Result<void> set_size(double logical_width, double logical_height) = 0;
    [[nodiscard]] virtual Result<void> set_position(PhysicalPosition position) = 0;
    // True lets clicks pass through to whatever lies below the window.
    [[nodiscard]] virtual Result<void> set_ignore_cursor_events(bool ignore) = 0;
    [[nodiscard]] virtual Result<void> hide() = 0;
    [[nodiscard]] virtual Result<void> show() = 0;
    [[nodiscard]] virtual Result<void> set_focus() = 0;
    [[nodiscard]] virtual Result<void> start_dragging() = 0;
    [[nodiscard]] virtual Result<void> close() = 0;
};

}  // namespace webshell
