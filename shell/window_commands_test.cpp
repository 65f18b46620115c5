/*
 * Checks the pet window commands against a fake app whose window records its calls, holds settable
 * geometry and fails named operations on demand. Tests arrange the window, monitor or layout, run
 * a command, then compare the exact error text, the window and what the layout kept. Rows of a
 * table share one fake window, so what one row leaves there is seen by the next unless it is
 * reset. Poisoned layouts are made by throwing from inside with_layout.
 */
#include "shell/window_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "webshell/testing/fake_app.hpp"

namespace shell {
namespace {

using webshell::Monitor;
using webshell::PhysicalPosition;
using webshell::testing::FakeApp;
using webshell::testing::FakeWindow;

class WindowCommands : public ::testing::Test {
protected:
    FakeApp app;
    // GoogleTest builds a new fixture for each test, so neither a remembered anchor nor a poisoned
    // state, which cannot be reset, reaches the next one.
    WindowLayoutState state;

    FakeWindow& window() { return app.main_window(); }

    // Copies the fields out under the lock. On a poisoned state the check fails without ending the
    // test, and the copy comes back empty.
    WindowLayout layout() {
        WindowLayout copy;
        EXPECT_TRUE(state.with_layout([&](WindowLayout& fields) { copy = fields; }));
        return copy;
    }
    void remember(std::optional<std::string> last_mode, std::optional<PhysicalPosition> anchor) {
        // A fatal failure here returns from this helper only; the calling test goes on.
        ASSERT_TRUE(state.with_layout([&](WindowLayout& fields) {
            fields.last_mode = std::move(last_mode);
            fields.anchor = anchor;
        }));
    }
    // A holder that ends by an exception leaves the state poisoned.
    void poison() {
        try {
            // The exception unwinds through with_layout, whose guard sees one more uncaught
            // exception than at its start and sets the flag. It is swallowed here so that the test
            // can go on with the poisoned state.
            static_cast<void>(state.with_layout([](WindowLayout&) { throw std::runtime_error("holder failed"); }));
        } catch (const std::runtime_error&) {
        }
    }
    // The window's bottom-centre as it stands now.
    PhysicalPosition window_bottom_centre() {
        return {window().position.x + static_cast<std::int32_t>(window().size.width / 2),
                window().position.y + static_cast<std::int32_t>(window().size.height)};
    }
};

// The scale is clamped before it is applied: menu at 0.5 gives 168x368, which is 210x460 times
// 0.8, and pet at 3.5 gives 630x690, which is 210x230 times 3. The to-do panel is no plain
// multiple: 420x621 at 2, but 340x540 at 1.
TEST_F(WindowCommands, ModeSizesTheWindowInLogicalPixels) {
    const struct {
        const char* mode;
        double scale;
        const char* call;
    } rows[] = {
        {"pet", 2, "set_size(420x460)"},          {"todo", 2, "set_size(420x621)"},
        {"menu", 1, "set_size(210x460)"},         {"menu", 0.5, "set_size(168x368)"},
        {"reminder", 3.5, "set_size(630x690)"},   {"lifted", 3.5, "set_size(630x690)"},
        {"screenshot", 3.5, "set_size(630x690)"}, {"pet", 3.5, "set_size(630x690)"},
        {"todo", 3.5, "set_size(630x690)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " at " + std::to_string(row.scale));
        window().calls.clear();
        ASSERT_TRUE(set_window_mode(app, state, row.mode, row.scale).has_value());
        EXPECT_NE(std::find(window().calls.begin(), window().calls.end(), row.call), window().calls.end());
        EXPECT_EQ(layout().last_mode, row.mode);
    }
}

TEST_F(WindowCommands, PanelGrowsAroundTheAnchorWithinTheMargins) {
    window().monitor = Monitor{{0, 0, 1920, 1040}, 1.25};
    remember(std::nullopt, PhysicalPosition{1800, 1000});

    ASSERT_TRUE(set_window_mode(app, state, "todo", 1).has_value());

    EXPECT_EQ(window().size, (webshell::PhysicalSize{425, 675}));
    // Centring 425 on 1800 would put the left edge at 1588 and the right one at 2013, beyond 1920.
    // The panel is pushed left to 1465, which leaves 30 pixels free. The top needs no push: 1000 -
    // 675 = 325.
    EXPECT_EQ(window().position, (PhysicalPosition{1465, 325}));
    // The anchor, not the clamped position, is what the layout keeps.
    EXPECT_EQ(layout().anchor, (PhysicalPosition{1800, 1000}));
    EXPECT_EQ(layout().last_mode, "todo");
}

TEST_F(WindowCommands, FirstModeTakesTheAnchorFromTheWindow) {
    window().position = {1000, 500};
    window().size = {211, 230};
    ASSERT_TRUE(set_window_mode(app, state, "menu", 1).has_value());
    // 1000 + 211 / 2 is 1105, rounded down, and 500 + 230 is 730. The 210x460 menu then stands on
    // that point: 1105 - 105 = 1000 and 730 - 460 = 270.
    EXPECT_EQ(layout().anchor, (PhysicalPosition{1105, 730}));
    EXPECT_EQ(window().position, (PhysicalPosition{1000, 270}));
}

// The first step takes the anchor from the window, the panel step takes it again because the last
// mode was pet, and the final step reuses it because the last mode was a panel. Remembering the
// panel's clamped place instead would bring the pet back shifted.
TEST_F(WindowCommands, PanelAndBackReturnsThePetToTheSameBottomCentre) {
    const struct {
        const char* name;
        PhysicalPosition pet_at;
        const char* panel;
    } rows[] = {
        {"menu pushed down from the top", {30, 24}, "menu"},
        {"to-do pushed left from the right", {1686, 786}, "todo"},
        {"update pushed right from the left", {24, 786}, "update"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WindowLayoutState fresh;
        window().position = row.pet_at;
        window().size = {210, 230};
        const PhysicalPosition pet_centre = window_bottom_centre();

        ASSERT_TRUE(set_window_mode(app, fresh, "pet", 1).has_value());
        ASSERT_TRUE(set_window_mode(app, fresh, row.panel, 1).has_value());
        EXPECT_NE(window_bottom_centre(), pet_centre);  // the panel had to move off the edge
        ASSERT_TRUE(set_window_mode(app, fresh, "pet", 1).has_value());

        EXPECT_EQ(window().position, row.pet_at);
        EXPECT_EQ(window_bottom_centre(), pet_centre);
    }
}

// The previous mode decides, not claim, the one switched to. The stored (700, 900) differs from
// the window's own bottom-centre (405, 630), so the result tells which source was used.
TEST_F(WindowCommands, AnchorIsTakenAgainAfterPetAndLiftedOnly) {
    const struct {
        const char* last_mode;
        bool taken_again;
    } rows[] = {{"pet", true}, {"lifted", true}, {"menu", false}, {"todo", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.last_mode);
        remember(row.last_mode, PhysicalPosition{700, 900});
        window().position = {300, 400};
        window().size = {210, 230};
        ASSERT_TRUE(set_window_mode(app, state, "claim", 1).has_value());
        EXPECT_EQ(layout().anchor, (row.taken_again ? PhysicalPosition{405, 630} : PhysicalPosition{700, 900}));
    }
}

// Mode names are matched exactly, case and blanks included. Both checks come before the first
// window call, so the call list stays empty and the layout, empty or filled, stays as it was.
TEST_F(WindowCommands, BadModeOrScaleChangesNothing) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    const struct {
        const char* mode;
        double scale;
        const char* error;
    } rows[] = {
        {"Pet", 1, "未知的桌宠窗口模式"},  {"", 1, "未知的桌宠窗口模式"},
        {"pet ", 1, "未知的桌宠窗口模式"}, {"pet", std::nan(""), "桌宠缩放值无效"},
        {"pet", INF, "桌宠缩放值无效"},    {"Pet", -INF, "桌宠缩放值无效"},  // the scale is checked first
    };
    for (const bool with_state : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.mode) + (with_state ? " with state" : " from empty"));
            WindowLayoutState fresh;
            if (with_state) {
                ASSERT_TRUE(fresh.with_layout([](WindowLayout& fields) {
                    fields.last_mode = "pet";
                    fields.anchor = PhysicalPosition{1, 2};
                }));
            }
            window().calls.clear();
            const auto result = set_window_mode(app, fresh, row.mode, row.scale);
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), row.error);
            EXPECT_TRUE(window().calls.empty());
            WindowLayout after;
            ASSERT_TRUE(fresh.with_layout([&](WindowLayout& fields) { after = fields; }));
            EXPECT_EQ(after.anchor, with_state ? std::optional(PhysicalPosition{1, 2}) : std::nullopt);
            EXPECT_EQ(after.last_mode, with_state ? std::optional<std::string>("pet") : std::nullopt);
        }
    }
}

