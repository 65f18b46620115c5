/*
 * Runs the reads and saves on real files in a temporary directory and compares the results, the
 * file names left behind and the error texts. Failures come from three sources: obstacles placed
 * on disk, a rename function that refuses chosen moves, and a child process killed part-way
 * through a save. The fixture names a data directory but does not create it, so each test begins
 * with nothing stored and puts down the files it needs.
 */
#include "store/store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "store/detail/todo_files.hpp"
#include "store/testing/temp_dir.hpp"
#include "test_support/file_modes.hpp"
#include "webshell/testing/fake_app.hpp"

namespace {

namespace fs = std::filesystem;
using records::TodoItem;
using store::testing::read_file;
using store::testing::TempDir;
using store::testing::write_file;

std::vector<TodoItem> todo_list(const std::string& tag, int count = 2) {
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

std::string pretty(const std::vector<TodoItem>& items) { return records::to_json_pretty(items); }

// Names only, in a set, because directory iteration has no fixed order. Comparing the whole set
// also reveals a leftover file that a test did not think to look for.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

class DataFiles : public ::testing::Test {
protected:
    // Points the app at a subdirectory that does not exist yet, so creating it is left to the code
    // under test or to the test's own files.
    DataFiles() { app.data_dir = dir(); }
    fs::path dir() const { return tmp.path() / "data"; }
    fs::path file(std::string_view name) const { return dir() / name; }

    TempDir tmp;
    webshell::testing::FakeApp app;
};

TEST_F(DataFiles, AnUnknownDataDirIsReportedByEveryOperation) {
    app.data_dir = std::unexpected(std::string("no home folder"));
    // The expected text shows how every message is built: the fixed part, a full-width colon, then
    // the cause exactly as it was given.
    const std::string expected = "无法定位本地数据目录：no home folder";
    EXPECT_EQ(store::application_data_dir(app).error(), expected);
    EXPECT_EQ(store::read_todos(app).error(), expected);
    EXPECT_EQ(store::write_todos(app, todo_list("a")).error(), expected);
    EXPECT_EQ(store::read_desktop_state(app).error(), expected);
    EXPECT_EQ(store::write_desktop_state(app, {}).error(), expected);
}

TEST_F(DataFiles, ReadsTheRightFileForEachSetOfFilesLeftBehind) {
    const auto old_list = todo_list("old");
    const auto new_list = todo_list("new", 3);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string_view, std::vector<TodoItem>>> files;
        std::vector<TodoItem> expected;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"only the temporary file", {{"todos.json.tmp", new_list}}, {}},
        {"main file", {{"todos.json", old_list}}, old_list},
        {"main and temporary", {{"todos.json", old_list}, {"todos.json.tmp", new_list}}, old_list},
        {"only the backup", {{"todos.json.previous", old_list}}, old_list},
        {"backup and temporary", {{"todos.json.previous", old_list}, {"todos.json.tmp", new_list}}, old_list},
        {"main and backup", {{"todos.json", new_list}, {"todos.json.previous", old_list}}, new_list},
        {"all three",
         {{"todos.json", new_list}, {"todos.json.previous", old_list}, {"todos.json.tmp", old_list}},
         new_list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        fs::create_directories(dir());
        for (const auto& [name, items] : c.files) write_file(file(name), pretty(items));
        const auto read = store::read_todos(app);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, c.expected);
    }
}

