// Benchmark of the real program on a display (not a test): command round trips page →
// native → page, start-up against a bare WebKitGTK page, memory at idle and the CPU
// the pet window's polls cost. Needs the automation build of the program, DISPLAY and
// WebKitWebDriver; prints a table and stops everything it started.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <numeric>
#include <sstream>
#include <thread>

#include "shell/bench/procfs.hpp"
#include "shell/testing/program.hpp"

namespace shell::bench {
namespace {

using namespace std::chrono_literals;
using shell::testing::json;
using shell::testing::TempDir;
namespace fs = std::filesystem;

// The automation build and the bare page write the arrival of each page command to the
// file this variable names, as "<CLOCK_MONOTONIC ns> <command>" lines.
constexpr const char* REPORT_COMMANDS_VARIABLE = "NIMB_REPORT_COMMANDS";
// The program writes later lines only when a command comes this long after its last write.
constexpr auto REPORT_DELAY = 100ms;

// The goals take effect only when the table is printed: a missed one shows as MISSED, and the exit
// status stays 0.
constexpr double GOAL_P50_MS = 0.25;
constexpr double GOAL_P99_MS = 1.0;
constexpr double GOAL_START_RATIO = 1.1;
constexpr double GOAL_ANIMATING_PERCENT = 3.0;
constexpr double GOAL_ANIMATING_RATIO = 1.2;
constexpr double GOAL_FIRST_PAINT_RATIO = 1.25;
constexpr double GOAL_SOAK_MIB_PER_HOUR = 5.0;
constexpr double GOAL_BRIDGE_CALL_MS = 0.1;
// One period for every poll here: the driven page's startPolling and the bare page's --poll,
// --by-script, --by-function and --watch all get it, so that the costs per call can be compared.
// The bare page's cost per call is also divided by the number of periods in the idle window, so
// changing it changes that divisor too.
constexpr int POLL_PERIOD_MS = 50;
// The window polls alone and together, and the cheapest command, to tell the bridge's share.
const std::vector<std::vector<std::string>> POLL_SETS = {{"get_window_cursor_position", "move_pet_window"},
                                                         {"get_window_cursor_position"},
                                                         {"move_pet_window"},
                                                         {"shell|app_version"}};
constexpr auto IDLE_BEFORE_MEMORY = 5s;
constexpr auto IDLE_CPU_WINDOW = 10s;
constexpr auto FIRST_COMMAND_LIMIT = 60s;
// These calls run through the same page loop just before a measured batch. back_to_back takes its
// start time after them and in_flight drops their result, so they reach no figure.
constexpr int WARMUP_CALLS = 300;
constexpr int ISOLATED_CALLS = 2000;

// parse overrides the defaults by option, except for screen_tool, page_script and in_flight, which
// have none. An empty out or json_out means that no such file is written.
struct Options {
    std::string program = shell::testing::program_path();
    std::string bare_page = NIMB_BARE_PAGE;
    std::string screen_tool = NIMB_SCREEN_TOOL;
    std::string page_script = NIMB_BENCH_PAGE_SCRIPT;
    std::string out;
    std::string json_out;
    int runs = 5;
    int calls = 10000;
    int in_flight = 100;
    int cpu_seconds = 15;
    // The benchmark pet's strip: square frames of this many pixels, shown for this long.
    int strip_frames = 6;
    int strip_size = 512;
    int strip_ms = 120;
    int soak_minutes = 0;  // 0: no soak
};

// Declared here because launch needs it ahead of Failure, the type it throws.
[[noreturn]] void fail(const std::string& why);

// printf into a string (this compiler has no std::format).
__attribute__((format(printf, 1, 2))) std::string text_of(const char* format, ...) {
    // The result is cut at 511 characters, so one call should format no more than a row or a short
    // paragraph. A longer text has to be put together from several calls.
    va_list args;
    va_start(args, format);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// ---- processes we start, stopped by pid on every way out -------------------------------

std::array<std::atomic<pid_t>, 8> g_started{};

// A slot holding 0 is free. The slots are atomic because on_signal may read them at any moment,
// also between two steps of this loop. With all eight taken the pid is dropped without notice and
// would not be stopped on a signal, so no more than eight programs may be recorded at once.
void remember(pid_t pid) {
    for (auto& slot : g_started) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
}

// Clears only a slot that still holds this pid. A failed compare_exchange writes the slot's value
// into its first argument, hence a fresh copy on each round. Call it once the process has been
// waited for, since the system may give the number to another process afterwards.
void forget(pid_t pid) {
    for (auto& slot : g_started) {
        pid_t mine = pid;
        slot.compare_exchange_strong(mine, 0);
    }
}

// The run's folder, all of its files below it.
std::optional<TempDir> g_folder;
// A plain copy of g_folder's path, so that the signal handler needs neither the optional nor a
// std::string. While it is empty no folder has been made and the handler skips the removal.
char g_folder_path[256] = {};

// Works from the global slots and the path copy alone. _exit runs no destructors, so the folder is
// removed by a forked rm instead of by g_folder. The exit status follows the shell's custom:
// SIGINT, number 2, gives 130.
extern "C" void on_signal(int sig) {
    for (auto& slot : g_started) {
        if (const pid_t pid = slot.load()) kill(pid, SIGTERM);
    }
    if (g_folder_path[0] && fork() == 0) execl("/bin/rm", "rm", "-rf", g_folder_path, static_cast<char*>(nullptr));
    _exit(128 + sig);
}

// Starts argv with extra environment, its output into a file. The child goes when we go.
pid_t launch(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
             const fs::path& output) {
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        // The setting survives execvp but is not inherited by processes that the started program
        // forks itself, which is one more reason why stop walks the whole tree.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // If the file cannot be opened, the child simply keeps the benchmark's own output streams.
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
        // execvp wants a null-terminated array of mutable pointers. They point into argv's
        // strings, which live on in the child's copy of memory until the exec replaces it.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp failed. 127 is the shell's status for a command that was not
        // found; run_tool reports it as a failure, and the waiting loops see a process that is
        // gone. _exit keeps the child from running the parent's exit handlers and flushing its
        // copied buffers.
        _exit(127);
    }
    remember(pid);
    return pid;
}

// Asking has a side effect: a child that has ended is reaped here, and a second waitpid for it
// would give -1. The last case serves the driven program, which WebKitWebDriver starts and which
// is therefore no child of ours, as well as descendants found in a process tree.
bool gone(pid_t pid) {
    const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
    if (reaped == pid) return true;  // our child, reaped
    if (reaped == 0) return false;   // our child, not yet ended
    return !running_process(pid);    // not our child: gone once it ends
}

// Looks at the process before the clock, so one that has already ended counts as gone whatever the
// limit.
bool wait_gone(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!gone(pid)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Stops the process and whatever of its descendants outlives it.
void stop(pid_t pid) {
    // The tree must be read before the first signal: once the parent has ended, its children are
    // handed to another process and can no longer be found from this pid.
    const auto tree = process_tree(pid);
    kill(pid, SIGTERM);
    if (!wait_gone(pid, 5s)) {
        // Five seconds for an orderly end, then a signal that cannot be caught; the second wait
        // reaps the child.
        kill(pid, SIGKILL);
        wait_gone(pid, 5s);
    }
    for (const auto& p : tree) {
        if (p.pid == pid) continue;
        // Some time has passed since the tree was read. The name is compared again because the
        // process may have ended and its number may now belong to an unrelated one, which must not
        // be signalled.
        const auto now = running_process(p.pid);
        if (!now || now->name != p.name) continue;
        kill(p.pid, SIGTERM);
        if (!wait_gone(p.pid, 2s)) kill(p.pid, SIGKILL);
    }
    forget(pid);
}

// Unwinds to main, so that the driver session, the programs and the folders are cleaned up.
struct Failure {
    std::string why;
};

void fail(const std::string& why) { throw Failure{why}; }

// The last resort of main after a failure. stop clears the slot of what it ends, so a program that
// Session's destructor or a failing step has already stopped is not stopped again.
void stop_all_started() {
    for (auto& slot : g_started) {
        if (const pid_t pid = slot.load()) stop(pid);
    }
}

// The time is subtracted directly from values of monotonic_ns(), so both must come from the same
// clock.
struct Arrival {
    std::int64_t ns = 0;
    std::string command;
};

// A line "1200 shell|app_version" becomes {1200, "shell|app_version"}. Lines that do not fit are
// skipped and do not end the reading, and the file's order is kept, so the front entry is the
// first one reported.
std::vector<Arrival> read_arrivals(const fs::path& path) {
    std::vector<Arrival> list;
    std::istringstream in(read_text(path));
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) break;  // a line still being written
        const auto space = line.find(' ');
        std::int64_t ns = 0;
        // Without a space find gives npos; the min then keeps the end of the range inside the
        // line.
        const auto [end, error] = std::from_chars(line.data(), line.data() + std::min(space, line.size()), ns);
        // The test for npos has to come first, as the last comparison adds space to a pointer.
        // That comparison demands digits right up to the space: "12x4 name" stops at the x and is
        // dropped.
        if (space == std::string::npos || error != std::errc() || end != line.data() + space) continue;
        list.push_back({ns, line.substr(space + 1)});
    }
    return list;
}

// When the page's first command reached the started program.
std::optional<std::int64_t> wait_first_command(pid_t pid, const fs::path& arrivals) {
    const auto end = std::chrono::steady_clock::now() + FIRST_COMMAND_LIMIT;
    while (std::chrono::steady_clock::now() < end) {
        // The report is read before the process is checked, so a program that reported a command
        // and ended straight after still counts as started.
        if (const auto list = read_arrivals(arrivals); !list.empty()) return list.front().ns;
        if (gone(pid)) return std::nullopt;
        // The pause does not blur the result: the returned time is the one the program wrote, not
        // the moment at which this loop noticed it.
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

// ---- figures ----------------------------------------------------------------------------

struct Spread {
    double p50 = 0, p99 = 0, max = 0;
};

// Quantiles by nearest rank, so each figure is a sample that really occurred. The rank is q times
// the count, rounded up: of 10 samples p50 is the 5th and p99 the 10th; of 200, p99 is the 198th.
// The clamp keeps the rank between 1 and the count. No samples give zeros.
Spread spread(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::ranges::sort(samples);
    const auto at = [&](double q) {
        const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
        return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
    };
    return {at(0.50), at(0.99), samples.back()};
}

// With five values this is the third, the usual median. With an even count it is the lower of the
// two middle values, not their mean: of 4 values the second.
double median(std::vector<double> values) { return spread(std::move(values)).p50; }

std::string mib(std::uint64_t kib) { return text_of("%.1f", static_cast<double>(kib) / 1024.0); }

struct Memory {
    // One entry per process, so a name may occur several times; print_idle groups them.
    std::vector<std::pair<std::string, std::uint64_t>> processes;  // name, PSS KiB
    std::uint64_t total = 0;
};

// PSS divides each shared page among the processes that map it, so adding up a tree does not count
// the shared libraries once per process, as a sum of resident sizes would.
Memory memory_of(pid_t root) {
    Memory m;
    for (const auto& p : process_tree(root)) {
        const auto kib = pss_kib(p.pid);
        m.processes.emplace_back(p.name, kib);
        m.total += kib;
    }
    return m;
}

// CPU ticks so far per process name, over the trees of the given processes.
std::map<std::string, std::uint64_t> cpu_ticks_of(const std::vector<pid_t>& roots) {
    // Processes of the same name share one entry. One that ends takes its ticks out of the next
    // reading, which cpu_between has to allow for.
    std::map<std::string, std::uint64_t> ticks;
    for (pid_t root : roots) {
        for (const auto& p : process_tree(root)) ticks[p.name] += p.cpu_ticks;
    }
    return ticks;
}

// CPU ms per process name (and "total") over one measuring window.
using Cpu = std::map<std::string, double>;

// CPU ms per process name between two readings, with "total" for all of them.
Cpu cpu_between(const std::map<std::string, std::uint64_t>& before, const std::map<std::string, std::uint64_t>& after) {
    Cpu ms;
    double total = 0;
    for (const auto& [name, ticks] : after) {
        const auto it = before.find(name);
        // A name that was absent before counts from zero. A sum that shrank because a process
        // ended would wrap round in unsigned arithmetic, so it counts as 0: 100 ticks before and
        // 40 after give 0, not -60. Names found only in the first reading are left out.
        const std::uint64_t from = it == before.end() ? 0 : it->second;
        ms[name] = cpu_ms(ticks >= from ? ticks - from : 0);
        total += ms[name];
    }
    // The sum sits in the same map as the process names, so whoever lists the processes has to
    // skip the key "total".
    ms["total"] = total;
    return ms;
}

// The X server and compositor of this display (scripts/with-display.sh), to show what the
// window moves cost outside the program.
std::vector<pid_t> display_processes() {
    // On a display that no Xvfb serves the list stays empty, and the display's column in the table
    // then reads 0.
    const char* display = std::getenv("DISPLAY");
    if (!display) return {};
    const auto list = all_processes();
    std::vector<pid_t> found;
    pid_t starter = 0;
    for (const auto& p : list) {
        // The space after the display keeps ":1" from matching an Xvfb that was started for ":10".
        if (p.name == "Xvfb" && command_line(p.pid).starts_with(std::string("Xvfb ") + display + " ")) {
            found.push_back(p.pid);
            starter = p.parent;
        }
    }
    // A second pass, because the compositor may stand before the X server in the list. It is
    // recognised by having the same parent as the Xvfb found above, so that the compositor of
    // another display is not counted.
    for (const auto& p : list) {
        if (starter && p.parent == starter && p.name == "xcompmgr") found.push_back(p.pid);
    }
    return found;
}

// ---- start-up against the bare page ----------------------------------------------------

struct Kind {
    std::string label;
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;
    // Holds the program's data folders, its command report and its output. env contains paths made
    // from it, so whoever changes home must build env anew, as run does for the strip page with a
    // poll.
    fs::path home;
    // Only counted starts are added here. Kinds that are started just for their idle cost keep it
    // empty.
    std::vector<double> start_ms;
    Memory idle;
    Cpu idle_cpu;
};

// The one place that names the report file: the program gets this path through its environment,
// and the waiting code reads it back.
fs::path arrivals_file(const fs::path& home) { return home / "commands.txt"; }

// Data folders of its own and the command reports on, for one program.
std::vector<std::pair<std::string, std::string>> private_environment(const fs::path& home) {
    // install_bench_pet writes below home / "data", so that folder and XDG_DATA_HOME have to stay
    // the same.
    return {{"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {REPORT_COMMANDS_VARIABLE, arrivals_file(home).string()}};
}

Kind kind_of(std::string label, const std::string& program, fs::path home) {
    Kind kind;
    kind.label = std::move(label);
    kind.argv = {program};
    // Has to read home before the next line moves it away.
    kind.env = private_environment(home);
    kind.home = std::move(home);
    return kind;
}

// One start: launch to the page's first command; with measure_idle also the PSS after idling
// and the CPU of the time after that.
void start_once(Kind& kind, bool counted, bool measure_idle) {
    const fs::path output = kind.home / "output.txt";
    std::error_code ec;
    // Errors are ignored on purpose: on a first start there is no old report to remove, and a
    // folder that really is missing shows up as a program that sends no command.
    fs::create_directories(kind.home, ec);
    fs::remove(arrivals_file(kind.home), ec);  // the run before must not be read as this one
    // Taken before the fork, so that creating the process, loading it and its start-up all count.
    const std::int64_t launched = monotonic_ns();
    const pid_t pid = launch(kind.argv, kind.env, output);
    const auto first = wait_first_command(pid, arrivals_file(kind.home));
    if (!first) {
        stop(pid);
        fail(kind.label + " never reached its first command; its output:\n" + read_text(output));
    }
    // Nanoseconds to milliseconds: a launch at 1,000,000,000 and a first command at 1,450,000,000
    // give 450 ms.
    if (counted) kind.start_ms.push_back(static_cast<double>(*first - launched) / 1e6);
    // All of this happens after the start has been timed, so the idle measurement cannot lengthen
    // it. Memory is read before the CPU window opens, which keeps that reading's own load out of
    // the window.
    if (measure_idle) {
        std::this_thread::sleep_for(IDLE_BEFORE_MEMORY);
        kind.idle = memory_of(pid);
        const auto before = cpu_ticks_of({pid});
        std::this_thread::sleep_for(IDLE_CPU_WINDOW);
        kind.idle_cpu = cpu_between(before, cpu_ticks_of({pid}));
    }
    // Ends the program before returning, so two starts do not compete for the processor, and a
    // later start from the same home finds its folders free.
    stop(pid);
}

// ---- the pet at rest: claimed and animating, against the bare page playing the same strip ----

// The benchmark's pet: one looped idle strip (see screen_tool.cpp for its pictures).
constexpr std::string_view BENCH_PET_KEY = "bench-pet";
constexpr std::string_view BENCH_PET_VERSION = "v1";
constexpr std::string_view APP_IDENTIFIER = "com.quorvel.nimb";
// The figure's box at the default scale: a square frame is shown at 112 x 112 CSS pixels.
constexpr int FIGURE_BOX_PX = 112;
// Used twice: handed to the watcher as an argument, and as the limit for the watcher to report
// that it is ready.
constexpr int FIRST_PAINT_LIMIT_S = 60;
constexpr auto SOAK_SAMPLE_EVERY = 30s;

// Runs the screen tool to its end and returns what it printed. waitpid has reaped it, so forget is
// enough and stop is not needed. An end by a signal counts as a failure just like a status other
// than 0.
std::string run_tool(const Options& o, const std::vector<std::string>& args, const fs::path& output) {
    std::vector<std::string> argv{o.screen_tool};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = launch(argv, {}, output);
    int status = 0;
    waitpid(pid, &status, 0);
    forget(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(o.screen_tool + " failed: " + read_text(output));
    return read_text(output);
}

// Installs the strip as the claimed pet of the program whose data lives below `home`.
void install_bench_pet(const Options& o, const fs::path& home, const fs::path& strip) {
    const fs::path data = home / "data" / APP_IDENTIFIER;
    const fs::path pack = data / "pets" / BENCH_PET_KEY / BENCH_PET_VERSION;
    // Creates the pet's home as well, which animating_once and first_paint_once expect to exist
    // before they launch.
    fs::create_directories(pack);
    fs::copy_file(strip, pack / "idle.png", fs::copy_options::overwrite_existing);
    // The sprite's path is absolute and points at the copy in the pet's own folder. Frame count,
    // size and duration come from the same options as the strip and the bare page's arguments, so
    // both sides play the same animation.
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
    // The unnamed stream is closed at the end of this statement, so the state is complete on disk
    // before the program that reads it is launched.
    std::ofstream(data / "desktop-state.json") << state.dump();
}

struct Animating {
    Memory memory;
    Cpu cpu;
};

// The started program playing its strip: PSS after settling, then CPU over the window.
Animating animating_once(const Kind& kind, const Options& o) {
    // The home folder must exist already: launch creates the output file but no folders above it.
    // Unlike start_once this keeps no start time and leaves the Kind unchanged, so the caller
    // stores the result.
    const fs::path output = kind.home / "output.txt";
    std::error_code ec;
    fs::remove(arrivals_file(kind.home), ec);
    const pid_t pid = launch(kind.argv, kind.env, output);
    if (!wait_first_command(pid, arrivals_file(kind.home))) {
        stop(pid);
        fail(kind.label + " never reached its first command; its output:\n" + read_text(output));
    }
    std::this_thread::sleep_for(IDLE_BEFORE_MEMORY);
    Animating a;
    a.memory = memory_of(pid);
    // As in start_once, memory is read first and the CPU window follows; here its length comes
    // from --cpu-seconds.
    const auto before = cpu_ticks_of({pid});
    std::this_thread::sleep_for(std::chrono::seconds(o.cpu_seconds));
    a.cpu = cpu_between(before, cpu_ticks_of({pid}));
    stop(pid);
    return a;
}

// Launch to the first screen grab that shows the strip's colour over half the figure.
double first_paint_once(const Kind& kind, const Options& o) {
    // The watcher reports through this one file: first the word "watching" once it is ready, in
    // the end the time of the paint at the front of the text.
    const fs::path seen = kind.home / "painted.txt", watcher_output = kind.home / "watcher.txt";
    std::error_code ec;
    // A file left from the run before would satisfy the wait below at once and bring an old time
    // with it.
    fs::remove(seen, ec);
    const pid_t watcher =
        launch({o.screen_tool, "watch", seen.string(), std::to_string(FIRST_PAINT_LIMIT_S)}, {}, watcher_output);
    const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(FIRST_PAINT_LIMIT_S);
    // The program is launched only after the watcher is ready. Otherwise a quick paint could be
    // missed and the watcher's own start would disturb the measurement.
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
    // gone has already reaped the watcher, so only its slot needs clearing.
    forget(watcher);
    stop(pid);
    std::int64_t painted = 0;
    const std::string text = read_text(seen);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), painted);
    // Text that does not begin with a number, such as the "watching" of a watcher that saw no
    // paint, fails to parse. A time at or before the launch cannot belong to this run and is
    // refused too.
    if (error != std::errc() || painted <= launched) fail(kind.label + " never painted its strip");
    return static_cast<double>(painted - launched) / 1e6;
}

// Least-squares slope of PSS over time, MiB per hour, and the fit's R squared.
std::pair<double, double> growth_per_hour(const std::vector<std::pair<double, double>>& samples) {
    // Worked example: 100, 105 and 110 MiB at 0, 1 and 2 hours give n = 3, sx = 3, sy = 315, sxx =
    // 5 and sxy = 325. Then vx = 15 - 9 = 6 and cxy = 975 - 945 = 30, a slope of 5 MiB per hour.
    // With vy = 150, R squared is 900 / 900 = 1.
    const double n = static_cast<double>(samples.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    for (const auto& [x, y] : samples) {
        sx += x, sy += y, sxx += x * x, sxy += x * y, syy += y * y;
    }
    const double vx = n * sxx - sx * sx, vy = n * syy - sy * sy, cxy = n * sxy - sx * sy;
    // One sample, or samples all taken at the same time, define no slope; the result is then zero
    // instead of a division by zero.
    if (samples.size() < 2 || vx <= 0) return {0, 0};
    // A perfectly flat series has vy = 0. The line fits it exactly, so R squared is set to 1.
    return {cxy / vx, vy > 0 ? cxy * cxy / (vx * vy) : 1};
}

struct Soak {
    // first_mib and last_mib are the raw first and last samples, not points on the fitted line, so
    // their difference need not agree with mib_per_hour.
    double mib_per_hour = 0, r2 = 0, first_mib = 0, last_mib = 0;
    std::size_t samples = 0;
};

// The claimed pet left running; the anonymous PSS of all its processes sampled, fitted by
// a line. The whole PSS would move with what other programs on the machine map and unmap.
Soak soak(const Kind& kind, const Options& o) {
    std::error_code ec;
    fs::remove(arrivals_file(kind.home), ec);
    const pid_t pid = launch(kind.argv, kind.env, kind.home / "output.txt");
    if (!wait_first_command(pid, arrivals_file(kind.home))) {
        stop(pid);
        fail(kind.label + " never reached its first command");
    }
    std::this_thread::sleep_for(IDLE_BEFORE_MEMORY);
    std::vector<std::pair<double, double>> samples;  // hours, MiB
    const auto start = std::chrono::steady_clock::now(), end = start + std::chrono::minutes(o.soak_minutes);
    // Sampling follows a fixed timetable: sleep_until a multiple of the interval keeps the time a
    // sample takes from adding up. Both ends are included, so 10 minutes at 30 s give 21 samples.
    // The time stored is the real one, not the planned one.
    for (auto at = start; at <= end; at += SOAK_SAMPLE_EVERY) {
        std::this_thread::sleep_until(at);
        // Without this check a program that died would give samples of 0 MiB and pull the fitted
        // line down.
        if (gone(pid)) fail(kind.label + " ended during the soak");
        const double hours =
            std::chrono::duration<double, std::ratio<3600>>(std::chrono::steady_clock::now() - start).count();
        std::uint64_t anon = 0;
        for (const auto& p : process_tree(pid)) anon += anon_pss_kib(p.pid);
        samples.emplace_back(hours, static_cast<double>(anon) / 1024.0);
        std::cerr << text_of("  soak %.1f min: %.1f MiB\n", hours * 60, samples.back().second);
    }
    stop(pid);
    Soak result;
    std::tie(result.mib_per_hour, result.r2) = growth_per_hour(samples);
    result.samples = samples.size();
    // There is at least one sample here: the first round is due at the start itself and either
    // adds one or throws.
    result.first_mib = samples.front().second;
    result.last_mib = samples.back().second;
    return result;
}

// ---- the driven program ------------------------------------------------------------------

class Session {
public:
    Session(const Options& options, fs::path home)
        : m_home(std::move(home)), m_port(shell::testing::free_port()), m_client("127.0.0.1", m_port) {
        // The driver's output, the wrapper script and the program's pid file are all written below
        // this folder, so it has to exist first.
        fs::create_directories(m_home);
        // As long as the script timeout requested below, 600,000 ms: a call that runs many
        // thousand commands in the page answers only when all are done, and neither side may give
        // up before that.
        m_client.set_read_timeout(600, 0);
        m_client.set_connection_timeout(2, 0);
        m_driver = launch({"WebKitWebDriver", "--port=" + std::to_string(m_port)}, {}, m_home / "driver.txt");
        // The driver starts this script in place of the program. The script gives the program its
        // private environment and makes its pid known, as the driver's child is otherwise not ours
        // to see.
        const fs::path wrapper = m_home / "start.sh";
        std::ofstream script(wrapper);
        // The shell writes its own pid and later replaces itself with exec, which keeps the pid.
        // The number in the file is therefore the program's.
        script << "#!/bin/sh\necho $$ > '" << pid_file().string() << "'\n";
        for (const auto& [name, value] : private_environment(m_home))
            script << "export " << name << "='" << value << "'\n";
        // "$@" passes on unchanged whatever arguments the driver adds.
        script << "exec '" << options.program << "' \"$@\"\n";
        // Must be closed before the driver runs it: the text could still sit in the buffer, and
        // Linux refuses to execute a file that is open for writing.
        script.close();
        fs::permissions(wrapper, fs::perms::owner_all);

        const json capabilities = {
            {"capabilities",
             {{"alwaysMatch",
               {{"webkitgtk:browserOptions", {{"binary", wrapper.string()}, {"args", json::array()}}},
                {"timeouts", {{"script", 600000}}}}}}}};
        // The driver needs a moment before it listens. Until then request returns an empty object,
        // which lacks "value", and the loop tries again after 100 ms, up to 100 times.
        for (int attempt = 0; attempt < 100 && m_session.empty(); ++attempt) {
            if (auto r = request("POST", "/session", capabilities);
                r.contains("value") && r["value"].contains("sessionId")) {
                m_session = r["value"]["sessionId"].get<std::string>();
            } else {
                std::this_thread::sleep_for(100ms);
            }
        }
        // A throw from the constructor means that the destructor does not run. The driver is still
        // in g_started, and main stops it from there.
        if (m_session.empty()) fail("no WebDriver session; driver output:\n" + read_text(m_home / "driver.txt"));
        // The session exists only once the program is running, so the wrapper has written its pid
        // by now. Recording it lets the signal handler reach a process that is not our child.
        m_program = std::stoi(read_text(pid_file()));
        remember(m_program);
    }

    ~Session() {
        // The session is closed first, while the driver can still answer; then the program is
        // stopped in case it outlived its session, and the driver last.
        if (!m_session.empty()) request("DELETE", "/session/" + m_session, json());
        if (m_program > 0) stop(m_program);
        stop(m_driver);
    }

    pid_t program() const { return m_program; }

    // The program's command arrivals between two moments; waits until it has written them.
    std::vector<Arrival> arrivals(std::int64_t from, std::int64_t to) {
        // Pausing for longer than the report delay and then sending one more command makes the
        // program write the lines it still holds back. That extra call arrives after `to`, so the
        // filter below drops it, even when the command being measured is the same one.
        std::this_thread::sleep_for(REPORT_DELAY + 50ms);
        execute("return window.__NIMB_BRIDGE__.invoke('shell|app_version')");
        std::vector<Arrival> between;
        for (auto& a : read_arrivals(arrivals_file(m_home))) {
            if (a.ns >= from && a.ns <= to) between.push_back(std::move(a));
        }
        return between;
    }

    // The script's arguments reach the page as arguments[0], arguments[1] and so on. A failure
    // reported by the driver becomes a Failure in value_of.
    json execute(const std::string& script, json args = json::array()) {
        return value_of(
            request("POST", "/session/" + m_session + "/execute/sync", {{"script", script}, {"args", args}}));
    }

    // Runs a page function that returns a promise; its value comes back.
    json call(const std::string& function, json args) {
        // For asynchronous scripts WebDriver appends a callback as the last argument. The slice
        // removes it again before the function is called. A rejected promise is passed back as
        // {error: ...}, since the driver would otherwise wait until its timeout.
        const std::string script = "const done = arguments[arguments.length - 1]; window.__NIMB_BENCH__." + function +
                                   "(...Array.from(arguments).slice(0, -1)).then(done, e => done({error: String(e)}));";
        json value =
            value_of(request("POST", "/session/" + m_session + "/execute/async", {{"script", script}, {"args", args}}));
        // Any object with the key "error" counts as a failure, so the page functions must not use
        // that key in a normal result.
        if (value.is_object() && value.contains("error")) fail(function + " in the page: " + value["error"].dump());
        return value;
    }

    void wait_for_page() {
        // At least 20 s in all, 400 rounds with 50 ms of pause, plus the time that the driver's
        // answers take.
        for (int i = 0; i < 400; ++i) {
            const json ready = execute(
                "const root = document.getElementById('root');"
                "return !!window.__NIMB_BRIDGE__ && !!root && root.childElementCount > 0");
            if (ready == true) return;
            std::this_thread::sleep_for(50ms);
        }
        fail("the program's page did not load");
    }

private:
    fs::path pid_file() const { return m_home / "program.pid"; }

    // WebDriver wraps every answer in "value", and an error is an object there that holds both
    // "error" and "message". Requiring both keeps apart results that merely have one of these
    // keys.
    static json value_of(const json& answer) {
        if (!answer.contains("value")) fail("no answer from the driver");
        const json& value = answer["value"];
        if (value.is_object() && value.contains("error") && value.contains("message")) {
            fail("driver: " + value["message"].get<std::string>());
        }
        return value;
    }

    // A failed connection and an answer that is not JSON both come back as an empty object. The
    // constructor's loop can then simply retry, while value_of turns the same object into a
    // failure.
    json request(const std::string& method, const std::string& path, const json& body) {
        const std::string text = body.is_null() ? std::string() : body.dump();
        auto r = method == "DELETE" ? m_client.Delete(path) : m_client.Post(path, text, "application/json");
        if (!r) return json::object();
        // The false turns exceptions off, so bad input gives a discarded value that the next line
        // replaces.
        json parsed = json::parse(r->body, nullptr, false);
        return parsed.is_discarded() ? json::object() : parsed;
    }

    fs::path m_home;
    int m_port;
    // Built from m_port, and members are initialised in the order of declaration, so it has to
    // stay below it.
    httplib::Client m_client;
    pid_t m_driver = -1;
    pid_t m_program = -1;
    std::string m_session;
};

struct RoundTrip {
    std::string what;
    Spread latency;
    double mean = 0;
    std::string check;  // a second figure that the first must agree with
};

double mean_of(const std::vector<double>& v) {
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

RoundTrip round_trip(std::string what, const std::vector<double>& times, std::string check) {
    return {std::move(what), spread(times), mean_of(times), std::move(check)};
}

// Back-to-back calls: each call's round trip is the time from one arrival of the command at
// the native side to the next, since the page sends the next call as soon as it has the answer.
RoundTrip back_to_back(Session& session, const Options& o, const std::string& command, const json& args) {
    // Outside the window, which opens on the next line.
    session.call("loop", {command, args, WARMUP_CALLS});
    const std::int64_t from = monotonic_ns();
    // One call more than asked for, because n + 1 arrivals have n gaps between them: 10,000 round
    // trips need 10,001 calls.
    const json loop = session.call("loop", {command, args, o.calls + 1});
    const std::int64_t to = monotonic_ns();
    std::vector<double> times;
    std::optional<std::int64_t> last;
    for (const auto& a : session.arrivals(from, to)) {
        // Other commands that arrive in between are passed over without resetting `last`, so their
        // cost stays in the gap around them.
        if (a.command != command) continue;
        if (last) times.push_back(static_cast<double>(a.ns - *last) / 1e6);
        last = a.ns;
    }
    std::string check = text_of("page loop mean %.3f", loop.at("mean").get<double>());
    // A different number of gaps means that somebody else sent the same command in the window, or
    // that arrivals are absent from the report. The row is still printed, but marked.
    if (times.size() != static_cast<std::size_t>(o.calls)) {
        check += text_of("; MIXED: %zu arrivals for %d calls", times.size(), o.calls);
    }
    return round_trip(command + ", " + std::to_string(o.calls) + " back to back", times, check);
}

RoundTrip isolated(Session& session, const std::string& command, const json& args, double& clock_step) {
    const json r = session.call("isolated", {command, args, ISOLATED_CALLS});
    // The step of the page's clock, handed out for the note below the table. Each run overwrites
    // it, so the last one's value is printed.
    clock_step = r.at("clock").value("step", 0.0);
    return round_trip(command + ", " + std::to_string(ISOLATED_CALLS) + " one at a time",
                      r.at("times").get<std::vector<double>>(), "");
}

RoundTrip in_flight(Session& session, const Options& o, const std::string& command, const json& args) {
    session.call("loop", {command, args, WARMUP_CALLS});
    // With calls overlapping, the latency of one says little about throughput, so the row also
    // shows total time divided by calls: 10,000 calls in 500 ms are 0.05 ms each, however long a
    // single one waited.
    const json r = session.call("inFlight", {command, args, o.calls, o.in_flight});
    return round_trip(command + ", " + std::to_string(o.calls) + " with " + std::to_string(o.in_flight) + " in flight",
                      r.at("times").get<std::vector<double>>(),
                      text_of("wall time per call %.4f", r.at("total").get<double>() / o.calls));
}

struct PollingRun {
    std::string what;
    Cpu program, display;
    // Stays null for the two runs without polling. Looping over a null value does nothing, so the
    // table needs no special case for them.
    json counts;  // calls, skipped and failed steps per command
};

// The program with the page as it is; then, with the page's own timers stopped, idle
// without polling and with the polls of POLL_SETS; each for the same time.
std::vector<PollingRun> measure_polling(Session& session, const Options& o) {
    const std::vector<pid_t> program{session.program()};
    const std::vector<pid_t> display = display_processes();
    const auto window = std::chrono::seconds(o.cpu_seconds);
    std::vector<PollingRun> runs;
    // The returned reference points into `runs` and holds only until the next measurement, as
    // adding an element may move the others. The caller fills in the counts right away.
    const auto measure = [&](std::string what) -> PollingRun& {
        PollingRun& run = runs.emplace_back(PollingRun{std::move(what), {}, {}, json()});
        const auto before = cpu_ticks_of(program), display_before = cpu_ticks_of(display);
        std::this_thread::sleep_for(window);
        run.program = cpu_between(before, cpu_ticks_of(program));
        run.display = cpu_between(display_before, cpu_ticks_of(display));
        return run;
    };
    std::this_thread::sleep_for(5s);  // the page's start-up work is over
    // Has to come first: the page's own timers are stopped right after it and are not started
    // again in this session.
    measure("the page as it is");
    session.execute("window.__NIMB_BENCH__.stopPageTimers()");
    std::this_thread::sleep_for(1s);
    // The second entry; run takes polling.at(1) as the baseline for the other rows, so the order
    // of these measurements matters.
    measure("idle without polling");
    for (const auto& set : POLL_SETS) {
        const json commands = set;
        session.execute("window.__NIMB_BENCH__.startPolling(arguments[0], arguments[1])", {POLL_PERIOD_MS, commands});
        std::this_thread::sleep_for(1s);
        // Builds the row's label, "+ a + b" for the commands a and b. The figure for the bridge
        // call is later looked up by the label "+ shell|app_version", so this form and that text
        // must change together.
        std::string what = "+";
        for (const auto& c : set) what += (what.size() > 1 ? " + " : " ") + c;
        PollingRun& run = measure(std::move(what));
        run.counts = session.execute("return window.__NIMB_BENCH__.stopPolling()");
        std::this_thread::sleep_for(1s);
    }
    return runs;
}

// ---- the table -----------------------------------------------------------------------------

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// PSS and, for the same processes, the CPU of the idle time after it.
void print_idle(std::ostream& out, const Kind& kind) {
    // Scales the window to a minute: with 10 s the factor is 6, so 50 ms of CPU appear as 300.
    const double per_minute = 60.0 / std::chrono::duration<double>(IDLE_CPU_WINDOW).count();
    const auto cpu = [&](const std::string& name) {
        return kind.idle_cpu.contains(name) ? kind.idle_cpu.at(name) * per_minute : 0.0;
    };
    out << text_of("  %-28s %8s MiB %10.0f\n", kind.label.c_str(), mib(kind.idle.total).c_str(), cpu("total"));
    std::map<std::string, std::pair<int, std::uint64_t>> by_name;
    for (const auto& [name, kib] : kind.idle.processes) {
        // Several processes of one name become one row, with their number beside it, just as their
        // CPU time was already added up by name.
        by_name[name].first++;
        by_name[name].second += kib;
    }
    for (const auto& [name, v] : by_name) {
        const std::string count = v.first > 1 ? text_of(" (%d processes)", v.first) : "";
        out << text_of("    %-26s %8s MiB %10.0f%s\n", name.c_str(), mib(v.second).c_str(), cpu(name), count.c_str());
    }
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the loop's own index, so the value is not read as an option in the next round.
        // A value that is not a number makes std::stoi throw, which main reports like other
        // failures.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value for " + a);
            return argv[++i];
        };
        if (a == "--program")
            o.program = value();
        else if (a == "--bare-page")
            o.bare_page = value();
        else if (a == "--out")
            o.out = value();
        else if (a == "--json")
            o.json_out = value();
        else if (a == "--soak-minutes")
            o.soak_minutes = std::stoi(value());
        else if (a == "--strip-frames")
            o.strip_frames = std::stoi(value());
        else if (a == "--strip-size")
            o.strip_size = std::stoi(value());
        else if (a == "--strip-ms")
            o.strip_ms = std::stoi(value());
        else if (a == "--runs")
            o.runs = std::stoi(value());
        else if (a == "--calls")
            o.calls = std::stoi(value());
        else if (a == "--cpu-seconds")
            o.cpu_seconds = std::stoi(value());
        else
            fail(
                "unknown option " + a +
                " (--program, --bare-page, --out, --json, --runs, --calls, --cpu-seconds, --soak-minutes, --strip-frames,"
                " --strip-size, --strip-ms)");
    }
    // Each of these is later a divisor, a loop count or a dimension. Only the soak may be 0, which
    // turns it off.
    if (o.runs < 1 || o.calls < 1 || o.cpu_seconds < 1 || o.soak_minutes < 0 || o.strip_frames < 1 ||
        o.strip_size < 8 || o.strip_ms < 1) {
        fail("counts must be positive");
    }
    return o;
}

int run(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (!std::getenv("DISPLAY")) fail("DISPLAY is not set; run it under scripts/with-display.sh");
    // The folder comes first, then its path for the handler, then the handlers themselves. A
    // signal before that finds nothing started, and one after it finds the path complete.
    g_folder.emplace();
    std::snprintf(g_folder_path, sizeof g_folder_path, "%s", g_folder->path().c_str());
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, on_signal);
    // The table is gathered here and printed in one piece at the end, while progress goes to
    // std::cerr, so standard output carries nothing else.
    std::ostringstream out;
    const auto load = [] {
        std::string text = read_text("/proc/loadavg");
        return text.substr(0, text.find(' '));
    };
    out << "quorvel-nimb benchmark\n  program: " << o.program << "\n  " << std::thread::hardware_concurrency()
        << " CPUs; load average (1 min) at the start: " << load() << "\n\n";

    // Start-up: one warm-up start of each, then alternating runs; memory on the last ones.
    std::cerr << "start-up runs...\n";
    Kind bare = kind_of("bare WebKitGTK page", o.bare_page, g_folder->path() / "bare");
    Kind ours = kind_of("quorvel-nimb", o.program, g_folder->path() / "program");
    // Brings both programs' files into the system's cache, so that the first counted run does not
    // pay for the disk.
    start_once(bare, false, false);
    start_once(ours, false, false);
    for (int i = 0; i < o.runs; ++i) {
        const bool last = i + 1 == o.runs;
        // Run 0 starts the bare page first, run 1 the program, and so on. Whatever drifts on the
        // machine, such as its temperature or other load, then falls on both about equally.
        Kind& first = i % 2 == 0 ? bare : ours;
        Kind& second = i % 2 == 0 ? ours : bare;
        start_once(first, true, last);
        start_once(second, true, last);
    }
    // The floor of a poll: the bare page calling a handler with a reply at the page's rate.
    const std::string period = std::to_string(POLL_PERIOD_MS);
    Kind bare_poll = kind_of(text_of("bare page calling a handler every %d ms", POLL_PERIOD_MS), o.bare_page,
                             g_folder->path() / "bare-poll");
    bare_poll.argv.insert(bare_poll.argv.end(), {"--poll", period});
    // Not counted as a start: only its idle CPU is wanted, to be set against that of the plain
    // bare page.
    start_once(bare_poll, false, true);
    // Other ways to carry such a poll, for comparison: the answer sent back by a script, and a
    // pointer that the native side watches and sends to the page only when it moves.
    std::vector<Kind> alternatives;
    // The results for scripts pick these out by position, alternatives[0] to [2], so a new entry
    // belongs at the end.
    for (const auto& [label, option, folder] :
         {std::tuple{"  answered by a script of its own", "--by-script", "bare-by-script"},
          std::tuple{"  answered by one function", "--by-function", "bare-by-function"},
          std::tuple{"bare page, pointer watched natively", "--watch", "bare-watch"}}) {
        Kind kind = kind_of(label, o.bare_page, g_folder->path() / folder);
        kind.argv.insert(kind.argv.end(), {option, period});
        start_once(kind, false, true);
        alternatives.push_back(std::move(kind));
    }

    // The claimed pet playing its strip, against the bare page playing the same strip.
    std::cerr << "animating pet and first paint...\n";
    const fs::path strip = g_folder->path() / "strip.png";
    run_tool(o, {"strip", strip.string(), std::to_string(o.strip_frames), std::to_string(o.strip_size)},
             g_folder->path() / "strip.txt");
    Kind pet = kind_of("quorvel-nimb with its pet", o.program, g_folder->path() / "pet");
    install_bench_pet(o, pet.home, strip);
    Kind strip_page = kind_of("bare page playing the strip", o.bare_page, g_folder->path() / "bare-strip");
    strip_page.argv.insert(strip_page.argv.end(), {"--strip", strip.string(), std::to_string(o.strip_frames),
                                                   std::to_string(o.strip_ms), std::to_string(FIGURE_BOX_PX)});
    // animating_once and first_paint_once do not create the home folder, unlike start_once.
    fs::create_directories(strip_page.home);
    const Animating bare_animating = animating_once(strip_page, o);
    // The same with the least a poll of the native side at the page's rate costs.
    Kind strip_poll_page = strip_page;
    strip_poll_page.label = text_of("  + a call every %d ms", POLL_PERIOD_MS);
    strip_poll_page.home = g_folder->path() / "bare-strip-poll";
    // The copied environment still points into strip_page's home. Without this line the command
    // report would land there while animating_once waits for it in the new home.
    strip_poll_page.env = private_environment(strip_poll_page.home);
    strip_poll_page.argv.insert(strip_poll_page.argv.end(), {"--poll", period});
    fs::create_directories(strip_poll_page.home);
    const Animating bare_poll_animating = animating_once(strip_poll_page, o);
    const Animating ours_animating = animating_once(pet, o);
    std::vector<double> bare_paint, ours_paint;
    // Both programs have already run in the animating measurement, so these are warm starts, taken
    // in turns like those above.
    for (int i = 0; i < o.runs; ++i) {
        bare_paint.push_back(first_paint_once(strip_page, o));
        ours_paint.push_back(first_paint_once(pet, o));
    }
    std::optional<Soak> soaked;
    if (o.soak_minutes > 0) {
        std::cerr << "soak of " << o.soak_minutes << " minutes...\n";
        soaked = soak(pet, o);
    }

    std::vector<RoundTrip> back, single, flight;
    double clock_step = 0;
    std::vector<PollingRun> polling;
    {
        // The block ends the session before the table is built, so the driver and the program are
        // stopped even if a later step throws.
        Session session(o, g_folder->path() / "driven");
        session.wait_for_page();
        std::this_thread::sleep_for(1s);  // the page's own start-up calls settle
        // The measurements below call functions of window.__NIMB_BENCH__ in the page, so the
        // script has to run before any of them, and only after the page has loaded.
        session.execute(read_text(o.page_script));
        const json none = json::object();
        // Two opposite steps: -1 and +1 add up to no movement, so equal numbers of both leave the
        // window where it was.
        const json walk = json::array({{{"deltaX", -1}}, {{"deltaX", 1}}});
        const std::pair<std::string, json> commands[] = {{"is_primary_mouse_button_down", none},
                                                         {"shell|app_version", none},
                                                         {"get_window_cursor_position", none},
                                                         {"move_pet_window", walk}};
        // First with the page as it is; measuring CPU ends with the page's own timers stopped,
        // so that its polls do not mix with the measured calls.
        std::cerr << "CPU of polling (" << POLL_SETS.size() + 2 << " x " << o.cpu_seconds << " s)...\n";
        polling = measure_polling(session, o);
        std::cerr << "round trips...\n";
        for (const auto& [command, args] : commands) back.push_back(back_to_back(session, o, command, args));
        flight.push_back(in_flight(session, o, "is_primary_mouse_button_down", none));
        for (const auto& [command, args] : commands) {
            if (command != "shell|app_version") single.push_back(isolated(session, command, args, clock_step));
        }
    }

    // The first entry of `commands` is the one judged by the goals and written to the JSON
    // results. Its name is repeated in the text below, so a change of order has to be made in both
    // places.
    const RoundTrip& spine = back.front();
    out << "Command round trip page -> native -> page (ms)\n";
    const auto table = [&](const char* title, const std::vector<RoundTrip>& rows) {
        out << text_of("  %-58s %7s %7s %7s %7s\n", title, "p50", "p99", "max", "mean");
        for (const auto& t : rows) {
            out << text_of("  %-58s %7.3f %7.3f %7.3f %7.3f  %s\n", t.what.c_str(), t.latency.p50, t.latency.p99,
                           t.latency.max, t.mean, t.check.c_str());
        }
    };
    table("back to back: native arrival to next arrival", back);
    out << text_of("  goal for the inline command (%s): p50 <= %g ms: %s; p99 <= %g ms: %s\n",
                   "is_primary_mouse_button_down", GOAL_P50_MS, verdict(spine.latency.p50 <= GOAL_P50_MS), GOAL_P99_MS,
                   verdict(spine.latency.p99 <= GOAL_P99_MS));
    table("timed in the page, to its clock step", flight);
    table("one at a time with pauses, timed in the page (edge + spin)", single);
    out << text_of(
        "  (performance.now() steps by %.3f ms in this engine. Back to back, the page sends each call when\n"
        "  the last answer arrives, so the time between two arrivals at the native side is one round trip;\n"
        "  the page's own loop mean checks it. One at a time, the program idles up to a step between calls,\n"
        "  as it does between the page's polls.)\n\n",
        clock_step);

    const double bare_start = median(bare.start_ms), ours_start = median(ours.start_ms);
    const auto list = [](const std::vector<double>& v) {
        std::string s;
        for (double x : v) s += text_of("%s%.0f", s.empty() ? "" : " ", x);
        return s;
    };
    out << "Start: launch -> the page's first command at the native side (ms, median of " << o.runs
        << " warm starts, taken in turns)\n";
    out << text_of("  %-28s %8.0f   runs: %s\n", bare.label.c_str(), bare_start, list(bare.start_ms).c_str());
    out << text_of("  %-28s %8.0f   runs: %s\n", ours.label.c_str(), ours_start, list(ours.start_ms).c_str());
    out << text_of("  ratio %.2fx; goal <= %.1fx: %s\n\n", ours_start / bare_start, GOAL_START_RATIO,
                   verdict(ours_start <= GOAL_START_RATIO * bare_start));

    out << "At idle, started without the driver: PSS of every process "
        << std::chrono::seconds(IDLE_BEFORE_MEMORY).count() << " s after the first command, then CPU over "
        << std::chrono::seconds(IDLE_CPU_WINDOW).count() << " s\n";
    out << text_of("  %-28s %12s %10s\n", "", "PSS", "ms CPU/min");
    print_idle(out, ours);
    print_idle(out, bare);
    print_idle(out, bare_poll);
    const double idle_window_s = std::chrono::duration<double>(IDLE_CPU_WINDOW).count();
    // Worked example: 10 s with a poll every 50 ms are 200 calls. If the polled page used 130 ms
    // of CPU and the plain one 90 ms, a call costs 40 / 200 = 0.2 ms.
    const double bare_polls = idle_window_s * 1000.0 / POLL_PERIOD_MS;
    const double bare_call_ms = (bare_poll.idle_cpu.at("total") - bare.idle_cpu.at("total")) / bare_polls;
    out << text_of("  the bare page's call with a reply: %.3f ms of CPU per call, all processes\n", bare_call_ms);
    for (const Kind& kind : alternatives) print_idle(out, kind);
    out << text_of("  (a move of the pointer is sent to the page after %d ms at most; at rest nothing is sent)\n\n",
                   POLL_PERIOD_MS);

    // With 15 s per run the factor is 4.
    const double per_minute = 60.0 / o.cpu_seconds;
    out << "CPU in ms per minute (" << o.cpu_seconds << " s each). Polls every " << POLL_PERIOD_MS
        << " ms, a step skipped while its last call waits;\n"
           "the page's own timers (its own cursor poll among them) are stopped from the second row on\n";
    std::vector<std::string> names;
    // The columns come from the processes of the first run. One that appears only in a later run
    // has no column of its own but is still part of "total", which is put last.
    for (const auto& [name, ms] : polling.front().program) {
        if (name != "total") names.push_back(name);
    }
    names.push_back("total");
    out << text_of("  %-56s", "");
    for (const auto& name : names) out << text_of(" %20s", name.c_str());
    out << text_of(" %14s  %s\n", "X+compositor", "against idle without polling");
    const PollingRun& idle = polling.at(1);
    for (const auto& run : polling) {
        const auto at = [&](const Cpu& cpu, const std::string& name) {
            return cpu.contains(name) ? cpu.at(name) * per_minute : 0.0;
        };
        out << text_of("  %-56s", run.what.c_str());
        for (const auto& name : names) out << text_of(" %20.0f", at(run.program, name));
        out << text_of(" %14.0f", at(run.display, "total"));
        if (&run != &idle) {
            const double cost = at(run.program, "total") - at(idle.program, "total");
            // A minute of one core is 60,000 ms, so 600 ms are one percent: a cost of +300 prints
            // as +0.50 %.
            out << text_of("  %+.0f = %+.2f %% of a core", cost, cost / 600.0);
        }
        for (const auto& c : run.counts) {
            out << text_of("; %s %d calls, %d skipped, %d failed", c.value("command", "").c_str(), c.value("calls", 0),
                           c.value("skipped", 0), c.value("failed", 0));
        }
        out << '\n';
    }
    // Milliseconds over seconds, as a share of one core: 450 ms in 15 s are 450 / 150 = 3 %. As it
    // adds up several processes, it can exceed 100.
    const auto percent = [](const Cpu& cpu, double seconds) { return cpu.at("total") / (seconds * 10.0); };
    const double window_s = o.cpu_seconds;
    out << "\nThe pet claimed and playing its idle strip (" << o.strip_frames << " frames of " << o.strip_size
        << " px, " << o.strip_ms << " ms each, shown at " << FIGURE_BOX_PX << " px), started without the driver:\n"
        << "PSS " << std::chrono::seconds(IDLE_BEFORE_MEMORY).count() << " s after the first command, then CPU over "
        << o.cpu_seconds << " s, in % of one core\n";
    const auto print_animating = [&](const std::string& label, const Animating& a) {
        out << text_of("  %-28s %8s MiB %9.2f %%\n", label.c_str(), mib(a.memory.total).c_str(),
                       percent(a.cpu, window_s));
        for (const auto& [name, ms] : a.cpu) {
            if (name != "total") out << text_of("    %-26s %23.2f %%\n", name.c_str(), ms / (window_s * 10.0));
        }
    };
    print_animating(pet.label, ours_animating);
    print_animating(strip_page.label, bare_animating);
    print_animating(strip_poll_page.label, bare_poll_animating);
    const double ours_anim = percent(ours_animating.cpu, window_s), bare_anim = percent(bare_animating.cpu, window_s);
    out << text_of("  goal <= %.0f %% of a core: %s; <= %.1fx the bare page: %s\n\n", GOAL_ANIMATING_PERCENT,
                   verdict(ours_anim <= GOAL_ANIMATING_PERCENT), GOAL_ANIMATING_RATIO,
                   verdict(ours_anim <= GOAL_ANIMATING_RATIO * bare_anim));

    const double bare_first = median(bare_paint), ours_first = median(ours_paint);
    out << "First paint: launch -> the strip's colour on the screen over half the figure (ms, median of " << o.runs
        << ", in turns)\n";
    out << text_of("  %-28s %8.0f   runs: %s\n", strip_page.label.c_str(), bare_first, list(bare_paint).c_str());
    out << text_of("  %-28s %8.0f   runs: %s\n", pet.label.c_str(), ours_first, list(ours_paint).c_str());
    out << text_of("  ratio %.2fx; goal <= %.2fx: %s\n", ours_first / bare_first, GOAL_FIRST_PAINT_RATIO,
                   verdict(ours_first <= GOAL_FIRST_PAINT_RATIO * bare_first));
    if (soaked) {
        out << text_of(
            "\nSoak: the claimed pet for %d minutes, anonymous PSS of all processes every %lld s (%zu samples):\n"
            "  %.1f -> %.1f MiB; linear fit %+.2f MiB per hour (R^2 %.2f); goal <= %.0f MiB per hour: %s\n",
            o.soak_minutes, static_cast<long long>(std::chrono::seconds(SOAK_SAMPLE_EVERY).count()), soaked->samples,
            soaked->first_mib, soaked->last_mib, soaked->mib_per_hour, soaked->r2, GOAL_SOAK_MIB_PER_HOUR,
            verdict(soaked->mib_per_hour <= GOAL_SOAK_MIB_PER_HOUR));
    }

    // The figures a script compares between runs.
    double bridge_call_ms = 0;
    // Uses the cheapest command's run, so that the figure is mostly the cost of the bridge and
    // hardly that of a handler's work. The increase over the idle run is divided by the calls the
    // page counted; with no calls the result stays 0.
    for (const auto& run : polling) {
        if (run.what != "+ shell|app_version" || run.counts.empty()) continue;
        const int calls = run.counts.front().value("calls", 0);
        if (calls > 0) bridge_call_ms = (run.program.at("total") - idle.program.at("total")) / calls;
    }
    // The ordered type keeps the keys in the order written here, so files of different runs can be
    // compared line by line.
    nlohmann::ordered_json results = {
        {"pss_mib", {{"ours", ours.idle.total / 1024.0}, {"bare", bare.idle.total / 1024.0}}},
        {"idle_cpu_percent",
         {{"ours", percent(ours.idle_cpu, idle_window_s)},
          {"bare", percent(bare.idle_cpu, idle_window_s)},
          {"bare_with_poll", percent(bare_poll.idle_cpu, idle_window_s)},
          {"bare_answered_by_script", percent(alternatives[0].idle_cpu, idle_window_s)},
          {"bare_answered_by_function", percent(alternatives[1].idle_cpu, idle_window_s)},
          {"bare_with_watched_pointer", percent(alternatives[2].idle_cpu, idle_window_s)}}},
        {"bridge_call_cpu_ms", {{"ours", bridge_call_ms}, {"bare", bare_call_ms}}},
        {"round_trip_ms", {{"p50", spine.latency.p50}, {"p99", spine.latency.p99}}},
        {"start_ms", {{"ours", ours_start}, {"bare", bare_start}}},
        {"animating_cpu_percent",
         {{"ours", ours_anim}, {"bare", bare_anim}, {"bare_with_poll", percent(bare_poll_animating.cpu, window_s)}}},
        {"first_paint_ms", {{"ours", ours_first}, {"bare", bare_first}}},
    };
    // Present only after a soak; a script that reads the results must allow for its absence.
    if (soaked) results["soak_pss_growth_mib_per_hour"] = soaked->mib_per_hour;
    out << text_of("\nbridge call: %.3f ms of CPU per call, all processes (the bare page's: %.3f); goal <= %.1f: %s\n",
                   bridge_call_ms, bare_call_ms, GOAL_BRIDGE_CALL_MS, verdict(bridge_call_ms <= GOAL_BRIDGE_CALL_MS));

    out << "\nload average (1 min) at the end: " << load() << " (other work on the machine makes every figure worse)\n";
    // Printed before the files are written, so the figures of a long run are not lost when a path
    // turns out to be unwritable.
    std::cout << out.str() << std::flush;
    if (!o.out.empty()) {
        std::ofstream file(o.out);
        file << out.str();
        if (!file) fail("cannot write " + o.out);
    }
    if (!o.json_out.empty()) {
        std::ofstream file(o.json_out);
        file << results.dump(2) << '\n';
        if (!file) fail("cannot write " + o.json_out);
    }
    return 0;
}

}  // namespace
}  // namespace shell::bench

int main(int argc, char** argv) {
    try {
        // Catching here makes sure that the stack is unwound and Session's destructor runs; with
        // an uncaught exception the language leaves that open. A finished run returns directly,
        // whatever the verdicts.
        return shell::bench::run(argc, argv);
    } catch (const shell::bench::Failure& failure) {
        std::cerr << "benchmark failed: " << failure.why << '\n';
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << '\n';
    }
    // By now the destructors have run, so this ends only what was started without an owner or was
    // in use when the failure came.
    shell::bench::stop_all_started();
    return 1;
}
