// The Linux capture helper on a real X display, driven with xdotool like a user would,
// the clipboard read back with xclip.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "capture/capture.hpp"
#include "test_support/processes.hpp"
#include "test_support/temp_dir.hpp"

// Last: its macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using Answer = records::Result<records::CaptureResult>;

int sh(const std::string& command) { return std::system(command.c_str()); }

// The width and height in a PNG's header.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
    const auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return std::pair{be32(16), be32(20)};
}

// Clipboard keepers started from the helper under test that are still running.
int running_keepers() {
    const std::string wanted = std::string(CAPTURE_WORKER_PATH) + '\0' + "--keep-clipboard" + '\0';
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline{std::istreambuf_iterator<char>(in), {}};
        if (cmdline == wanted) ++count;
    }
    return count;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class CaptureHelperOnDisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new test_support::TempDir("capture-display");
        s_home = new fs::path(s_dir->path());
        // A home of our own: no pictures folder, so the dialog opens here; no settings
        // or recent files of the machine's user.
        ::setenv("HOME", s_home->c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (*s_home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (*s_home / ".local/share").c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
    static void TearDownTestSuite() {
        release_clipboard();
        delete s_home;
        delete s_dir;
    }
    void SetUp() override { release_clipboard(); }

    // Takes the clipboard and lets it go, which ends a keeper left by an earlier capture.
    static void release_clipboard() {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display";
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
    }

    std::future<Answer> start_capture() {
        return std::async(std::launch::async, [] {
            return capture::run_region_capture({CAPTURE_WORKER_PATH, {std::string(capture::FILE_NAME_PLACEHOLDER)}});
        });
    }

    // Waits until a visible window has exactly this title; false when the capture
    // ended first, or when no such window came within WINDOW_LIMIT (only a hang gets
    // that far): then the helper this test started is ended, so the capture answers.
    static bool wait_for_window(std::future<Answer>& capture, const std::string& title, std::string& id) {
        const std::string command = "xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null";
        const auto give_up = std::chrono::steady_clock::now() + WINDOW_LIMIT;
        while (std::chrono::steady_clock::now() < give_up) {
            if (FILE* out = ::popen(command.c_str(), "r")) {
                std::array<char, 64> line{};
                const bool found = std::fgets(line.data(), line.size(), out) != nullptr;
                ::pclose(out);
                if (found) {
                    id = std::string(line.data());
                    id.erase(id.find_last_not_of("\n") + 1);
                    return true;
                }
            }
            if (capture.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) return false;
        }
        ADD_FAILURE() << "no window titled " << title << " within " << WINDOW_LIMIT.count() << " s";
        for (const pid_t helper : helpers_started_here()) ::kill(helper, SIGTERM);
        return false;
    }

    // The capture helpers that are children of this test process.
    static std::vector<pid_t> helpers_started_here() {
        const std::string prefix = std::string(CAPTURE_WORKER_PATH) + '\0';
        std::vector<pid_t> helpers;
        for (const pid_t child : test_support::children_of(::getpid())) {
            if (test_support::command_line(child).starts_with(prefix)) helpers.push_back(child);
        }
        return helpers;
    }

    static constexpr std::chrono::seconds WINDOW_LIMIT{60};

    static void drag(int from_x, int from_y, int to_x, int to_y) {
        const int mid_x = (from_x + to_x) / 2;
        const int mid_y = (from_y + to_y) / 2;
        ASSERT_EQ(sh("xdotool mousemove " + std::to_string(from_x) + " " + std::to_string(from_y) +
                     " mousedown 1 mousemove " + std::to_string(mid_x) + " " + std::to_string(mid_y) + " mousemove " +
                     std::to_string(to_x) + " " + std::to_string(to_y) + " mouseup 1"),
                  0);
    }

    // Selects from bottom-right to top-left and waits for the save dialog.
    void select_region(std::future<Answer>& capture, std::string& dialog) {
        std::string overlay;
        ASSERT_TRUE(wait_for_window(capture, "quorvel-nimb-capture", overlay)) << capture.get().error();
        drag(330, 260, 130, 110);
        ASSERT_TRUE(wait_for_window(capture, "保存截图", dialog)) << capture.get().error();
    }

    static void press_in(const std::string& window, const std::string& key) {
        ASSERT_EQ(sh("xdotool windowfocus --sync " + window + " key " + key), 0);
    }

    static fs::path home() { return *s_home; }

private:
    static inline test_support::TempDir* s_dir = nullptr;
    static inline fs::path* s_home = nullptr;
};

TEST_F(CaptureHelperOnDisplay, CopiesTheDraggedRegionAndKeepsItAfterExit) {
    auto capture = start_capture();
    std::string dialog;
    select_region(capture, dialog);
    press_in(dialog, "Escape");

    const Answer answer = capture.get();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->copied);
    EXPECT_FALSE(answer->saved);
    EXPECT_FALSE(answer->path.has_value());

    // The helper has exited; its keeper still serves the image.
    const fs::path pasted = home() / "pasted.png";
    ASSERT_EQ(sh("xclip -selection clipboard -t image/png -o > '" + pasted.string() + "'"), 0);
    EXPECT_EQ(png_size(read_file(pasted)), (std::pair<std::uint32_t, std::uint32_t>{200, 150}));

    // Another owner ends the keeper. The bound only keeps a keeper that never ends from
    // hanging the run.
    EXPECT_EQ(running_keepers(), 1);
    release_clipboard();
    for (int i = 0; i < 200 && running_keepers() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(running_keepers(), 0);
}

TEST_F(CaptureHelperOnDisplay, SavesUnderTheSuggestedName) {
    auto capture = start_capture();
    std::string dialog;
    select_region(capture, dialog);
    press_in(dialog, "Return");

    const Answer answer = capture.get();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->copied);
    EXPECT_TRUE(answer->saved);
    ASSERT_TRUE(answer->path.has_value());
    const fs::path path = *answer->path;
    EXPECT_EQ(path.parent_path(), home());
    EXPECT_TRUE(path.filename().string().starts_with("ZorblinNimb截图-")) << path;
    EXPECT_EQ(png_size(read_file(path)), (std::pair<std::uint32_t, std::uint32_t>{200, 150}));
}

TEST_F(CaptureHelperOnDisplay, EscapeCancelsAndATinyDragDoesNotCount) {
    auto capture = start_capture();
    std::string overlay;
    ASSERT_TRUE(wait_for_window(capture, "quorvel-nimb-capture", overlay)) << capture.get().error();
    drag(100, 100, 103, 200);  // three pixels wide: the overlay stays
    drag(100, 100, 200, 103);  // three pixels high
    ASSERT_EQ(sh("xdotool key Escape"), 0);

    const Answer answer = capture.get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "截屏已取消");
    // Nothing was put on the clipboard.
    EXPECT_NE(sh("xclip -selection clipboard -t image/png -o >/dev/null 2>&1"), 0);
}

}  // namespace