TEST_F(DataFiles, MissingDataDirReadsAsNothingStored) {
    EXPECT_EQ(store::read_todos(app).value(), std::vector<TodoItem>{});
    const auto state = store::read_desktop_state(app);
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->pet.has_value());
    EXPECT_FALSE(state->claimed_at.has_value());
    // Reading must not create the directory as a side effect.
    EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(DataFiles, ACorruptMainFileIsAnErrorEvenWithAGoodBackup) {
    write_file(file("todos.json.previous"), pretty(todo_list("old")));
    // In turn: an empty file, an array cut short, an item with only an id, a byte-order mark
    // before a valid list, two values in a row, and an object in place of the list.
    for (const std::string_view corrupt : {"", "[", "[{\"id\":\"a\"}]", "\xEF\xBB\xBF[]", "[] []", "{}"}) {
        SCOPED_TRACE(std::string(corrupt));
        write_file(file("todos.json"), corrupt);
        const auto read = store::read_todos(app);
        ASSERT_FALSE(read.has_value());
        EXPECT_TRUE(read.error().starts_with("本地待办数据已损坏：")) << read.error();
        // The message must be longer than its fixed part, which proves that a cause follows the
        // colon without tying the test to the parser's wording.
        EXPECT_GT(read.error().size(), std::string("本地待办数据已损坏：").size());
        // A failed read leaves the damaged bytes as they were, so whatever they still hold is not
        // lost.
        EXPECT_EQ(read_file(file("todos.json")), corrupt);
    }
}

TEST_F(DataFiles, AnUnreadableFileReportsTheSystemError) {
    // A directory passes the existence check but cannot be read as a file. Unlike a file with its
    // permissions taken away, it fails for root as well, so the test does not depend on who runs
    // it.
    fs::create_directories(file("todos.json"));
    EXPECT_EQ(store::read_todos(app).error(), "无法读取本地待办：Is a directory");
    fs::create_directories(file("desktop-state.json"));
    EXPECT_EQ(store::read_desktop_state(app).error(), "无法读取本地桌宠数据：Is a directory");
}

TEST_F(DataFiles, FirstSaveCreatesTheDirectoryAndLeavesOnlyTheList) {
    // Three levels are missing here, so the save has to create the parents too.
    app.data_dir = tmp.path() / "a" / "b" / "data";
    ASSERT_TRUE(store::write_todos(app, {}).has_value());
    EXPECT_EQ(files_in(tmp.path() / "a" / "b" / "data"), std::set<std::string>{"todos.json"});
    // An empty list is stored as an empty array, not as a missing file.
    EXPECT_EQ(read_file(tmp.path() / "a" / "b" / "data" / "todos.json"), "[]");
}

// Other local accounts must not read the to-do titles: whatever the umask, what a save
// creates is the user's alone. A folder that was there already keeps its mode (it may be
// the user's link to another disk, or opened up on purpose); a file a save replaces does not.
TEST_F(DataFiles, SavesAreReadableByTheUserOnly) {
    using test_support::permission_bits;
    // With this umask, ordinary creation would give 0755 for directories and 0644 for files. The
    // 0700 and 0600 expected below must therefore come from the save itself.
    const test_support::ScopedUmask usual_umask(022);
    app.data_dir = tmp.path() / "share" / "data";
    ASSERT_TRUE(store::write_todos(app, todo_list("a")).has_value());
    ASSERT_TRUE(store::write_desktop_state(app, {}).has_value());
    EXPECT_EQ(permission_bits(tmp.path() / "share"), 0700u);
    EXPECT_EQ(permission_bits(tmp.path() / "share" / "data"), 0700u);
    EXPECT_EQ(permission_bits(tmp.path() / "share" / "data" / "todos.json"), 0600u);
    EXPECT_EQ(permission_bits(tmp.path() / "share" / "data" / "desktop-state.json"), 0600u);

    // Files of an earlier version of the program, and a folder the user opened up.
    app.data_dir = dir();
    write_file(file("todos.json"), pretty(todo_list("old")));
    write_file(file("todos.json.tmp"), "stale");
    write_file(file("desktop-state.json.tmp"), "stale");
    // A renamed file keeps its own mode, so what counts is the mode of the temporary file. Opening
    // up the stale ones checks that a save does not carry 0644 over from a leftover it reuses the
    // name of.
    for (const auto* name : {"todos.json", "todos.json.tmp", "desktop-state.json.tmp"}) {
        fs::permissions(file(name), fs::perms(0644));
    }
    fs::permissions(dir(), fs::perms(0755));
    ASSERT_TRUE(store::write_todos(app, todo_list("new")).has_value());
    ASSERT_TRUE(store::write_desktop_state(app, {}).has_value());
    EXPECT_EQ(permission_bits(file("todos.json")), 0600u);
    EXPECT_EQ(permission_bits(file("desktop-state.json")), 0600u);
    EXPECT_EQ(permission_bits(dir()), 0755u);
}

