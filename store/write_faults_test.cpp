// The to-do and desktop-state saves against a full disk and failing file calls: each
// fault answers its step's text, the earlier data stays readable and unchanged, and
// the next save after the fault succeeds.
#include <gtest/gtest.h>

#include "store/store.hpp"
#include "store/testing/temp_dir.hpp"
#include "webshell/testing/fake_app.hpp"
#include "webshell/testing/file_faults.hpp"

namespace {

namespace fs = std::filesystem;
using records::TodoItem;
using store::testing::read_file;
using webshell::testing::disk_full;
using webshell::testing::failing;
using webshell::testing::Fault;
using webshell::testing::fsync_fails;
using webshell::testing::rename_fails;
using webshell::testing::with_fault;

// The tag goes into each id and title, so lists with different tags differ in each entry and a
// read shows which save it came from. The count sets how large the saved file gets.
std::vector<TodoItem> todo_list(const std::string& tag, int count) {
    std::vector<TodoItem> items;
    for (int i = 0; i < count; ++i) {
        TodoItem item;
        item.id = tag + "-" + std::to_string(i);
        item.title = "待办 " + tag + " " + std::to_string(i);
        item.created_at = 1000 + static_cast<std::uint64_t>(i);
        items.push_back(item);
    }
    return items;
}

// `data` is declared before `app`, so it is built first and destroyed last, and the directory
// object outlives the app that holds its path. GoogleTest builds a new fixture for each test, but
// the rows within one test share it and have to clear the directory themselves.
class WriteFaultsTest : public ::testing::Test {
protected:
    WriteFaultsTest() { app.data_dir = data.path(); }
    fs::path file(std::string_view name) const { return data.path() / name; }

    store::testing::TempDir data;
    webshell::testing::FakeApp app;
};

TEST_F(WriteFaultsTest, ToDoSaveOverAnOldListKeepsItReadableAndTheNextSaveWorks) {
    struct Row {
        const char* name;
        Fault fault;
        const char* error;
    };
    // The rows follow the save's steps: write the temporary file, flush it, move the old list to
    // the backup, move the new list into place, and put the old one back if that fails. The text
    // before the colon names the step and the text after it is the system's wording for the errno,
    // so ENOSPC reads differently from the other failures.
    const Row rows[] = {
        {"the disk fills while the new list is written", disk_full(64), "无法保存本地待办：File too large"},
        {"the new list cannot be flushed", failing({fsync_fails("todos.json.tmp")}),
         "无法保存本地待办：Input/output error"},
        {"the old list cannot be moved to the backup", failing({rename_fails("todos.json", "todos.json.previous")}),
         "无法备份本地待办：Input/output error"},
        {"the new list cannot take its place, the old one is put back",
         failing({rename_fails("todos.json.tmp", "todos.json", ENOSPC)}), "无法更新本地待办：No space left on device"},
        {"the new list cannot take its place, nor can the old one be put back",
         failing({rename_fails("todos.json.tmp", "todos.json"), rename_fails("todos.json.previous", "todos.json")}),
         "无法更新本地待办：Input/output error"},
    };
    const auto old_list = todo_list("old", 3);
    const auto new_list = todo_list("new", 40);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the directory itself and not just its contents, so no list, backup or temporary
        // file carries over from the row before, and the save that follows has to work without an
        // existing directory.
        fs::remove_all(data.path());
        ASSERT_TRUE(store::write_todos(app, old_list).has_value());
        // Taken as raw bytes, so a rewrite that still parses to the same list would also be
        // noticed.
        const std::string old_bytes = read_file(file("todos.json"));

        // Only this save runs inside with_fault; the setup, the reads and the second save stay
        // outside it.
        const auto saved = with_fault(row.fault, [&] { return store::write_todos(app, new_list); });
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), row.error);
        // Either todos.json is untouched, or (both renames failed) the backup holds the old list.
        if (fs::exists(file("todos.json"))) {
            EXPECT_EQ(read_file(file("todos.json")), old_bytes);
        } else {
            EXPECT_EQ(read_file(file("todos.json.previous")), old_bytes);
        }
        EXPECT_EQ(store::read_todos(app).value(), old_list);

        ASSERT_TRUE(store::write_todos(app, new_list).has_value());
        EXPECT_EQ(store::read_todos(app).value(), new_list);
        // A finished save leaves no backup, so an outdated list cannot be picked up later in place
        // of the current one.
        EXPECT_FALSE(fs::exists(file("todos.json.previous")));
    }
}