// Rows follow the order of the calls. A failed read ends the command before the layout is touched;
// from set_size on the anchor is already stored, but last_mode is written only after both window
// changes succeed.
TEST_F(WindowCommands, ModeFailuresInOrderAndWhatTheyLeave) {
    const struct {
        const char* failing;
        const char* error;
        bool anchor_stored;
        bool resized;
    } rows[] = {
        {"current_monitor", "无法读取显示器信息：no display", false, false},
        {"outer_position", "无法读取桌宠位置：no display", false, false},
        {"outer_size", "无法读取桌宠尺寸：no display", false, false},
        {"set_size", "无法调整桌宠窗口：no display", true, false},
        {"set_position", "无法定位桌宠窗口：no display", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.failing);
        WindowLayoutState fresh;
        // Assigning the map drops the failure of the row before, so one operation fails at a time.
        window().failures = {{row.failing, "no display"}};
        // Reset so that a height of 460 can only come from this row's set_size.
        window().logical_size = {0, 0};
        const auto result = set_window_mode(app, fresh, "menu", 1);
        ASSERT_FALSE(result.has_value());
        // The expected text is the command's prefix, a full-width colon and the cause injected
        // above.
        EXPECT_EQ(result.error(), row.error);
        WindowLayout after;
        ASSERT_TRUE(fresh.with_layout([&](WindowLayout& fields) { after = fields; }));
        EXPECT_EQ(after.anchor.has_value(), row.anchor_stored);
        EXPECT_FALSE(after.last_mode.has_value());
        EXPECT_EQ(window().logical_size.second == 460, row.resized);
    }
}