TEST_F(DataFiles, SavesReplaceTheListAndCleanUp) {
    const auto first = todo_list("first");
    const auto second = todo_list("second", 3);
    ASSERT_TRUE(store::write_todos(app, first).has_value());
    // A leftover from a stopped save must neither block the next one nor leave any of its bytes in
    // the result.
    write_file(file("todos.json.tmp"), "stale");
    ASSERT_TRUE(store::write_todos(app, second).has_value());
    EXPECT_EQ(files_in(dir()), std::set<std::string>{"todos.json"});
    EXPECT_EQ(read_file(file("todos.json")), pretty(second));
    // The text ends with the closing bracket, with no newline after it.
    EXPECT_EQ(read_file(file("todos.json")).back(), ']');
    EXPECT_EQ(store::read_todos(app).value(), second);
}

TEST_F(DataFiles, ASaveAfterAnInterruptedOneWritesTheMainFileAndDropsTheBackup) {
    // With only the backup present, the save takes the branch for a missing main file: the new
    // list is renamed into place first and the backup is removed afterwards.
    write_file(file("todos.json.previous"), pretty(todo_list("old")));
    const auto next = todo_list("next");
    ASSERT_TRUE(store::write_todos(app, next).has_value());
    EXPECT_EQ(files_in(dir()), std::set<std::string>{"todos.json"});
    EXPECT_EQ(store::read_todos(app).value(), next);
}

TEST_F(DataFiles, SaveFailuresFromRealFileFaults) {
    const auto old_list = todo_list("old");
    const auto new_list = todo_list("new");

    // A file where the data directory should be.
    write_file(tmp.path() / "blocker", "x");
    // The parent of the data directory is a plain file, so both saves fail while creating
    // directories, before they write anything.
    app.data_dir = tmp.path() / "blocker" / "data";
    EXPECT_EQ(store::write_todos(app, new_list).error(), "无法创建本地数据目录：Not a directory");
    EXPECT_EQ(store::write_desktop_state(app, {}).error(), "无法创建本地数据目录：Not a directory");
    app.data_dir = dir();

    // A directory where the temporary file should be.
    write_file(file("todos.json"), pretty(old_list));
    fs::create_directories(file("todos.json.tmp"));
    EXPECT_EQ(store::write_todos(app, new_list).error(), "无法保存本地待办：Is a directory");
    EXPECT_EQ(store::read_todos(app).value(), old_list);
    fs::remove_all(file("todos.json.tmp"));

    // A backup that cannot be removed.
    write_file(file("todos.json.previous") / "inside", "x");
    EXPECT_EQ(store::write_todos(app, new_list).error(), "无法清理旧的待办备份：Is a directory");
    EXPECT_EQ(store::read_todos(app).value(), old_list);
    // The temporary file is not cleaned up after a failure; it holds the complete new list.
    EXPECT_EQ(read_file(file("todos.json.tmp")), pretty(new_list));
}

