#include "shell/todo_commands.hpp"

#include <gtest/gtest.h>

#include "store/testing/temp_dir.hpp"
#include "webshell/testing/fake_app.hpp"

namespace {

namespace fs = std::filesystem;
using records::TodoItem;
using std::nullopt;
using store::ClockReading;
using store::testing::read_file;
using store::testing::write_file;

// Answers the readings in turn and repeats the last one; counts the reads.
struct SteppedClock {
    // Needs at least one entry, since the index below is capped at size() - 1. An entry may be an
    // error, which plays a clock fault.
    std::vector<records::Result<ClockReading>> readings;
    // Held by pointer so that the functions made by clock() and this object see the same count; a
    // test can then read it after the command has run.
    std::shared_ptr<int> reads = std::make_shared<int>(0);
    store::WallClock clock() const {
        // Captures copies, so the function may outlive the struct; the fixture's own clock is made
        // from a temporary.
        return [readings = readings, reads = reads]() {
            // With two readings, the calls numbered 0, 1 and 2 get the indexes 0, 1 and 1.
            const auto index = std::min<std::size_t>(static_cast<std::size_t>((*reads)++), readings.size() - 1);
            return readings[index];
        };
    }
};

// Sets no due time, reminder or completion; tests that need those add them to the returned entry.
TodoItem stored_item(std::string id, std::string title) {
    TodoItem item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.created_at = 1000;
    return item;
}

// GoogleTest builds a new fixture object for each test, so no list carries over from one test to
// the next.
class TodoCommands : public ::testing::Test {
protected:
    TodoCommands() { app.data_dir = tmp.path(); }
    fs::path todos_file() const { return tmp.path() / "todos.json"; }
    // Stores the list compactly, so a rewrite (always pretty) shows in the bytes.
    void store_compact(const std::vector<TodoItem>& items) const { write_file(todos_file(), records::to_json(items)); }
    // Compares the whole file, so it catches a missing write as well as an unexpected change to
    // another entry.
    bool rewritten(const std::vector<TodoItem>& expected) const {
        return read_file(todos_file()) == records::to_json_pretty(expected);
    }
    // Reads back through the command under test; value() throws on an error, so an unreadable list
    // fails the test instead of passing as empty.
    std::vector<TodoItem> stored() { return shell::load_todos(app).value(); }