TEST_F(WriteFaultsTest, FirstToDoSaveThatFailsLeavesAnEmptyListAndTheNextSaveWorks) {
    struct Row {
        const char* name;
        Fault fault;
        const char* error;
    };
    // With no earlier list there is nothing to back up, so no row fails that rename, and the last
    // step answers "无法创建" where replacing a list answers "无法更新".
    const Row rows[] = {
        {"the disk fills", disk_full(16), "无法保存本地待办：File too large"},
        {"the flush fails", failing({fsync_fails("todos.json.tmp")}), "无法保存本地待办：Input/output error"},
        {"the rename into place fails", failing({rename_fails("todos.json.tmp", "todos.json")}),
         "无法创建本地待办：Input/output error"},
    };
    const auto list = todo_list("first", 5);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(data.path());
        const auto saved = with_fault(row.fault, [&] { return store::write_todos(app, list); });
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), row.error);
        EXPECT_FALSE(fs::exists(file("todos.json")));
        // A missing file reads as an empty list and not as an error.
        EXPECT_EQ(store::read_todos(app).value(), std::vector<TodoItem>{});

        ASSERT_TRUE(store::write_todos(app, list).has_value());
        EXPECT_EQ(store::read_todos(app).value(), list);
    }
}

TEST_F(WriteFaultsTest, ABackupThatCannotBeClearedStopsTheSaveUntilItCan) {
    const auto old_list = todo_list("old", 2);
    const auto new_list = todo_list("new", 2);
    ASSERT_TRUE(store::write_todos(app, old_list).has_value());
    // A backup that cannot be removed: a folder with something in it.
    store::testing::write_file(file("todos.json.previous") / "stray", "x");
    // No fault is injected here: the folder under the backup's name is enough to stop the save,
    // and the error is that of the clearing step.
    const auto saved = store::write_todos(app, new_list);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "无法清理旧的待办备份：Is a directory");
    EXPECT_EQ(store::read_todos(app).value(), old_list);

    fs::remove_all(file("todos.json.previous"));
    // The same call succeeds once the folder is gone, so the refused attempt leaves nothing that
    // blocks later saves.
    ASSERT_TRUE(store::write_todos(app, new_list).has_value());
    EXPECT_EQ(store::read_todos(app).value(), new_list);
}

// Only the name and the claim time vary. The default action "idle" is also the one key in
// `actions`, so the two must be changed together.
records::DesktopState claimed_state(const std::string& name, std::uint64_t claimed_at) {
    records::LocalPet pet;
    pet.pet_key = "cat-01";
    pet.name = name;
    pet.resource_version = "v1";
    pet.format = "zanther-pet-sprite-multi-v1";
    pet.default_action = "idle";
    records::LocalAction idle;
    idle.name = "发呆";
    idle.frame_count = 8;
    pet.actions["idle"] = idle;
    return {pet, claimed_at};
}

TEST_F(WriteFaultsTest, DesktopStateSaveKeepsTheOldStateReadableAndTheNextSaveWorks) {
    struct Row {
        const char* name;
        Fault fault;
        const char* error;
    };
    const Row rows[] = {
        {"the disk fills", disk_full(100), "无法保存桌宠数据：File too large"},
        {"the flush fails", failing({fsync_fails("desktop-state.json.tmp")}), "无法保存桌宠数据：Input/output error"},
        {"the rename into place fails", failing({rename_fails("desktop-state.json.tmp", "desktop-state.json", ENOSPC)}),
         "无法更新桌宠数据：No space left on device"},
    };
    const auto old_state = claimed_state("小栗", 1700000000);
    // The 400-letter name makes the new state clearly larger than the old one.
    const auto new_state = claimed_state(std::string(400, 'n'), 1700000500);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(data.path());
        ASSERT_TRUE(store::write_desktop_state(app, old_state).has_value());
        const std::string old_bytes = read_file(file("desktop-state.json"));

        const auto saved = with_fault(row.fault, [&] { return store::write_desktop_state(app, new_state); });
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), row.error);
        // Holds for each row without a look at a backup, unlike the to-do list: the old file must
        // stay in place whichever step fails.
        EXPECT_EQ(read_file(file("desktop-state.json")), old_bytes);
        // States are compared through their JSON, so a field that to_json leaves out would not be
        // checked.
        EXPECT_EQ(records::to_json(store::read_desktop_state(app).value()), records::to_json(old_state));

        ASSERT_TRUE(store::write_desktop_state(app, new_state).has_value());
        EXPECT_EQ(records::to_json(store::read_desktop_state(app).value()), records::to_json(new_state));
    }
}

}  // namespace