// The backup is removed as a file: an empty directory in its place is not cleared away.
// Beside a list it stops the save before the old list is moved; on a first save, whose
// clean-up ignores failures, it stays.
TEST_F(DataFiles, AnEmptyDirectoryInTheBackupsPlaceIsNotRemoved) {
    const auto old_list = todo_list("old");
    const auto new_list = todo_list("new");
    struct Row {
        const char* name;
        bool list_exists;
        // Empty means that the save is expected to succeed.
        std::optional<std::string> error;
        std::vector<TodoItem> list_after;
    };
    const Row rows[] = {
        {"beside the list", true, "无法清理旧的待办备份：Is a directory", old_list},
        {"on the first save", false, std::nullopt, new_list},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir());
        fs::create_directories(file("todos.json.previous"));
        if (row.list_exists) write_file(file("todos.json"), pretty(old_list));
        const auto saved = store::write_todos(app, new_list);
        // Turns the result into an optional error text, so one comparison serves both the failing
        // and the succeeding row.
        EXPECT_EQ(saved.has_value() ? std::nullopt : std::optional(saved.error()), row.error);
        EXPECT_TRUE(fs::is_directory(file("todos.json.previous")));
        EXPECT_EQ(read_file(file("todos.json")), pretty(row.list_after));
    }
}

TEST_F(DataFiles, DesktopStateSaveFailuresFromRealFileFaults) {
    fs::create_directories(file("desktop-state.json.tmp"));
    EXPECT_EQ(store::write_desktop_state(app, {}).error(), "无法保存桌宠数据：Is a directory");
    fs::remove_all(file("desktop-state.json.tmp"));

    // A file cannot be renamed over a directory. The write to the temporary file succeeds and only
    // the last step fails, which gives the message about replacing instead of the one about
    // saving.
    write_file(file("desktop-state.json") / "inside", "x");
    EXPECT_EQ(store::write_desktop_state(app, {}).error(), "无法更新桌宠数据：Is a directory");
    EXPECT_EQ(read_file(file("desktop-state.json.tmp")), records::to_json_pretty(records::DesktopState{}));
}

// Fails every rename whose source and target are the given names.
store::detail::RenameFile failing_rename(std::vector<std::pair<std::string, std::string>> refused) {
    // The list is captured by value because the returned function outlives this call. Only the
    // file names are compared, so the directory does not matter, and a move that is not listed
    // goes to the real rename.
    return [refused](const fs::path& from, const fs::path& to) -> std::error_code {
        for (const auto& [source, target] : refused) {
            if (from.filename() == source && to.filename() == target) {
                return std::make_error_code(std::errc::io_error);
            }
        }
        return store::detail::rename_file(from, to);
    };
}

TEST_F(DataFiles, FailedRenamesKeepTheLastGoodList) {
    const auto old_list = todo_list("old");
    const auto new_list = todo_list("new");
    struct Case {
        const char* name;
        bool main_exists;
        std::vector<std::pair<std::string, std::string>> refused;
        std::string error;
        std::set<std::string> files_after;
        std::vector<TodoItem> read_after;
    };
    const Case cases[] = {
        {"first save cannot place the list",
         false,
         {{"todos.json.tmp", "todos.json"}},
         "无法创建本地待办：Input/output error",
         {"todos.json.tmp"},
         {}},
        {"old list cannot be backed up",
         true,
         {{"todos.json", "todos.json.previous"}},
         "无法备份本地待办：Input/output error",
         {"todos.json", "todos.json.tmp"},
         old_list},
        {"new list cannot be placed, old one put back",
         true,
         {{"todos.json.tmp", "todos.json"}},
         "无法更新本地待办：Input/output error",
         {"todos.json", "todos.json.tmp"},
         old_list},
        {"new list cannot be placed nor the old one put back",
         true,
         {{"todos.json.tmp", "todos.json"}, {"todos.json.previous", "todos.json"}},
         "无法更新本地待办：Input/output error",
         {"todos.json.previous", "todos.json.tmp"},
         old_list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        fs::create_directories(dir());
        if (c.main_exists) write_file(file("todos.json"), pretty(old_list));
        // Calls the inner function because write_todos always passes the real rename and offers no
        // place for a failing one.
        const auto saved = store::detail::write_todos_in(dir(), new_list, failing_rename(c.refused));
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), c.error);
        EXPECT_EQ(files_in(dir()), c.files_after);
        // Every refusal comes after the temporary file was written, so in each case it must hold
        // the whole new list.
        EXPECT_EQ(read_file(file("todos.json.tmp")), pretty(new_list));
        EXPECT_EQ(store::read_todos(app).value(), c.read_after);
    }
}

