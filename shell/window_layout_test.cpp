/*
 * Checks the layout functions against worked pixel values, mostly as tables whose rows run through
 * one loop. SCOPED_TRACE adds the row's name or value to a failure message, since the failing line
 * is the same for every row. Monitors are written as left, top, width and height of the work area,
 * then the scale factor. The tests share no state, so they can run in any order.
 */
#include "shell/window_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace shell {
namespace {

using webshell::Monitor;
using webshell::PhysicalPosition;

TEST(RoundToPixel, HalvesAwayFromZeroLimitedAndNanZero) {
    constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
    constexpr double INF = std::numeric_limits<double>::infinity();
    // The smallest value is written -2147483647 - 1 because 2147483648 alone does not fit a 32-bit
    // int.
    const struct {
        double value;
        std::int32_t expected;
    } rows[] = {
        {2.5, 3},          {-2.5, -3},
        {2.4999, 2},       {-0.5, -1},
        {0.49, 0},         {NAN_VALUE, 0},
        {INF, 2147483647}, {-INF, -2147483647 - 1},
        {3e9, 2147483647}, {-3e9, -2147483647 - 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(round_to_pixel(row.value), row.expected);
    }
}

TEST(ModeWindowSize, SizeRuleForEveryMode) {
    // The expected size is the larger of pet and panel on each side. "menu" at 0.8 has a panel of
    // 164 × 368 and a base of 168 × 184, so 168 × 368.
    const struct {
        std::string mode;
        double scale;
        LogicalSize expected;
    } rows[] = {
        {"pet", 2, {420, 460}},    {"todo", 2, {420, 621}},     {"menu", 1, {210, 460}},
        {"menu", 0.5, {168, 368}},  // counts as 0.8
        {"claim", 1, {280, 350}},  {"lifted", 1, {230, 270}},   {"speech", 1.1, {308, 385}},
        {"update", 1, {280, 350}}, {"reminder", 1, {300, 350}}, {"screenshot", 1, {252, 330}},
        {"todo", 1.6, {391, 621}},  // the panel stops growing at 1.15
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode + " at " + std::to_string(row.scale));
        const auto size = mode_window_size(row.mode, clamp_pet_scale(row.scale));
        // ASSERT leaves the test here, before the lines below would dereference an empty optional.
        ASSERT_TRUE(size.has_value());
        // Products such as 280 × 1.1 are not exact in a double, hence the tolerance.
        EXPECT_NEAR(size->width, row.expected.width, 1e-9);
        EXPECT_NEAR(size->height, row.expected.height, 1e-9);
    }
}

TEST(ModeWindowSize, AboveTheLargestScaleEveryModeIsThePetsOwnSize) {
    for (const char* mode : {"reminder", "claim", "todo", "update", "menu", "screenshot", "lifted", "speech", "pet"}) {
        SCOPED_TRACE(mode);
        // 3.5 is cut to 3, and the base of 630 × 690 then exceeds the largest panel sides at 1.15,
        // which are 391 and 621. Exact comparison works because these products are whole numbers.
        EXPECT_EQ(mode_window_size(mode, clamp_pet_scale(3.5)), (LogicalSize{630, 690}));
    }
}

TEST(ModeWindowSize, OnlyExactLowerCaseNamesAreModes) {
    // Spaces, a trailing newline and a longer name starting with a real one must all fail, which
    // rules out trimming and prefix matching.
    for (const char* mode : {"Pet", "PET", "", " pet", "pet ", "menu\n", "todos"}) {
        SCOPED_TRACE(mode);
        EXPECT_FALSE(mode_window_size(mode, 1).has_value());
    }
}

TEST(PlaceAtAnchor, BottomCentreOnTheAnchorWithinTheMargins) {
    const Monitor hd{{0, 0, 1920, 1040}, 1.25};
    const Monitor narrow{{100, 0, 300, 1040}, 1.0};
    const Monitor second{{-1920, 40, 1920, 1040}, 1.0};
    // Sizes are rounded before they are subtracted. In "fits around the anchor", 210 × 1.25 =
    // 262.5 becomes 263 and 230 × 1.25 = 287.5 becomes 288, so x is 960 - 131 = 829 and y is 800 -
    // 288 = 512.
    const struct {
        const char* name;
        Monitor monitor;
        LogicalSize size;
        PhysicalPosition anchor;
        PhysicalPosition expected;
    } rows[] = {
        // W 425, H 675, margin 30: pushed left off the right edge, the top fits.
        {"near the bottom-right corner", hd, {340, 540}, {1800, 1000}, {1465, 325}},
        {"fits around the anchor", hd, {210, 230}, {960, 800}, {829, 512}},
        {"pushed down from the top", hd, {205, 460}, {300, 100}, {172, 30}},
        {"pushed right from the left", hd, {280, 350}, {0, 900}, {30, 462}},
        // 340 wide in a 300 wide area: the left margin wins.
        {"wider than the work area", narrow, {340, 230}, {250, 500}, {124, 270}},
        {"work area left of the primary", second, {210, 230}, {-960, 1000}, {-1065, 770}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(place_at_anchor(row.monitor, row.size, row.anchor), row.expected);
    }
}

TEST(WalkStep, StopsAtTheWalkMarginAndSaysSo) {
    const Monitor one{{0, 0, 1920, 1040}, 1.0};
    const Monitor two{{0, 0, 3840, 2080}, 2.0};
    // On the first monitor a 210 wide window may go as far right as 1920 - 210 - 12 = 1698. On the
    // second, the scale of 2 doubles both step and margin, so a step of 3 moves 6 pixels and the
    // margin is 24.
    const struct {
        const char* name;
        Monitor monitor;
        std::int32_t left;
        std::uint32_t width;
        double delta_x;
        WalkStep expected;
    } rows[] = {
        {"free step right", one, 500, 210, 3, {false, 503}},
        {"free step left", one, 500, 210, -3, {false, 497}},
        {"at the left margin going left", one, 12, 210, -5, {true, 12}},
        {"at the left margin standing", one, 12, 210, 0, {false, 12}},
        {"at the left margin going right", one, 12, 210, 5, {false, 17}},
        {"into the left margin", one, 14, 210, -5, {true, 12}},
        {"into the right margin", one, 1696, 210, 5, {true, 1698}},
        {"scaled step", two, 1000, 420, 3, {false, 1006}},
        {"scaled margin", two, 24, 420, -1, {true, 24}},
        {"half a physical pixel rounds away from zero", two, 1000, 420, 0.25, {false, 1001}},
        {"and to the left too", two, 1000, 420, -0.25, {false, 999}},
        {"wider than the work area", one, 500, 2000, -5, {true, 12}},
        {"not a number stands still", one, 500, 210, std::nan(""), {false, 500}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(walk_step(row.monitor, row.left, row.width, row.delta_x), row.expected);
    }
}

TEST(InitialPosition, BottomRightInsetByTheTruncatedMargin) {
    // The work area's origin counts too: in "offset work area" x is 1920 + 1280 - 280 - 24 = 2896
    // and y is 30 + 994 - 350 - 24 = 650.
    const struct {
        const char* name;
        Monitor monitor;
        webshell::PhysicalSize size;
        PhysicalPosition expected;
    } rows[] = {
        {"scale 1", {{0, 0, 1920, 1040}, 1.0}, {210, 230}, {1686, 786}},
        // 24 × 1.7 = 40.8 is truncated to 40 (the mode margin would be 41).
        {"scale 1.7", {{0, 0, 3264, 1768}, 1.7}, {357, 391}, {2867, 1337}},
        {"offset work area", {{1920, 30, 1280, 994}, 1.0}, {280, 350}, {2896, 650}},
        {"no clamping when too big", {{0, 0, 200, 200}, 1.0}, {280, 350}, {-104, -174}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(initial_position(row.monitor, row.size), row.expected);
    }
}

TEST(BottomCentre, HalfTheWidthRoundedDown) {
    EXPECT_EQ(bottom_centre({100, 50}, {211, 230}), (PhysicalPosition{205, 280}));
    // Only the width is halved, not the sum with a negative position: 425 / 2 = 212, and -300 +
    // 212 = -88.
    EXPECT_EQ(bottom_centre({-300, -10}, {425, 675}), (PhysicalPosition{-88, 665}));
}

TEST(ModesThatMoveTheWindow, PetAndLiftedTakeTheAnchorAgainOnlyPetWalks) {
    EXPECT_TRUE(mode_moves_window("pet"));
    // "lifted" has a row in the panel table like "menu", yet it counts as moving the window.
    EXPECT_TRUE(mode_moves_window("lifted"));
    EXPECT_FALSE(mode_moves_window("menu"));
    EXPECT_TRUE(mode_walks("pet"));
    EXPECT_FALSE(mode_walks("lifted"));
}

}  // namespace
}  // namespace shell
