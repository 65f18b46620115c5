// The overlay's geometry rules and the save dialog's file-name rule of the Linux capture
// helper, kept free of GTK so they can be checked without a display. Any thread.
#pragma once

#include <string>

namespace capture::linux_worker {

struct Point {
    int x = 0;
    int y = 0;
};

// Overlay pixels, which are the captured image's pixels.
struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
    [[nodiscard]] bool empty() const { return width <= 0 || height <= 0; }
};

// The rectangle spanned by a drag, whichever way it went.
[[nodiscard]] Rect normalised(Point start, Point end);

// A drag that ends with this selection closes the overlay; a smaller one leaves it open.
[[nodiscard]] bool is_acceptable(Rect selection);

// The box behind the hint text, centred near the top of an overlay client_width wide.
[[nodiscard]] Rect hint_box(int client_width, int text_width, int text_height);
// Where the hint text starts inside its box.
[[nodiscard]] Point hint_text_origin(Rect box);

// The chosen save path, with ".png" added when the file name has no extension.
[[nodiscard]] std::string with_default_extension(const std::string& path);

}  // namespace capture::linux_worker
