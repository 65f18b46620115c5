// First paint: launch to the first screen grab that shows the strip's colour over half
// the figure (screen_tool.cpp watches the screen), the pet and the bare page (and the bare
// page in WebKit's sandbox, where the program runs in it) in turns.
#include <charconv>
#include <thread>

#include "bench/figures.hpp"
#include "bench/procfs.hpp"

namespace bench {
namespace {

constexpr double GOAL_FIRST_PAINT_RATIO = 1.25;
constexpr int FIRST_PAINT_LIMIT_S = 60;

}  // namespace

double first_paint_once(Kind& kind, const Options& o) {
    const fs::path seen = kind.home / "painted.txt", watcher_output = kind.home / "watcher.txt";
    std::error_code ec;
    fs::remove(seen, ec);
    const pid_t watcher =
        launch({o.screen_tool, "watch", seen.string(), std::to_string(FIRST_PAINT_LIMIT_S)}, {}, watcher_output);
    const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(FIRST_PAINT_LIMIT_S);
    while (read_text(seen).find("watching") == std::string::npos) {
        if (gone(watcher) || std::chrono::steady_clock::now() > ready_by) {
            stop(watcher);
            fail("the screen watcher did not start: " + read_text(watcher_output));
        }
        std::this_thread::sleep_for(2ms);
    }
    const std::int64_t launched = monotonic_ns();
    const pid_t pid = launch(kind.argv, kind.env, kind.home / "output.txt");
    while (!gone(watcher)) std::this_thread::sleep_for(2ms);
    forget(watcher);
    note_sandbox(kind, in_sandbox(pid));
    stop(pid);
    std::int64_t painted = 0;
    const std::string text = read_text(seen);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), painted);
    if (error != std::errc() || painted <= launched) fail(kind.label + " never painted its strip");
    return static_cast<double>(painted - launched) / 1e6;
}

void take_first_paints(const Beside& beside, const Options& o) {
    take_turns(beside, o.runs, [&](Kind& kind, bool) { kind.first_paint_ms.push_back(first_paint_once(kind, o)); });
}

void print_first_paint(std::ostream& out, const Options& o, const Beside& beside) {
    out << "First paint: launch -> the strip's colour on the screen over half the figure (ms, median of " << o.runs
        << ", in turns)\n";
    print_beside(out, beside, &Kind::first_paint_ms, GOAL_FIRST_PAINT_RATIO);
}

}  // namespace bench
