/*
 * Table-driven and fixed-number checks of the selection geometry, the hint placement and the
 * file-name rule, with expected values written out by hand so that a changed constant shows up
 * here.
 */
#include "capture/linux_worker/selection.hpp"

#include <gtest/gtest.h>

namespace {

using capture::linux_worker::Point;
using capture::linux_worker::Rect;

TEST(LinuxCaptureSelection, SpansTheDragWhicheverWayItWent) {
    struct Row {
        const char* name;
        Point start;
        Point end;
        Rect selection;
        bool accepted;
    };
    // Three directions across the same corners must give one rectangle. The last rows sit on the
    // size limit of 4: a 4 by 4 drag passes, while 3 in either dimension fails however long the
    // other side is.
    const Row rows[] = {
        {"down and right", {10, 20}, {110, 70}, {10, 20, 100, 50}, true},
        {"up and left", {110, 70}, {10, 20}, {10, 20, 100, 50}, true},
        {"up and right", {10, 70}, {110, 20}, {10, 20, 100, 50}, true},
        {"a click", {40, 40}, {40, 40}, {40, 40, 0, 0}, false},
        {"smallest accepted", {5, 5}, {9, 9}, {5, 5, 4, 4}, true},
        {"three wide", {5, 5}, {8, 50}, {5, 5, 3, 45}, false},
        {"three high", {50, 8}, {5, 5}, {5, 5, 45, 3}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Rect selection = capture::linux_worker::normalised(row.start, row.end);
        EXPECT_EQ(selection, row.selection);
        EXPECT_EQ(capture::linux_worker::is_acceptable(selection), row.accepted);
    }
}

TEST(LinuxCaptureSelection, CentresTheHintNearTheTop) {
    const Rect box = capture::linux_worker::hint_box(1920, 200, 20);
    // Left is (1920 - 200) / 2 - 14 = 846, width 200 + 28 = 228 and height 20 + 14 = 34. The text
    // then starts at 846 + 14 = 860 and 22 + 7 = 29.
    EXPECT_EQ(box, (Rect{846, 22, 228, 34}));
    const Point text = capture::linux_worker::hint_text_origin(box);
    EXPECT_EQ(text.x, 860);
    EXPECT_EQ(text.y, 29);
}

TEST(LinuxCaptureSelection, AddsThePngExtensionOnlyWhenNoneWasTyped) {
    struct Row {
        const char* typed;
        const char* saved;
    };
    // An extension already typed is kept, whatever its case or format; the dot in the folder u.v
    // must not count as one.
    const Row rows[] = {
        {"/home/u/shot", "/home/u/shot.png"},     {"/home/u/shot.png", "/home/u/shot.png"},
        {"/home/u/shot.PNG", "/home/u/shot.PNG"}, {"/home/u/shot.jpg", "/home/u/shot.jpg"},
        {"/home/u.v/shot", "/home/u.v/shot.png"}, {"/home/u/截图", "/home/u/截图.png"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        EXPECT_EQ(capture::linux_worker::with_default_extension(row.typed), row.saved);
    }
}

}  // namespace
