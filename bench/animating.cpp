// The claimed pet playing its looped idle strip, against a bare page playing the same
// strip the plain way: PSS a while after the first command, then the CPU over a window,
// in % of one core.
#include <fstream>
#include <thread>

#include "bench/figures.hpp"
#include "bench/procfs.hpp"

namespace bench {
namespace {

// Prepares and measures two ways of playing one generated strip. make_strip has to run first,
// because install_bench_pet copies its picture into a pet's data folder and strip_page_kind hands
// its path to the bare page. animating_once then puts either Kind through the same start, wait and
// CPU window, so the two results can be compared. The print functions turn the CPU times into
// percentages of that window and set them against the goals.
constexpr double GOAL_ANIMATING_PERCENT = 3.0;
constexpr double GOAL_ANIMATING_RATIO = 1.2;
// The benchmark's pet: one looped idle strip (see screen_tool.cpp for its pictures).
constexpr std::string_view BENCH_PET_KEY = "bench-pet";
constexpr std::string_view BENCH_PET_VERSION = "v1";
constexpr std::string_view APP_IDENTIFIER = "com.quorvel.nimb";
// The figure's box at the default scale: a square frame is shown at 112 x 112 CSS pixels.
constexpr int FIGURE_BOX_PX = 112;

}  // namespace

fs::path make_strip(const Options& o) {
    const fs::path strip = run_folder() / "strip.png", output = run_folder() / "strip.txt";
    const pid_t pid =
        launch({o.screen_tool, "strip", strip.string(), std::to_string(o.strip_frames), std::to_string(o.strip_size)},
               {}, output);
    // Waiting here means the picture is finished before it is copied or played. On a non-zero
    // status, the text captured in strip.txt goes into the failure message.
    if (wait_exit_status(pid) != 0) fail(o.screen_tool + " failed: " + read_text(output));
    return strip;
}

void install_bench_pet(const Options& o, const fs::path& home, const fs::path& strip) {
    const fs::path data = home / "data" / APP_IDENTIFIER;
    const fs::path pack = data / "pets" / BENCH_PET_KEY / BENCH_PET_VERSION;
    fs::create_directories(pack);
    // Overwriting lets the same home be set up again; without it copy_file throws when idle.png is
    // already there.
    fs::copy_file(strip, pack / "idle.png", fs::copy_options::overwrite_existing);
    // Frame count and size come from the same options the strip was drawn with, so they describe
    // the picture exactly.
    const json action = {{"spritePath", (pack / "idle.png").string()},
                         {"frameCount", o.strip_frames},
                         {"frameWidth", o.strip_size},
                         {"frameHeight", o.strip_size},
                         {"frameDurationMs", o.strip_ms},
                         {"looped", true}};
    const json state = {{"pet",
                         {{"petKey", BENCH_PET_KEY},
                          {"name", "bench"},
                          {"resourceVersion", BENCH_PET_VERSION},
                          {"format", "zanther-pet-sprite-multi-v1"},
                          {"defaultAction", "idle"},
                          {"actions", {{"idle", action}}}}}};
    // The temporary stream closes at the end of this statement, so the state is on file before the
    // function returns.
    std::ofstream(data / "desktop-state.json") << state.dump();
}

Kind strip_page_kind(std::string label, const Options& o, const fs::path& strip, const std::string& folder,
                     const std::vector<std::string>& options) {
    // The page reads these four values by position after --strip, so their order is fixed. The
    // frame size is not passed, as the page scales the strip to the box: 8 frames in a 112 px box
    // make a background 896 px wide.
    std::vector<std::string> argv = {"--strip", strip.string(), std::to_string(o.strip_frames),
                                     std::to_string(o.strip_ms), std::to_string(FIGURE_BOX_PX)};
    argv.insert(argv.end(), options.begin(), options.end());
    return bare_kind(std::move(label), o, folder, argv);
}

Animating animating_once(const Kind& kind, const Options& o) {
    const Started started = start_to_first_command(kind);
    std::this_thread::sleep_for(IDLE_BEFORE_MEMORY);
    Animating a;
    a.memory = memory_of(started.pid);
    const auto before = cpu_ticks_of({started.pid});
    std::this_thread::sleep_for(std::chrono::seconds(o.cpu_seconds));
    a.cpu = cpu_between(before, cpu_ticks_of({started.pid}));
    // Both readings need the live process, so it is stopped only after the second one.
    stop(started.pid);
    return a;
}

void print_animating_heading(std::ostream& out, const Options& o) {
    out << "\nThe pet claimed and playing its idle strip (" << o.strip_frames << " frames of " << o.strip_size
        << " px, " << o.strip_ms << " ms each, shown at " << FIGURE_BOX_PX << " px), started without the driver:\n"
        << "PSS " << std::chrono::seconds(IDLE_BEFORE_MEMORY).count() << " s after the first command, then CPU over "
        << o.cpu_seconds << " s, in % of one core\n";
}

void print_animating(std::ostream& out, const Options& o, const std::string& label, const Animating& a) {
    const double window_s = o.cpu_seconds;
    out << text_of("  %-28s %8s MiB %9.2f %%\n", label.c_str(), mib(a.memory.total).c_str(), percent(a.cpu, window_s));
    for (const auto& [name, ms] : a.cpu) {
        // The times are in ms, so ms / (window_s * 1000) * 100 shortens to ms / (window_s * 10):
        // 600 ms over 20 s gives 600 / 200 = 3.00 %.
        if (name != "total") out << text_of("    %-26s %23.2f %%\n", name.c_str(), ms / (window_s * 10.0));
    }
}

void print_animating_goal(std::ostream& out, const Options& o, const Animating& ours, const Animating& bare) {
    // With the bare page at 2.0 % the ratio's limit is 1.2 * 2.0 = 2.4 %, so a pet at 2.7 % meets
    // the first goal and misses the second. Multiplying the bare figure, not dividing by it, keeps
    // the test defined when it is 0.
    const double ours_percent = percent(ours.cpu, o.cpu_seconds), bare_percent = percent(bare.cpu, o.cpu_seconds);
    out << text_of("  goal <= %.0f %% of a core: %s; <= %.1fx the bare page: %s\n\n", GOAL_ANIMATING_PERCENT,
                   verdict(ours_percent <= GOAL_ANIMATING_PERCENT), GOAL_ANIMATING_RATIO,
                   verdict(ours_percent <= GOAL_ANIMATING_RATIO * bare_percent));
}

}  // namespace bench
