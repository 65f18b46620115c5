// The benchmark's figures, one file each: how it is measured and how its table reads.
// Programs started without the driver are the release build, as users run it; only the
// figures that need WebKitWebDriver drive the automation build (session.hpp).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bench/measures.hpp"
#include "bench/processes.hpp"

namespace bench {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int POLL_PERIOD_MS = 50;
constexpr auto IDLE_BEFORE_MEMORY = 5s;

struct Options {
    std::string program;                // the release build
    std::string driven_program;         // the automation build, for the driver's figures
    std::string before_program;         // another release build measured at idle beside it, if any
    std::string before_driven_program;  // another automation build, walking beside it, if any
    bool walking_only = false;          // only the walking figure and the walk step's round trip
    bool start_only = false;            // only the start and first-paint figures
    std::string bare_page = NIMB_BARE_PAGE;
    std::string screen_tool = NIMB_SCREEN_TOOL;
    std::string page_script = NIMB_BENCH_PAGE_SCRIPT;
    std::string page_bundle = NIMB_BENCH_PAGE_BUNDLE;  // the built page the program embeds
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
    int walk_turns = 2;    // the walking pet and the bare page walking, each this many times in turns
};

[[nodiscard]] Options parse(int argc, char** argv);

// ---- started.cpp: a program started without the driver, up to its first command ----

struct Kind {
    std::string label;
    std::vector<std::string> argv;
    Environment env;
    fs::path home;
    // Empty for a program that reports its commands' arrivals (the bare page); else the
    // file that the page's first command opens (the release build reports nothing).
    fs::path opened_by_first_command;
    std::vector<double> start_ms;
    std::vector<double> first_paint_ms;
    Memory idle;
    Cpu idle_cpu;
    // Whether its web process ran in WebKit's sandbox (a bubblewrap process in its tree), once seen.
    std::optional<bool> sandboxed;
};

// The bare page's option that runs its web process in WebKit's sandbox.
constexpr std::string_view SANDBOX_OPTION = "--sandbox";
// The bare page, with its options.
[[nodiscard]] Kind bare_kind(std::string label, const Options& o, const std::string& folder,
                             const std::vector<std::string>& options = {});
// A release build of the program with its data below home: nothing claimed unless a pet is installed.
[[nodiscard]] Kind program_kind(std::string label, const std::string& program, const std::string& folder);
// Data folders of its own and the command reports on, for one program.
[[nodiscard]] Environment private_environment(const fs::path& home);
[[nodiscard]] fs::path arrivals_file(const fs::path& home);

struct Arrival {
    std::int64_t ns = 0;
    std::string command;
};
// The "<CLOCK_MONOTONIC ns> <command>" lines written so far.
[[nodiscard]] std::vector<Arrival> read_arrivals(const fs::path& path);

// Launches the kind and waits for the page's first command; fails if it never comes.
// Returns the pid and the launch and arrival times.
struct Started {
    pid_t pid = -1;
    std::int64_t launched_ns = 0, first_command_ns = 0;
    bool sandboxed = false;  // seen at the first command
};
[[nodiscard]] Started start_to_first_command(const Kind& kind);
// Whether the process's web process runs in WebKit's sandbox.
[[nodiscard]] bool in_sandbox(pid_t pid);
// Notes whether the kind ran in the sandbox; fails if that changed since its last run.
void note_sandbox(Kind& kind, bool sandboxed);

// The rows of a start-up figure: the bare page, the bare page in WebKit's sandbox where the
// program runs in it, the bare page showing the program's own page on the program's floor,
// the program and an earlier build of it when asked for.
struct Beside {
    Kind* bare = nullptr;
    Kind* sandboxed = nullptr;  // null where the program runs without the sandbox
    Kind* bundle = nullptr;     // null where the figure has no such row
    Kind* ours = nullptr;
    Kind* before = nullptr;
    [[nodiscard]] std::vector<Kind*> rows() const;
};
// Runs each row once per turn, `turns` times, each turn starting one row further on;
// `last` is true in the last turn. Fails if a row meant for the sandbox ran without it.
void take_turns(const Beside& beside, int turns, const std::function<void(Kind&, bool last)>& once);
// The rows' medians of one figure, what the sandbox costs and what the program adds on the
// floor it runs on, and the goal against that floor.
void print_beside(std::ostream& out, const Beside& beside, std::vector<double> Kind::*figure, double goal);
// The rows' medians of one figure: "ours", "bare", "bare_sandboxed" (null where the program
// runs without the sandbox), "bare_with_bundle" where the figure has that row and "before"
// when asked for.
[[nodiscard]] nlohmann::ordered_json medians_json(const Beside& beside, std::vector<double> Kind::*figure);

// ---- start_idle.cpp: launch to the first command; PSS and CPU at idle ----

// One start; counted adds its time, measure_idle the PSS after idling and the CPU after that.
void start_once(Kind& kind, bool counted, bool measure_idle);

// The rows of the idle table, each measured by start_once.
struct Idle {
    Kind ours, bare;
    std::optional<Kind> bare_sandboxed;  // dropped where the program runs without the sandbox
    Kind bare_bundle;                    // the program's own page, on the floor the program runs on
    std::optional<Kind> before;          // an earlier build of the program, when asked for
    Kind bare_timer;                     // an empty timer at the poll's period: the least any poll costs
    Kind bare_poll;                      // a call with a reply at the poll's period
    std::vector<Kind> alternatives;      // other ways to carry such a poll
};
void print_idle_table(std::ostream& out, const Idle& idle);
// The start rows of the idle table.
[[nodiscard]] Beside start_rows(Idle& idle);
// A warm-up start of each start row, then the counted starts in turns; with measure_idle
// the last turn's starts measure each row at idle.
void take_starts(Idle& idle, const Options& o, bool measure_idle);
void print_start(std::ostream& out, const Options& o, const Beside& starts);
// The whole CPU at idle in % of one core.
[[nodiscard]] double idle_percent(const Kind& kind);
// The CPU of one poll of the bare page, all processes: its poll's idle less its plain idle.
[[nodiscard]] double bare_call_ms(const Kind& bare, const Kind& bare_poll);

// ---- animating.cpp: the claimed pet playing its strip, against the bare page ----

struct Animating {
    Memory memory;
    Cpu cpu;
};

// Writes the benchmark's strip into the run folder and returns its path.
[[nodiscard]] fs::path make_strip(const Options& o);
// Installs the strip as the claimed pet of the program whose data lives below `home`.
void install_bench_pet(const Options& o, const fs::path& home, const fs::path& strip);
// The bare page playing the strip as the pet's figure shows it, with more options.
[[nodiscard]] Kind strip_page_kind(std::string label, const Options& o, const fs::path& strip,
                                   const std::string& folder, const std::vector<std::string>& options = {});
[[nodiscard]] Animating animating_once(const Kind& kind, const Options& o);
void print_animating_heading(std::ostream& out, const Options& o);
void print_animating(std::ostream& out, const Options& o, const std::string& label, const Animating& a);
void print_animating_goal(std::ostream& out, const Options& o, const Animating& ours, const Animating& bare);

// ---- first_paint.cpp: launch to the strip's colour on the screen ----

[[nodiscard]] double first_paint_once(Kind& kind, const Options& o);
// The rows' first paints in turns.
void take_first_paints(const Beside& beside, const Options& o);
void print_first_paint(std::ostream& out, const Options& o, const Beside& beside);

// ---- soak.cpp: the claimed pet left running ----

struct Soak {
    double mib_per_hour = 0, r2 = 0, first_mib = 0, last_mib = 0;
    std::size_t samples = 0;
    double web_mib_per_hour = 0, web_r2 = 0, web_first_mib = 0, web_last_mib = 0;  // the web process alone
};

[[nodiscard]] Soak soak(const Kind& kind, const Options& o);
void print_soak(std::ostream& out, const Options& o, const Soak& s);

// ---- round_trips.cpp and polling.cpp: the automation build, driven ----

class Session;

struct RoundTrip {
    std::string command;
    std::string what;
    Spread latency;
    double mean = 0;
    std::string check;  // a second figure that the first must agree with
};

// Calls sent as soon as the last answer arrived, timed by their arrivals at the native side.
[[nodiscard]] RoundTrip back_to_back(Session& session, const Options& o, const std::string& command, const json& args);
// One call at a time with pauses, timed in the page; clock_step is the page clock's step.
[[nodiscard]] RoundTrip isolated(Session& session, const std::string& command, const json& args, double& clock_step);
[[nodiscard]] RoundTrip in_flight(Session& session, const Options& o, const std::string& command, const json& args);
void print_round_trips(std::ostream& out, const std::vector<RoundTrip>& back, const std::vector<RoundTrip>& flight,
                       const std::vector<RoundTrip>& single, double clock_step);

struct PollingRun {
    std::string what;
    Cpu program, display;
    json counts;  // calls, skipped and failed steps per command
};

// The program with the page as it is; then, with the page's own timers stopped, idle
// without polling and with each set of polls; each for the same time.
[[nodiscard]] std::vector<PollingRun> measure_polling(Session& session, const Options& o);
void print_polling(std::ostream& out, const Options& o, const std::vector<PollingRun>& polling);
// The CPU of one call of the cheapest command, all processes, against idle without polling.
[[nodiscard]] double bridge_call_ms(const std::vector<PollingRun>& polling);
void print_bridge_call(std::ostream& out, double ours_ms, double bare_ms);
// The p50 of a command's back-to-back round trip; 0 when it was not measured.
[[nodiscard]] double back_to_back_p50(const std::vector<RoundTrip>& back, const std::string& command);
[[nodiscard]] double back_to_back_mean(const std::vector<RoundTrip>& back, const std::string& command);

// ---- walking.cpp: the walking pet against a bare page moving its window ----

// One side of the walking figure: its rest and its walk in each turn.
struct WalkingSide {
    std::string label;
    std::vector<Usage> rest, walking;
    std::vector<json> counts;  // a driven page's calls, skipped and failed steps, per turn
    // CPU ms per minute of its walks over its rests, all turns together.
    double processes = 0, display = 0;
};

// In turns: the driven program (and an earlier build's, when given), each at rest and
// moving its window every poll period as the walk tick does, its page's own timers
// stopped; and a bare page at rest and moving its own window. Ours first, the bare page
// second, the earlier build last.
struct Walking {
    std::vector<WalkingSide> sides;
    // The bare page's move back to back, and its call that moves nothing, ms per call (means).
    double bare_move_ms = 0, bare_call_ms = 0;
};
[[nodiscard]] Walking measure_walking(const std::vector<Session*>& sessions, const Options& o);
void print_walking(std::ostream& out, const Options& o, const Walking& walking);

}  // namespace bench