TEST_F(DataFiles, DesktopStateRoundTripsThroughItsFile) {
    records::DesktopState state;
    records::LocalPet pet;
    pet.pet_key = "mochi";
    pet.name = "麻糬";
    pet.resource_version = "v1";
    pet.format = "zanther-pet-sprite-multi-v1";
    pet.default_action = "idle";
    records::LocalAction idle;
    idle.speech_path = "/x/idle.jsonl";
    pet.actions["idle"] = idle;
    state.pet = pet;
    state.claimed_at = 1'700'000'000;
    ASSERT_TRUE(store::write_desktop_state(app, state).has_value());
    // The rename must have consumed the temporary file, leaving the state alone in the directory.
    EXPECT_EQ(files_in(dir()), std::set<std::string>{"desktop-state.json"});
    EXPECT_EQ(read_file(file("desktop-state.json")), records::to_json_pretty(state));
    const auto read = store::read_desktop_state(app);
    ASSERT_TRUE(read.has_value()) << read.error();
    // Compared through their JSON text, so a field that the JSON does not carry would not show up
    // as a difference here.
    EXPECT_EQ(records::to_json(*read), records::to_json(state));
}

TEST_F(DataFiles, ACorruptDesktopStateIsAnError) {
    // Well-formed JSON with a number where the pet belongs, so the error comes from checking the
    // shape and not the syntax.
    write_file(file("desktop-state.json"), "{\"pet\": 5}");
    const auto read = store::read_desktop_state(app);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().starts_with("本地桌宠数据已损坏：")) << read.error();
}

// Where a saving child stops to be killed: at a random moment, or held at one of the
// save's steps (before the old list is moved aside, between the two renames, after the
// new list is in place).
enum class KillPoint { Random, BeforeBackup, BetweenRenames, AfterReplace };

