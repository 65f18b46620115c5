/*
 * Sends requests built by make_invoke to dispatch_command against a FakeApp and reads the recorded
 * answers through answer_of. The fixture's data directory is an error, so the error text tells a
 * command whose arguments were accepted from one stopped at its arguments. Commands that run as
 * tasks are read only after join_tasks, inline ones straight after the dispatch. The last test
 * builds its own app without managed state, to make a task throw.
 */
#include "shell/dispatch.hpp"

#include <gtest/gtest.h>

#include "shell/window_commands.hpp"
#include "update/update.hpp"
#include "webshell/testing/fake_app.hpp"

namespace {

using nlohmann::json;
using webshell::testing::answer_of;
using webshell::testing::FakeApp;
using webshell::testing::make_invoke;

struct DispatchTest : ::testing::Test {
    DispatchTest() {
        app.states.manage(std::make_shared<shell::WindowLayoutState>());
        app.states.manage(std::make_shared<update::PendingAppUpdate>());
        // A data directory that cannot exist, so any command that reads the list fails
        // with the store's text instead of the shell's.
        app.data_dir = std::unexpected(std::string("no data directory in this test"));
    }
    FakeApp app;
};

// The whole name counts: another case, a space at either end, a letter too few or too many each
// make a known name unknown. A known name sent without its arguments still gives true, as for
// claim_pet, because the request is then answered with the missing argument.
TEST_F(DispatchTest, NamesMatchExactly) {
    const std::pair<const char*, bool> rows[] = {
        {"load_todos", true},
        {"Load_todos", false},
        {"load_todos ", false},
        {" load_todos", false},
        {"load_todo", false},
        {"load_todoss", false},
        {"", false},
        {"claim_pet", true},
        {"restart_app", true},
        {"capture_screen_region", true},
        {"update_todo", true},
        {"plugin|x", false},
    };
    for (const auto& [name, handled] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(shell::dispatch_command(make_invoke(app, name)), handled);
    }
    // Some of the names above start tasks that use app, so these have to end before the fixture is
    // destroyed.
    app.join_tasks();
}

TEST_F(DispatchTest, ArgumentsAreTakenInOrderAndStopAtTheFirstBadOne) {
    struct Row {
        const char* command;
        json args;
        const char* error;
    };
    // Where a row has more than one gap, the error names the first in the fixed order. With only
    // dueAt 1.5, create_todo reports title, which is taken earlier; with a title and a null dueAt
    // it passes both and the absent reminderMinutes, and stops at reminderContentHidden.
    const Row rows[] = {
        {"create_todo", {{"dueAt", 1.5}}, "command `create_todo` is missing the argument `title`"},
        {"create_todo",
         {{"title", "x"}, {"dueAt", 1.5}, {"reminderContentHidden", false}},
         "invalid argument `dueAt` for command `create_todo`: expected an integer from 0 to 18446744073709551615, found a floating-point number"},
        {"create_todo",
         {{"title", "x"}, {"dueAt", -1}, {"reminderContentHidden", false}},
         "invalid argument `dueAt` for command `create_todo`: expected an integer from 0 to 18446744073709551615, found a negative integer"},
        {"create_todo",
         {{"title", "x"}, {"dueAt", nullptr}},
         "command `create_todo` is missing the argument `reminderContentHidden`"},
        {"update_todo", {{"title", "x"}}, "command `update_todo` is missing the argument `id`"},
        {"set_todo_completed",
         {{"id", "a"}, {"completed", "yes"}},
         "invalid argument `completed` for command `set_todo_completed`: expected a boolean, found a string"},
        {"set_window_mode", json::object(), "command `set_window_mode` is missing the argument `mode`"},
        {"set_window_mode", {{"mode", "pet"}}, "command `set_window_mode` is missing the argument `scale`"},
        {"move_pet_window",
         {{"deltaX", "1"}},
         "invalid argument `deltaX` for command `move_pet_window`: expected a number, found a string"},
        {"load_action_speech", json::object(), "command `load_action_speech` is missing the argument `actionName`"},
        {"set_autostart_enabled",
         {{"enabled", 1}},
         "invalid argument `enabled` for command `set_autostart_enabled`: expected a boolean, found an integer"},
        {"claim_pet", {{"onEvent", "nimb-channel:1"}}, "command `claim_pet` is missing the argument `claimCode`"},
        {"claim_pet",
         {{"claimCode", "ABCD"}, {"onEvent", 5}},
         "invalid argument `onEvent` for command `claim_pet`: expected a channel, found an integer"},
        {"install_app_update", json::object(), "command `install_app_update` is missing the argument `onEvent`"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command + (" " + row.args.dump()));
        auto request = make_invoke(app, row.command, row.args);
        ASSERT_TRUE(shell::dispatch_command(request));
        // Task commands such as install_app_update report even a bad argument from their task, so
        // the error can be read only after the join.
        app.join_tasks();
        ASSERT_EQ(answer_of(request).answers, 1);
        EXPECT_EQ(answer_of(request).error, row.error);
    }
}

TEST_F(DispatchTest, AbsentAndNullOptionalIntegersAreTheSame) {
    // Both get past the arguments to the body, which then fails on the data directory.
    for (bool with_null : {true, false}) {
        json args = {{"title", "buy milk"}, {"reminderContentHidden", false}};
        if (with_null) args["dueAt"] = nullptr;
        auto request = make_invoke(app, "create_todo", args);
        ASSERT_TRUE(shell::dispatch_command(request));
        ASSERT_TRUE(answer_of(request).error);
        // With position 0, rfind can match only at the start, so this is a prefix test. The
        // shell's argument errors begin in English; the Chinese opening shows that the body was
        // reached.
        EXPECT_EQ(answer_of(request).error->rfind("无法", 0), 0u) << *answer_of(request).error;
    }
}

TEST_F(DispatchTest, InlineCommandsAnswerValuesAsJson) {
    app.button_down = true;
    auto button = make_invoke(app, "is_primary_mouse_button_down", {{"ignored", 1}});
    ASSERT_TRUE(shell::dispatch_command(button));
    EXPECT_EQ(answer_of(button).value, "true");

    // The answer is the cursor relative to the window, divided by its scale: (490 - 500) / 2 = -5
    // and (310 - 300) / 2 = 5. A cursor left of the window gives a negative x, not an error.
    app.main_window().position = {500, 300};
    app.main_window().window_scale = 2;
    app.cursor = webshell::CursorPoint{490, 310};
    auto cursor = make_invoke(app, "get_window_cursor_position");
    ASSERT_TRUE(shell::dispatch_command(cursor));
    EXPECT_EQ(answer_of(cursor).value, R"({"x":-5.0,"y":5.0})");

    // The integer 1 is accepted as the number scale, and the success of a command with nothing to
    // return is the value null.
    auto mode = make_invoke(app, "set_window_mode", {{"mode", "pet"}, {"scale", 1}});
    ASSERT_TRUE(shell::dispatch_command(mode));
    EXPECT_EQ(answer_of(mode).value, "null");

    app.autostart_facility.enabled = true;
    auto autostart = make_invoke(app, "get_autostart_enabled");
    ASSERT_TRUE(shell::dispatch_command(autostart));
    EXPECT_EQ(answer_of(autostart).value, "true");
}

TEST_F(DispatchTest, TaskCommandsAnswerFromTheirTask) {
    // Without the window `main` the capture fails at once, from its task.
    app.windows.clear();
    auto first = make_invoke(app, "capture_screen_region");
    auto second = make_invoke(app, "capture_screen_region");
    ASSERT_TRUE(shell::dispatch_command(first));
    ASSERT_TRUE(shell::dispatch_command(second));
    app.join_tasks();
    // One answer on each request shows that two captures started together neither share nor lose
    // one.
    for (auto* request : {&first, &second}) {
        EXPECT_EQ(answer_of(*request).answers, 1);
        EXPECT_EQ(answer_of(*request).error, "无法找到桌宠窗口");
    }
}

// Stands outside the fixture, whose constructor registers the very state that must be absent here.
TEST(DispatchTasks, ATaskThatThrowsAnswersWithTheShellsErrorAndTheProcessGoesOn) {
    // No managed state registered: taking it throws inside the task.
    FakeApp bare;
    auto request = make_invoke(bare, "check_app_update");
    ASSERT_TRUE(shell::dispatch_command(request));
    bare.join_tasks();
    EXPECT_EQ(answer_of(request).answers, 1);
    EXPECT_EQ(answer_of(request).error, "command `check_app_update` failed unexpectedly: managed state missing");
}

}  // namespace
