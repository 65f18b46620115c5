/*
 * Pure integer and path arithmetic for the overlay: a drag becomes a rectangle that is then tested
 * for size, and the text position is derived from the hint box using the same padding.
 */
#include "capture/linux_worker/selection.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace capture::linux_worker {
namespace {

constexpr int MINIMUM_SELECTION = 4;
constexpr int HINT_PADDING_X = 14;
constexpr int HINT_PADDING_Y = 7;
constexpr int HINT_TOP = 22;
constexpr std::string_view DEFAULT_EXTENSION = ".png";

}  // namespace

Rect normalised(Point start, Point end) {
    return {std::min(start.x, end.x), std::min(start.y, end.y), std::abs(start.x - end.x), std::abs(start.y - end.y)};
}

bool is_acceptable(Rect selection) {
    return selection.width >= MINIMUM_SELECTION && selection.height >= MINIMUM_SELECTION;
}

Rect hint_box(int client_width, int text_width, int text_height) {
    return {(client_width - text_width) / 2 - HINT_PADDING_X, HINT_TOP, text_width + 2 * HINT_PADDING_X,
            text_height + 2 * HINT_PADDING_Y};
}

Point hint_text_origin(Rect box) { return {box.left + HINT_PADDING_X, box.top + HINT_PADDING_Y}; }

std::string with_default_extension(const std::string& path) {
    // Only the last path component counts, so a dot in a folder name does not. A name ending in a
    // bare dot has the extension "." and stays unchanged.
    if (!std::filesystem::path(path).extension().empty()) return path;
    return path + std::string(DEFAULT_EXTENSION);
}

}  // namespace capture::linux_worker