TEST_F(WindowCommands, ModeWithoutMonitorOrWindow) {
    // A missing monitor is not a shell error, so the message stands alone with no cause behind it.
    window().monitor = std::nullopt;
    auto result = set_window_mode(app, state, "pet", 1);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "无法定位当前显示器");

    app.windows.clear();
    result = set_window_mode(app, state, "pet", 1);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "无法找到桌宠窗口");
}

// The first locked step already fails, ahead of set_size, so the fake's logical size keeps its
// starting value.
TEST_F(WindowCommands, PoisonedLayoutFailsTheModeBeforeTheWindowChanges) {
    poison();
    const auto result = set_window_mode(app, state, "menu", 1);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "桌宠窗口布局状态暂时不可用");
    EXPECT_EQ(window().logical_size, (std::pair<double, double>{0, 0}));
}

// Poisons the layout from inside the window operation, as a holder failing between
// the two locked steps of set_window_mode would.
class PoisoningWindow : public FakeWindow {
public:
    explicit PoisoningWindow(WindowLayoutState& state) : m_state(state) {}
    webshell::Result<void> set_position(PhysicalPosition p) override {
        try {
            // Takes the layout's mutex, which is not recursive. This works only because
            // set_window_mode holds no lock while it calls the window.
            static_cast<void>(m_state.with_layout([](WindowLayout&) { throw std::runtime_error("holder failed"); }));
        } catch (const std::runtime_error&) {
        }
        // The move itself still succeeds, so only the recording step after it can fail.
        return FakeWindow::set_position(p);
    }

private:
    WindowLayoutState& m_state;
};

TEST_F(WindowCommands, PoisonedAfterTheMoveReportsItAndKeepsTheWindowChanged) {
    auto poisoning = std::make_shared<PoisoningWindow>(state);
    poisoning->position = {1000, 500};
    app.windows["main"] = poisoning;

    const auto result = set_window_mode(app, state, "menu", 1);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "桌宠窗口布局状态暂时不可用");
    EXPECT_EQ(poisoning->logical_size, (std::pair<double, double>{210, 460}));
    // A 210x460 window here has its bottom-centre at (1140, 850): the menu was sized and placed as
    // usual, and the late error rolls nothing back.
    EXPECT_EQ(poisoning->position, (PhysicalPosition{1035, 390}));
}