// Ends a saving child process at random moments and at each step of the save, and checks
// that the list on disk is always the one before or the one after that save, never a
// mix, an empty or a torn file.
TEST_F(DataFiles, AKilledSaveLeavesTheOldOrTheNewList) {
    // The rounds take the four points in turn, which gives 50 rounds each. A killed process does
    // not lose what it already handed to the kernel, so this test checks the order of the steps,
    // not the flushing.
    constexpr int SAVES = 200;
    constexpr KillPoint POINTS[] = {KillPoint::Random, KillPoint::BeforeBackup, KillPoint::BetweenRenames,
                                    KillPoint::AfterReplace};
    // Every id carries the version, so two versions never compare equal. Forty items make a longer
    // file than the default two, with more to write in each save.
    const auto list_of = [](int version) { return todo_list("v" + std::to_string(version), 40); };
    ASSERT_TRUE(store::write_todos(app, list_of(0)).has_value());

    // How long one save takes here, so the random kills spread over a whole save.
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(store::write_todos(app, list_of(0)).has_value());
    const auto save_time = (std::chrono::steady_clock::now() - started) / 5;
    // Three times the average save, and at least 50 microseconds so that a very fast save still
    // leaves a range. If a save takes 400 microseconds, the delays run from 0 to 1200, so some
    // kills come after the save has ended.
    const auto window_us =
        std::max<std::int64_t>(50, std::chrono::duration_cast<std::chrono::microseconds>(save_time).count() * 3);

    // The fixed seed repeats the same delays on each run, though where the child is at that moment
    // still varies.
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::int64_t> delay_us(0, window_us);
    // The number of the list known to be on disk. Each child tries to save the next one, and the
    // number goes up only when that list is found there.
    int version = 0;
    int interrupted = 0;
    for (int round = 0; round < SAVES; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const KillPoint point = POINTS[round % std::size(POINTS)];
        // Carries the child's progress to the parent: byte 1 when its save is about to start, byte
        // 2 when it is held at its kill point.
        int signal_pipe[2];
        ASSERT_EQ(::pipe(signal_pipe), 0);
        // The child works on a copy of the memory, so the parent learns about the save only
        // through the pipe, the exit status and the files.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(signal_pipe[0]);
            const auto next = list_of(version + 1);
            // Tells the parent it is at the kill point and waits there to be killed.
            const auto hold = [&] {
                const char held = 2;
                static_cast<void>(::write(signal_pipe[1], &held, 1));
                for (;;) ::pause();
            };
            int renames = 0;
            const auto rename = [&](const fs::path& from, const fs::path& to) {
                ++renames;
                if (point == KillPoint::BeforeBackup && renames == 1) hold();
                const auto error = store::detail::rename_file(from, to);
                if (point == KillPoint::BetweenRenames && renames == 1) hold();
                if (point == KillPoint::AfterReplace && renames == 2) hold();
                return error;
            };
            const char ready = 1;
            // Sent after the list has been built, so the parent's random delay is measured from
            // the start of the save and not from the fork.
            static_cast<void>(::write(signal_pipe[1], &ready, 1));
            // The child then leaves through _exit, which skips the destructors and exit handlers
            // it copied from the parent.
            const bool ok = store::detail::write_todos_in(dir(), next, rename).has_value();
            ::_exit(ok ? 0 : 1);
        }
        ::close(signal_pipe[1]);
        char byte = 0;
        // The parent has closed its own writing end, so if the child dies early this read returns
        // 0 and the check fails, where it would otherwise wait forever.
        ASSERT_EQ(::read(signal_pipe[0], &byte, 1), 1);
        if (point == KillPoint::Random) {
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        } else {
            // The child reaches its kill point, or ends without it and the read fails.
            ASSERT_EQ(::read(signal_pipe[0], &byte, 1), 1);
            ASSERT_EQ(byte, 2);
        }
        ::close(signal_pipe[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        // Once the child has been collected it can no longer change a file, so the reads below see
        // a settled directory.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A held child loops in pause and can only end by the signal. A child killed at a random
        // moment may have finished first, so its status is left open.
        if (point != KillPoint::Random) {
            ASSERT_TRUE(WIFSIGNALED(status));
        }
        if (WIFSIGNALED(status)) ++interrupted;

        const auto read = store::read_todos(app);
        ASSERT_TRUE(read.has_value()) << read.error();
        switch (point) {
            case KillPoint::Random:
                // Both lists are acceptable here. The one found tells whether the replacement had
                // happened, and the version follows it so that the next round compares with what
                // is really on disk.
                if (*read == list_of(version + 1)) {
                    ++version;
                } else {
                    ASSERT_EQ(*read, list_of(version));
                }
                break;
            case KillPoint::BeforeBackup:
                EXPECT_EQ(*read, list_of(version));
                EXPECT_TRUE(fs::exists(file("todos.json")));
                break;
            case KillPoint::BetweenRenames:
                // The old list is only in the backup now, and the reader takes it from there.
                EXPECT_FALSE(fs::exists(file("todos.json")));
                ASSERT_EQ(*read, list_of(version));
                break;
            case KillPoint::AfterReplace:
                ASSERT_EQ(*read, list_of(version + 1));
                ++version;
                break;
        }
        // A save stopped between its renames left only the backup; the next rounds hold
        // their saves at steps of a save over a list in place, so put one back.
        if (!fs::exists(file("todos.json"))) {
            // Saves the same version again, so the count stays in step with the disk. With no main
            // file, this save also drops the backup.
            ASSERT_TRUE(store::write_todos(app, list_of(version)).has_value());
        }
    }
    // 200 / 4 * 3 is 150: the three held points interrupt all 50 of their rounds. Random kills
    // only add to that, so the check does not depend on their timing.
    EXPECT_GE(interrupted, SAVES / static_cast<int>(std::size(POINTS)) * 3);
    RecordProperty("interrupted", interrupted);
    // Counts the saves whose list took effect, including those killed after the replacement.
    RecordProperty("completed", version);
}

}  // namespace
