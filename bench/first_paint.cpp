// First paint: launch to the first screen grab that shows the strip's colour over half
// the figure (screen_tool.cpp watches the screen), the pet and the bare page in turns.
#include <charconv>
#include <thread>

#include "bench/figures.hpp"
#include "bench/procfs.hpp"

namespace bench {
namespace {

constexpr double GOAL_FIRST_PAINT_RATIO = 1.25;
constexpr int FIRST_PAINT_LIMIT_S = 60;

}  // namespace

double first_paint_once(const Kind& kind, const Options& o) {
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
    stop(pid);
    std::int64_t painted = 0;
    const std::string text = read_text(seen);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), painted);
    if (error != std::errc() || painted <= launched) fail(kind.label + " never painted its strip");
    return static_cast<double>(painted - launched) / 1e6;
}

void print_first_paint(std::ostream& out, const Options& o, const Kind& bare, const std::vector<double>& bare_ms,
                       const Kind& ours, const std::vector<double>& ours_ms) {
    const double bare_first = median(bare_ms), ours_first = median(ours_ms);
    out << "First paint: launch -> the strip's colour on the screen over half the figure (ms, median of " << o.runs
        << ", in turns)\n";
    out << text_of("  %-28s %8.0f   runs: %s\n", bare.label.c_str(), bare_first, list_of(bare_ms).c_str());
    out << text_of("  %-28s %8.0f   runs: %s\n", ours.label.c_str(), ours_first, list_of(ours_ms).c_str());
    out << text_of("  ratio %.2fx; goal <= %.2fx: %s\n", ours_first / bare_first, GOAL_FIRST_PAINT_RATIO,
                   verdict(ours_first <= GOAL_FIRST_PAINT_RATIO * bare_first));
}

}  // namespace bench