// A boundary counts as hit only when the step was cut short: 1690 + 10 stops at 1698, while
// standing at 12 without a step is no hit.
TEST_F(WindowCommands, WalkStepsAndTheirBoundaries) {
    const struct {
        const char* name;
        std::int32_t left;
        double delta_x;
        bool hit_boundary;
        std::int32_t x;
    } rows[] = {
        {"left at the left margin", 12, -5, true, 12},
        {"standing at the left margin", 12, 0, false, 12},
        {"right", 500, 4, false, 504},
        {"right into the margin", 1690, 10, true, 1698},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        window().position = {row.left, 786};
        window().size = {210, 230};
        const auto result = move_pet_window(app, state, row.delta_x);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->hit_boundary, row.hit_boundary);
        EXPECT_EQ(result->x, row.x);
        EXPECT_EQ(window().position, (PhysicalPosition{row.x, 786}));
    }
}

// In pet mode the step ends at 503, so the anchor becomes 503 + 105 = 608 and 786 + 230 = 1016.
// Lifted keeps the old anchor here, although the next mode change would take it again: walking and
// moving the window are separate properties of a mode.
TEST_F(WindowCommands, WalkingCarriesTheAnchorOnlyInPetMode) {
    const struct {
        std::optional<std::string> last_mode;
        std::optional<PhysicalPosition> anchor_after;
    } rows[] = {
        {"pet", PhysicalPosition{608, 1016}},
        {"menu", PhysicalPosition{1, 2}},
        {"lifted", PhysicalPosition{1, 2}},
        {std::nullopt, PhysicalPosition{1, 2}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.last_mode.value_or("no mode"));
        remember(row.last_mode, PhysicalPosition{1, 2});
        window().position = {500, 786};
        window().size = {211, 230};
        ASSERT_TRUE(move_pet_window(app, state, 3).has_value());
        EXPECT_EQ(window().position.x, 503);
        EXPECT_EQ(layout().anchor, row.anchor_after);
    }
}

// A poisoned layout stops set_window_mode, but a walk needs no anchor to find its target, so it
// still moves and reports success.
TEST_F(WindowCommands, WalkIgnoresAPoisonedLayout) {
    poison();
    window().position = {500, 786};
    const auto result = move_pet_window(app, state, -2);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->x, 498);
    EXPECT_EQ(window().position, (PhysicalPosition{498, 786}));
}

TEST_F(WindowCommands, WalkFailuresInOrder) {
    const struct {
        const char* failing;
        const char* error;
    } rows[] = {
        {"current_monitor", "无法读取显示器信息：gone"},
        {"outer_position", "无法读取桌宠位置：gone"},
        {"outer_size", "无法读取桌宠尺寸：gone"},
        {"set_position", "无法移动桌宠：gone"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.failing);
        // With pet as the last mode a successful walk would carry the anchor along. That it stays
        // at (1, 2) shows it is written only after the move succeeds.
        remember("pet", PhysicalPosition{1, 2});
        window().failures = {{row.failing, "gone"}};
        const auto result = move_pet_window(app, state, 3);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), row.error);
        EXPECT_EQ(layout().anchor, (PhysicalPosition{1, 2}));
    }
    window().failures.clear();
    window().monitor = std::nullopt;
    EXPECT_EQ(move_pet_window(app, state, 3).error(), "无法定位当前显示器");
    app.windows.clear();
    EXPECT_EQ(move_pet_window(app, state, 3).error(), "无法找到桌宠窗口");
}

TEST_F(WindowCommands, CursorInLogicalPixelsFromTheWindowCorner) {
    window().position = {1000, 400};
    window().window_scale = 2;
    app.cursor = webshell::CursorPoint{990, 1001};
    const auto result = get_window_cursor_position(app);
    ASSERT_TRUE(result.has_value());
    EXPECT_DOUBLE_EQ(result->x, -5);
    // 1001 - 400 = 601, halved to 300.5: the fraction is kept, not rounded to a pixel.
    EXPECT_DOUBLE_EQ(result->y, 300.5);
}

