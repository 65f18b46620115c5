/*
 * Runs real shell scripts as capture workers and checks how their exit code and output become an
 * answer. Most cases go through capture_screen_region with a fake app, so the answer and the state
 * of the pet window are checked together; the rest call run_region_capture or the functions that
 * build names and commands directly. Tables of rows hold a script or input beside its expected
 * result, and expect_answer compares the two. A recording app puts window steps and blocking work
 * into one call list, which makes their order testable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "capture/capture.hpp"
#include "test_support/temp_dir.hpp"
#include "webshell/testing/fake_app.hpp"

namespace {

using records::CaptureResult;
using webshell::testing::FakeApp;

namespace fs = std::filesystem;

using test_support::TempDir;

// A worker made of a shell script; it gets the suggested file name as $1.
capture::WorkerCommand fake_worker(const TempDir& dir, const std::string& body, const std::string& name = "worker") {
    const fs::path script = dir.path() / name;
    // The temporary stream is closed at the end of this statement. That matters because the text
    // must be flushed and Linux refuses to execute a file that is still open for writing.
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    // A newly created file has no execute bit, so without this the spawn would fail with
    // "Permission denied".
    fs::permissions(script, fs::perms::owner_all);
    // run_region_capture replaces the placeholder before the spawn, which is how the script sees
    // the real file name as $1.
    return {script, {std::string(capture::FILE_NAME_PLACEHOLDER)}};
}

// An empty value means a failure is expected and error holds its full text; with a value present,
// error is not looked at.
struct Expected {
    std::optional<CaptureResult> value;
    std::string error;
};

Expected copied() { return {CaptureResult{true, false, std::nullopt}, {}}; }
// A saved picture also counts as copied, since read_worker_answer sets both flags for "saved" with
// a path.
Expected saved(std::string path) { return {CaptureResult{true, true, std::move(path)}, {}}; }
Expected failed(std::string text) { return {std::nullopt, std::move(text)}; }

// The ASSERT macros return from this helper only, so a mismatch in one row still lets the caller
// go on to its window checks and the next row.
void expect_answer(const records::Result<CaptureResult>& answer, const Expected& expected) {
    if (!expected.value) {
        // The streamed part is evaluated only when the assertion fails, which is exactly when
        // answer holds a value to read.
        ASSERT_FALSE(answer.has_value()) << "answered copied=" << answer->copied;
        EXPECT_EQ(answer.error(), expected.error);
        return;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->copied, expected.value->copied);
    EXPECT_EQ(answer->saved, expected.value->saved);
    EXPECT_EQ(answer->path, expected.value->path);
}

TEST(CaptureCommand, ReadsEveryAnswerOfTheWorker) {
    struct Row {
        const char* name;
        const char* script;
        Expected expected;
    };
    // "cancelled" must be the whole trimmed output, while "copied" and "saved" are matched against
    // the first line alone, so "cancelled" followed by "copied" is no valid result. In the
    // ideographic row, shell printf turns \343\200\200 into the UTF-8 bytes of U+3000. In the row
    // that is not UTF-8, the stray byte and the cut-off sequence each become one U+FFFD; the
    // expected literal is split there because "bad" would otherwise be read as more hex digits.
    // The killed worker reads as 128 + 9 = 137, a plain failure.
    const Row rows[] = {
        {"copied with a line end", "printf 'copied\\n'", copied()},
        {"copied with a CRLF line end", "printf 'copied\\r\\n'", copied()},
        {"saved with a padded path", "printf 'saved\\n   /tmp/my shots/a.png  \\n'", saved("/tmp/my shots/a.png")},
        {"saved with a CRLF path line", "printf 'saved\\r\\n/tmp/a.png\\r\\n'", saved("/tmp/a.png")},
        {"saved with a Chinese path", "printf 'saved\\n/home/用户/截图 1.png\\n'", saved("/home/用户/截图 1.png")},
        {"saved and a path between ideographic spaces", "printf 'saved\\n\\343\\200\\200/tmp/a.png\\343\\200\\200'",
         saved("/tmp/a.png")},
        {"saved without a path", "printf 'saved'", copied()},
        {"saved and an empty path line", "printf 'saved\\n\\n'", copied()},
        {"saved and only blanks after it", "printf 'saved\\n   \\t\\n'", copied()},
        {"cancelled", "printf 'cancelled\\n'", failed("截屏已取消")},
        {"cancelled between blanks", "printf '  \\ncancelled  \\n'", failed("截屏已取消")},
        {"cancelled followed by more", "printf 'cancelled\\ncopied\\n'", failed("系统截屏没有返回有效结果")},
        {"nothing at all", "true", failed("系统截屏没有返回有效结果")},
        {"another word", "printf 'Copied\\n'", failed("系统截屏没有返回有效结果")},
        {"copied with trailing words", "printf 'copied now\\n'", failed("系统截屏没有返回有效结果")},
        {"clipboard error", "printf '无法写入剪贴板，请关闭正在占用剪贴板的程序后重试。\\r\\n' >&2; exit 1",
         failed("系统截屏失败：无法写入剪贴板，请关闭正在占用剪贴板的程序后重试。")},
        {"failure without error output", "exit 1", failed("系统截屏失败，请确认当前处于可交互的图形桌面会话")},
        {"failure with blank error output", "printf ' \\n\\t' >&2; exit 2",
         failed("系统截屏失败，请确认当前处于可交互的图形桌面会话")},
        {"failure wins over an answer", "printf 'copied\\n'; exit 1",
         failed("系统截屏失败，请确认当前处于可交互的图形桌面会话")},
        {"error output that is not UTF-8", "printf '\\377bad \\342\\202 end' >&2; exit 1",
         failed("系统截屏失败：\xEF\xBF\xBD"
                "bad \xEF\xBF\xBD end")},
        {"killed worker", "kill -9 $$", failed("系统截屏失败，请确认当前处于可交互的图形桌面会话")},
        {"worker that reads its input", "cat >/dev/null; printf 'copied\\n'", copied()},
        // Both pipes full at once: reading them one after the other would never end.
        {"much output on both streams",
         "head -c 300000 /dev/zero | tr '\\0' x >&2; printf 'saved\\n'; "
         "head -c 300000 /dev/zero | tr '\\0' ' '; printf '/tmp/b.png\\n'",
         saved("/tmp/b.png")},
    };
    // One directory serves all rows: each row overwrites the same script, which works because the
    // previous worker has been waited for by then.
    const TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeApp app;
        expect_answer(capture::capture_screen_region(app, fake_worker(dir, row.script)), row.expected);
        // These hold for failed and cancelled rows too, because the window is shown and focused
        // before the answer is returned.
        EXPECT_TRUE(app.main_window().visible);
        EXPECT_TRUE(app.main_window().focused);
    }
}

TEST(CaptureCommand, PassesTheSuggestedFileNameInEveryArgument) {
    const TempDir dir;
    auto worker = fake_worker(dir, "printf 'saved\\n%s|%s\\n' \"$1\" \"$2\"");
    // Two placeholders in one argument check that replacement goes on after the first match.
    worker.args.push_back("--name=" + std::string(capture::FILE_NAME_PLACEHOLDER) + "+" +
                          std::string(capture::FILE_NAME_PLACEHOLDER));
    // Taken before the run, so the seconds in the suggested name can be compared against it as a
    // lower bound.
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto answer = capture::run_region_capture(worker);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    ASSERT_TRUE(answer->path.has_value());
    const std::string& echoed = *answer->path;
    // The script joins its two arguments with '|', and the name holds none, so the part before the
    // first '|' is $1.
    const std::string name = echoed.substr(0, echoed.find('|'));
    // The same text in all three places shows that one name is made per run, not one per argument.
    EXPECT_EQ(echoed, name + "|--name=" + name + "+" + name);
    const std::string prefix = "ZorblinNimb截图-";
    ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(".png")) << name;
    // Sizes count bytes, so the Chinese characters in the prefix do no harm; 4 is the length of
    // ".png".
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    // Needed beside the digit check, which an empty string would pass, leaving std::stoll to
    // throw.
    ASSERT_FALSE(digits.empty());
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_GE(std::stoll(digits), before);
}

TEST(CaptureCommand, ReportsAWorkerThatCannotStart) {
    const TempDir dir;
    auto not_executable = fake_worker(dir, "printf 'copied\\n'", "plain");
    // Takes away the execute bit that fake_worker set, so the file exists but cannot be run.
    fs::permissions(not_executable.program, fs::perms::owner_read | fs::perms::owner_write);
    struct Row {
        const char* name;
        fs::path program;
        std::string error;
    };
    // The part after the colon is the system's text for the error number posix_spawnp returns. The
    // bare name has no slash and is therefore looked up on the search path.
    const Row rows[] = {
        {"missing program", dir.path() / "absent", "无法启动系统截屏：No such file or directory"},
        {"bare name not on the search path", "quorvel-no-such-worker", "无法启动系统截屏：No such file or directory"},
        {"not executable", not_executable.program, "无法启动系统截屏：Permission denied"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeApp app;
        expect_answer(capture::capture_screen_region(app, {row.program, {}}), failed(row.error));
        // The window was already hidden when the spawn failed, so this checks that it comes back.
        EXPECT_TRUE(app.main_window().visible);
    }
}

// Records the blocking work in the window's call list, so the order of window steps and
// worker shows in one place.
class RecordingApp : public FakeApp {
public:
    // When set, the work is never run and the returned future throws this text from get().
    std::optional<std::string> pool_failure;

    std::future<void> spawn_blocking(std::function<void()> work) override {
        auto& calls = main_window().calls;
        // Recorded before the refusal check, so a refused run still shows where the pool was
        // asked.
        calls.push_back("worker started");
        if (pool_failure) {
            std::promise<void> refused;
            refused.set_exception(std::make_exception_ptr(std::runtime_error(*pool_failure)));
            return refused.get_future();
        }
        // calls is held by reference and belongs to the app's window, so the app must outlive the
        // work. The caller waits on the future, which puts "worker ended" ahead of "show".
        return FakeApp::spawn_blocking([work = std::move(work), &calls] {
            work();
            calls.push_back("worker ended");
        });
    }
};

using Calls = std::vector<std::string>;

TEST(CaptureCommand, StepsTheWindowAsideAroundTheWorker) {
    const TempDir dir;
    const Calls around_worker = {
        "set_ignore_cursor_events(false)", "hide", "worker started", "worker ended", "show", "set_focus"};
    struct Row {
        const char* name;
        std::map<std::string, std::string> failures;
        std::string script;
        Expected expected;
        Calls calls;
    };
    // failures maps a window method to the error it reports. Errors from show and set_focus are
    // dropped and leave the answer as it was, while an error from either earlier step returns at
    // once, so the expected calls stop at the step that failed.
    const Row rows[] = {
        {"success", {}, "printf 'copied\\n'", copied(), around_worker},
        {"failed worker", {}, "echo broken >&2; exit 1", failed("系统截屏失败：broken"), around_worker},
        {"cancelled", {}, "echo cancelled", failed("截屏已取消"), around_worker},
        {"show and focus fail",
         {{"show", "gone"}, {"set_focus", "gone"}},
         "printf 'copied\\n'",
         copied(),
         around_worker},
        {"click-through stays on",
         {{"set_ignore_cursor_events", "no input shape"}},
         "printf 'copied\\n'",
         failed("无法准备截屏：no input shape"),
         {"set_ignore_cursor_events(false)"}},
        {"hiding fails",
         {{"hide", "not mapped"}},
         "printf 'copied\\n'",
         failed("无法暂时隐藏桌宠：not mapped"),
         {"set_ignore_cursor_events(false)", "hide"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingApp app;
        auto& window = app.main_window();
        // Starts as true so that switching click-through off is a visible change.
        window.ignores_cursor = true;
        window.failures = row.failures;
        expect_answer(capture::capture_screen_region(app, fake_worker(dir, row.script)), row.expected);
        EXPECT_EQ(window.calls, row.calls);
        // Stays true only where the call itself failed; in the other rows nothing turns
        // click-through on again.
        EXPECT_EQ(window.ignores_cursor, row.failures.contains("set_ignore_cursor_events"));
    }
}

TEST(CaptureCommand, LeavesTheWindowAloneWhenItIsMissingOrTheWorkerCannotBeJoined) {
    const TempDir dir;
    {
        RecordingApp app;
        // With no window to find, the command returns before any window step or worker.
        app.windows.clear();
        expect_answer(capture::capture_screen_region(app, fake_worker(dir, "echo copied")), failed("无法找到桌宠窗口"));
    }
    {
        RecordingApp app;
        app.pool_failure = "pool shut down";
        expect_answer(capture::capture_screen_region(app, fake_worker(dir, "echo copied")),
                      failed("截屏任务意外结束：pool shut down"));
        // No "worker ended" appears because the work never ran, yet the hidden window is still
        // shown and focused.
        EXPECT_EQ(app.main_window().calls,
                  (Calls{"set_ignore_cursor_events(false)", "hide", "worker started", "show", "set_focus"}));
    }
}

TEST(CaptureWorker, SuggestsANameFromTheUnixSeconds) {
    using std::chrono::system_clock;
    struct Row {
        const char* name;
        system_clock::time_point now;
        std::string expected;
    };
    // The cast to seconds cuts toward zero: 1700000123.999 gives 1700000123 and -0.5 gives 0. Only
    // the row years before 1970 yields a negative count and needs the clamp to 0.
    const Row rows[] = {
        {"now", system_clock::time_point(std::chrono::seconds(1'700'000'123)) + std::chrono::milliseconds(999),
         "ZorblinNimb截图-1700000123.png"},
        {"epoch", system_clock::time_point(), "ZorblinNimb截图-0.png"},
        {"half a second before 1970", system_clock::time_point(-std::chrono::milliseconds(500)),
         "ZorblinNimb截图-0.png"},
        {"years before 1970", system_clock::time_point(-std::chrono::hours(24 * 365 * 3)), "ZorblinNimb截图-0.png"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(capture::suggested_file_name(row.now), row.expected);
    }
}

TEST(CaptureWorker, FindsPowerShellUnderTheSystemRoot) {
    const TempDir root;
    const fs::path installed = root.path() / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    fs::create_directories(installed.parent_path());
    std::ofstream(installed) << "MZ";
    const TempDir empty_root;
    const TempDir directory_root;
    // Makes powershell.exe itself a directory, so a check for mere existence would wrongly accept
    // it.
    fs::create_directories(directory_root.path() / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe");

    struct Row {
        const char* name;
        std::optional<fs::path> system_root;
        fs::path program;
    };
    // The relative row points at the same tree that holds the installed program, so being relative
    // is the only reason for falling back to the bare name.
    const Row rows[] = {
        {"SystemRoot unset", std::nullopt, "powershell.exe"},
        {"installed", root.path(), installed},
        {"installed, root with a trailing separator", root.path() / "", installed},
        {"not installed", empty_root.path(), "powershell.exe"},
        {"a folder in its place", directory_root.path(), "powershell.exe"},
        {"empty SystemRoot", fs::path(), "powershell.exe"},
        {"relative SystemRoot", fs::relative(root.path(), fs::current_path()), "powershell.exe"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto worker = capture::powershell_worker(row.system_root);
        EXPECT_EQ(fs::path(worker.program).lexically_normal(), row.program.lexically_normal());
        // Stops here on a wrong count, since the lines below index up to args[3].
        ASSERT_EQ(worker.args.size(), 4U);
        EXPECT_EQ(worker.args[0], "-NoProfile");
        EXPECT_EQ(worker.args[1], "-STA");
        EXPECT_EQ(worker.args[2], "-Command");
        const std::string& script = worker.args[3];
        const auto at = script.find("\"__QUORVEL_SCREENSHOT_FILE_NAME__\"");
        EXPECT_NE(at, std::string::npos);
        // at is the opening quote and the placeholder begins at at + 1, so searching from at + 2
        // skips that one and would find a further one.
        EXPECT_EQ(script.find("__QUORVEL_SCREENSHOT_FILE_NAME__", at + 2), std::string::npos);
    }
}

TEST(CaptureWorker, RunsTheHelperBesideTheExecutable) {
    // Compares program and arguments together through the defaulted operator== of WorkerCommand.
    EXPECT_EQ(capture::linux_worker("/opt/nimb"),
              (capture::WorkerCommand{"/opt/nimb/quorvel-nimb-capture", {"__QUORVEL_SCREENSHOT_FILE_NAME__"}}));
}

TEST(LinuxCaptureHelper, FailsClearlyWithoutADisplay) {
    // env removes both display variables and then becomes the helper, so the exit code and error
    // output read here are the helper's own.
    const capture::WorkerCommand worker{
        "/usr/bin/env",
        {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", CAPTURE_WORKER_PATH, std::string(capture::FILE_NAME_PLACEHOLDER)}};
    expect_answer(capture::run_region_capture(worker),
                  failed("系统截屏失败：无法连接图形桌面，请确认当前处于可交互的桌面会话。"));
}

}  // namespace