    store::testing::TempDir tmp;
    webshell::testing::FakeApp app;
    // Stands still at 1,700,000,000 s plus 250,000,000 ns, which the commands store as
    // 1,700,000,000,250 ms.
    store::WallClock clock = SteppedClock{{ClockReading{1'700'000'000, 250'000'000}}}.clock();
};

TEST_F(TodoCommands, CreatePutsTheNewEntryFirstWithAnIdFromTwoClockReadings) {
    store_compact({stored_item("old", "旧的")});
    // Both readings fall in the same millisecond and differ only below it, so the id shows which
    // reading feeds which half.
    const SteppedClock stepped{{ClockReading{1'700'000'000, 123'456'789}, ClockReading{1'700'000'000, 123'999'001}}};
    const auto created = shell::create_todo(app, "  交报告  ", 1'700'000'600'000, 15, true, 30, stepped.clock());
    ASSERT_TRUE(created.has_value()) << created.error();
    // The first half is the first reading in milliseconds, the second half the second reading in
    // nanoseconds: 1,700,000,000 s and 123,999,001 ns give 1700000000123999001.
    EXPECT_EQ(created->id, "1700000000123-1700000000123999001");
    EXPECT_EQ(created->title, "交报告");
    EXPECT_EQ(created->created_at, 1'700'000'000'123u);
    EXPECT_EQ(created->due_at, 1'700'000'600'000u);
    EXPECT_EQ(created->reminder_minutes, 15u);
    EXPECT_TRUE(created->reminder_content_hidden);
    EXPECT_EQ(created->reminder_repeat_minutes, 30u);
    EXPECT_FALSE(created->reminded_at.has_value());
    EXPECT_FALSE(created->completed_at.has_value());
    const auto list = stored();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], *created);
    EXPECT_EQ(list[1].id, "old");
    // One read for created_at and one for the id; a further read would go unnoticed in the values,
    // because the clock repeats its last reading.
    EXPECT_EQ(*stepped.reads, 2);
}

TEST_F(TodoCommands, CreateDropsTheHiddenFlagWithoutAReminder) {
    // The flag goes in as true with a due time but no reminder, and is expected back as false
    // rather than as an error.
    const auto created = shell::create_todo(app, "t", 5, nullopt, true, nullopt, clock);
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_FALSE(created->reminder_content_hidden);
}

TEST_F(TodoCommands, FailedChecksAndClockFaultsWriteNothing) {
    const std::string before = records::to_json(std::vector<TodoItem>{stored_item("a", "a")});
    write_file(todos_file(), before);
    const SteppedClock first_fails{{std::unexpected(std::string("clock before epoch"))}};
    // Good for a single command: the count is shared by all functions made from it, so a second
    // command would start at the error. first_fails can be reused, as its one reading repeats.
    const SteppedClock second_fails{{ClockReading{1, 0}, std::unexpected(std::string("clock jumped back"))}};
    struct Case {
        const char* name;
        records::Result<TodoItem> result;
        std::string error;
    };
    // The commands run in order while this array is built, before the loop checks any result.
    // Uncompleting an unknown id is given the failing clock on purpose: getting the lookup error
    // shows that the clock was not read.
    const Case cases[] = {
        {"bad title", shell::create_todo(app, " ", nullopt, nullopt, false, nullopt, clock),
         "待办内容需要是 1 到 120 个字符的一句话"},
        {"reminder without due", shell::create_todo(app, "t", nullopt, 5, false, nullopt, clock),
         "请先设置完成时间，再选择提醒"},
        {"first clock reading", shell::create_todo(app, "t", nullopt, nullopt, false, nullopt, first_fails.clock()),
         "系统时间异常：clock before epoch"},
        {"second clock reading", shell::create_todo(app, "t", nullopt, nullopt, false, nullopt, second_fails.clock()),
         "系统时间异常：clock jumped back"},
        {"update rule before lookup", shell::update_todo(app, "missing", "t", nullopt, nullopt, false, 5),
         "请先开启提醒，再设置提醒频率"},
        {"update unknown id", shell::update_todo(app, "missing", "t", nullopt, nullopt, false, nullopt),
         "没有找到这条待办"},
        {"complete: clock before lookup", shell::set_todo_completed(app, "missing", true, first_fails.clock()),
         "系统时间异常：clock before epoch"},
        {"complete unknown id", shell::set_todo_completed(app, "missing", false, first_fails.clock()),
         "没有找到这条待办"},
        {"remind: clock before lookup", shell::mark_todo_reminded(app, "missing", first_fails.clock()),
         "系统时间异常：clock before epoch"},
        {"remind unknown id", shell::mark_todo_reminded(app, "missing", clock), "没有找到这条待办"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result.has_value());
        EXPECT_EQ(c.result.error(), c.error);
    }
    EXPECT_EQ(shell::delete_todo(app, "missing").error(), "没有找到这条待办");
    // The list was stored compactly, so even saving the same entries again would show up here.
    EXPECT_EQ(read_file(todos_file()), before);
    // The list must be the directory's sole entry, so a failed command may not leave a temporary
    // or backup file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST_F(TodoCommands, ACorruptListIsReportedAndNeverOverwritten) {
    // JSON cut off in the middle of an entry, so it cannot be parsed.
    write_file(todos_file(), "[{\"id\": \"a\"");
    // A readable earlier copy lies beside the broken list, to show that the commands report the
    // damage and do not quietly fall back to it.
    write_file(tmp.path() / "todos.json.previous", records::to_json_pretty(std::vector<TodoItem>{}));
    const auto created = shell::create_todo(app, "t", nullopt, nullopt, false, nullopt, clock);
    ASSERT_FALSE(created.has_value());
    // Just the fixed start of the message is compared; the detail after the colon is left open.
    EXPECT_TRUE(created.error().starts_with("本地待办数据已损坏：")) << created.error();
    EXPECT_TRUE(shell::delete_todo(app, "a").error().starts_with("本地待办数据已损坏："));
    EXPECT_TRUE(shell::load_todos(app).error().starts_with("本地待办数据已损坏："));
    EXPECT_EQ(read_file(todos_file()), "[{\"id\": \"a\"");
    EXPECT_FALSE(fs::exists(tmp.path() / "todos.json.tmp"));
}

TEST_F(TodoCommands, UpdateForgetsTheLastReminderOnlyWhenTheReminderChanged) {
    TodoItem base = stored_item("a", "旧标题");
    base.due_at = 5000;
    base.reminder_minutes = 5;
    base.reminder_repeat_minutes = 15;
    // Both times are set so that each row can show that reminded_at follows the reminder settings
    // while completed_at survives every update.
    base.reminded_at = 4800;
    base.completed_at = 4900;
    struct Case {
        const char* name;
        std::optional<std::uint64_t> due_at, reminder_minutes, repeat;
        bool keeps_reminded_at;
    };
    // The rows are measured against the base of 5000, 5 and 15. The middle three change one value
    // each, so each part of the comparison in update_todo is tested by itself.
    const Case cases[] = {
        {"only the title", 5000, 5, 15, true},
        {"due time", 6000, 5, 15, false},
        {"reminder", 5000, 30, 15, false},
        {"repeat to none", 5000, 5, nullopt, false},
        {"everything removed", nullopt, nullopt, nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored afresh for each row, so no row starts from the result of the one before, and the
        // file is compact again for the rewrite check.
        store_compact({base});
        const auto updated = shell::update_todo(app, "a", " 新标题 ", c.due_at, c.reminder_minutes, true, c.repeat);
        ASSERT_TRUE(updated.has_value()) << updated.error();
        TodoItem expected = base;
        expected.title = "新标题";
        expected.due_at = c.due_at;
        expected.reminder_minutes = c.reminder_minutes;
        expected.reminder_repeat_minutes = c.repeat;
        // The update passes the hidden flag as true in every row, but it is kept only where there
        // is a reminder; the last row loses it.
        expected.reminder_content_hidden = c.reminder_minutes.has_value();
        if (!c.keeps_reminded_at) expected.reminded_at.reset();
        EXPECT_EQ(*updated, expected);
        EXPECT_TRUE(rewritten({expected}));
    }
}

TEST_F(TodoCommands, ADuplicatedIdChangesTheFirstEntryAndDeleteRemovesAll) {
    // The two entries with the same id stand on either side of another one, so a delete that
    // stopped at the first match would leave the last entry behind.
    const std::vector<TodoItem> list = {stored_item("x", "one"), stored_item("y", "other"), stored_item("x", "two")};
    store_compact(list);
    const auto updated = shell::update_todo(app, "x", "changed", nullopt, nullopt, false, nullopt);
    ASSERT_TRUE(updated.has_value());
    auto after = stored();
    EXPECT_EQ(after[0].title, "changed");
    EXPECT_EQ(after[2].title, "two");

    ASSERT_TRUE(shell::mark_todo_reminded(app, "x", clock).has_value());
    ASSERT_TRUE(shell::set_todo_completed(app, "x", true, clock).has_value());
    // Read again because stored() returns a snapshot, which does not follow later commands.
    after = stored();
    EXPECT_EQ(after[0].reminded_at, 1'700'000'000'250u);
    EXPECT_EQ(after[0].completed_at, 1'700'000'000'250u);
    EXPECT_FALSE(after[2].reminded_at.has_value());
    EXPECT_FALSE(after[2].completed_at.has_value());

    ASSERT_TRUE(shell::delete_todo(app, "x").has_value());
    // Both entries named x are gone and the one between them is kept.
    EXPECT_EQ(stored(), std::vector<TodoItem>{stored_item("y", "other")});
    // An id is matched byte for byte.
    EXPECT_EQ(shell::delete_todo(app, "Y").error(), "没有找到这条待办");
}

TEST_F(TodoCommands, CompletingReplacesTheTimeAndUncompletingKeepsTheReminder) {
    TodoItem item = stored_item("a", "t");
    item.reminded_at = 77;
    item.completed_at = 10;
    store_compact({item});
    const auto done = shell::set_todo_completed(app, "a", true, clock);
    ASSERT_TRUE(done.has_value());
    // The earlier time of 10 is overwritten, so completing a finished entry again moves its
    // completion time.
    EXPECT_EQ(done->completed_at, 1'700'000'000'250u);
    EXPECT_EQ(done->reminded_at, 77u);

    const auto undone = shell::set_todo_completed(app, "a", false, clock);
    ASSERT_TRUE(undone.has_value());
    EXPECT_FALSE(undone->completed_at.has_value());
    EXPECT_EQ(undone->reminded_at, 77u);

    // Not done and set to not done: answered unchanged, and the file is still written.
    store_compact({*undone});
    // No value changes here, yet the compact file must come out pretty-printed, which proves that
    // the write took place.
    EXPECT_EQ(shell::set_todo_completed(app, "a", false, clock).value(), *undone);
    EXPECT_TRUE(rewritten({*undone}));
}

TEST_F(TodoCommands, StoredEntriesAreNotCheckedAgainstTheRules) {
    // 200 characters is over the limit of 120, and the reminder below has no due time; as input,
    // both would be refused.
    TodoItem odd = stored_item("a", std::string(200, 'x'));
    odd.reminder_minutes = 7;
    store_compact({odd});
    EXPECT_EQ(shell::load_todos(app).value(), std::vector<TodoItem>{odd});
    // Works on the id alone, so the title and reminder that break the rules pass through
    // unchanged.
    const auto reminded = shell::mark_todo_reminded(app, "a", clock);
    ASSERT_TRUE(reminded.has_value());
    EXPECT_EQ(reminded->title, odd.title);
    EXPECT_EQ(reminded->reminder_minutes, 7u);
    // The very title that is already stored is refused here, because an update checks all of its
    // input anew.
    EXPECT_EQ(shell::update_todo(app, "a", odd.title, nullopt, nullopt, false, nullopt).error(),
              "待办内容需要是 1 到 120 个字符的一句话");
}

TEST_F(TodoCommands, AFailedSaveKeepsThePreviousListAndAnswersTheFailure) {
    store_compact({stored_item("a", "t")});
    fs::create_directories(tmp.path() / "todos.json.tmp");
    EXPECT_EQ(shell::create_todo(app, "new", nullopt, nullopt, false, nullopt, clock).error(),
              "无法保存本地待办：Is a directory");
    EXPECT_EQ(stored(), std::vector<TodoItem>{stored_item("a", "t")});
}

TEST_F(TodoCommands, NoDataDirectoryGivesAnEmptyListAndTheFirstSaveCreatesIt) {
    // Two levels are missing, so the first save has to create the parent directory as well.
    app.data_dir = tmp.path() / "not" / "yet";
    // A list that does not exist yet reads as empty, not as an error; this is what lets the first
    // create succeed.
    EXPECT_TRUE(shell::load_todos(app).value().empty());
    ASSERT_TRUE(shell::create_todo(app, "first", nullopt, nullopt, false, nullopt, clock).has_value());
    EXPECT_EQ(shell::load_todos(app).value().size(), 1u);
}

}  // namespace