// Several failures stand at once, and lifting them one by one shows the order of the reads:
// cursor, position, scale. The window lookup comes before them all but is tested last, by emptying
// the app.
TEST_F(WindowCommands, CursorFailuresInOrder) {
    app.cursor = std::unexpected(std::string("no pointer"));
    window().failures = {{"outer_position", "gone"}, {"scale_factor", "gone"}};
    EXPECT_EQ(get_window_cursor_position(app).error(), "无法读取鼠标位置：no pointer");
    app.cursor = webshell::CursorPoint{1, 1};
    EXPECT_EQ(get_window_cursor_position(app).error(), "无法读取桌宠位置：gone");
    window().failures.erase("outer_position");
    EXPECT_EQ(get_window_cursor_position(app).error(), "无法读取屏幕缩放：gone");
    app.windows.clear();
    EXPECT_EQ(get_window_cursor_position(app).error(), "无法找到桌宠窗口");
}

TEST_F(WindowCommands, PassthroughSwitchesTheWindow) {
    ASSERT_TRUE(set_window_passthrough(app, true).has_value());
    EXPECT_TRUE(window().ignores_cursor);
    ASSERT_TRUE(set_window_passthrough(app, false).has_value());
    EXPECT_FALSE(window().ignores_cursor);

    // A refusal by the shell comes back with its cause; the lookup error below has none.
    window().failures = {{"set_ignore_cursor_events", "no input shape"}};
    EXPECT_EQ(set_window_passthrough(app, true).error(), "无法设置窗口穿透：no input shape");
    app.windows.clear();
    EXPECT_EQ(set_window_passthrough(app, true).error(), "无法找到桌宠窗口");
}

TEST_F(WindowCommands, InitialPlacementAtTheBottomRight) {
    window().monitor = Monitor{{0, 0, 3264, 1768}, 1.7};
    window().size = {357, 391};
    place_pet_window_initially(app);
    // 3264 - 357 - 40 = 2867 and 1768 - 391 - 40 = 1337, so 40 pixels stay free on the right and
    // below.
    EXPECT_EQ(window().position, (PhysicalPosition{2867, 1337}));

    // The first mode then takes its anchor from the placed window.
    ASSERT_TRUE(set_window_mode(app, state, "pet", 1.7).has_value());
    // 357 / 2 is 178, rounded down. The placement stored no anchor, so this mode change had to
    // take it from the window.
    EXPECT_EQ(layout().anchor, (PhysicalPosition{2867 + 178, 1337 + 391}));
}

TEST_F(WindowCommands, InitialPlacementSkipsWhatItCannotRead) {
    const struct {
        const char* name;
        std::map<std::string, std::string> failures;
        bool has_monitor;
    } rows[] = {
        {"monitor error", {{"current_monitor", "x"}}, true},
        {"no monitor", {}, false},
        {"size error", {{"outer_size", "x"}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        window().failures = row.failures;
        if (!row.has_monitor) window().monitor = std::nullopt;
        window().calls.clear();
        place_pet_window_initially(app);
        EXPECT_TRUE(std::none_of(window().calls.begin(), window().calls.end(),
                                 [](const std::string& call) { return call.starts_with("set_position"); }));
        EXPECT_EQ(window().position, (PhysicalPosition{100, 100}));
    }

    // A refused move is asked once and leaves the window where it was.
    window().failures = {{"set_position", "refused"}};
    window().monitor = Monitor{{0, 0, 1920, 1040}, 1.0};
    window().calls.clear();
    place_pet_window_initially(app);
    // The fake records refused calls too, so a count of one means a single attempt without a
    // retry.
    EXPECT_EQ(std::count_if(window().calls.begin(), window().calls.end(),
                            [](const std::string& call) { return call.starts_with("set_position"); }),
              1);
    EXPECT_EQ(window().position, (PhysicalPosition{100, 100}));

    // Without a pet window there is nothing to ask.
    const auto gone = app.windows.at("main");
    // The shared pointer keeps the window alive after the app lets go of it, so its call list can
    // still be read.
    gone->calls.clear();
    app.windows.clear();
    place_pet_window_initially(app);
    EXPECT_TRUE(gone->calls.empty());
}

}  // namespace
}  // namespace shell
