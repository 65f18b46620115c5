// The walking pet against its floor. With the driven page's own timers stopped, the driven
// program moves its window every poll period as the walk tick does, and a bare page, as
// see-through as the pet's window, calls a handler at the same rate that moves its window
// by the same GTK call; each at rest and walking, in turns. The figures are the CPU of all
// of each one's processes, and of the X server and compositor, over its own rest.
#include <signal.h>

#include <iostream>
#include <sstream>
#include <thread>
#include <tuple>

#include "bench/figures.hpp"
#include "bench/procfs.hpp"
#include "bench/session.hpp"

namespace bench {
namespace {

constexpr double GOAL_WALKING_RATIO = 1.25;
// The bare page has no start-up timers: a few seconds after its first message it is at rest.
constexpr auto BARE_SETTLE = 5s;
// A walk started or stopped has settled by then (the last call answered, the page's timer gone).
constexpr auto WALK_SETTLE = 1s;
constexpr const char* MOVE_COMMAND = "move_pet_window";
// The bare page starts or stops walking at this signal (bare_page.cpp).
constexpr int BARE_WALK_SIGNAL = SIGWINCH;
// ... and times its moves and its calls back to back at this one, printing them.
constexpr int BARE_LOOP_SIGNAL = SIGHUP;
constexpr auto BARE_LOOP_LIMIT = 300s;

// The bare page's "loop <move ms> <call ms>" line, once it is in its output.
std::pair<double, double> bare_back_to_back(const Kind& bare, pid_t pid) {
    kill(pid, BARE_LOOP_SIGNAL);
    const auto end = std::chrono::steady_clock::now() + BARE_LOOP_LIMIT;
    while (std::chrono::steady_clock::now() < end) {
        std::istringstream lines(read_text(bare.home / "output.txt"));
        std::string word;
        double move = 0, call = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            if (fields >> word >> move >> call && word == "loop") return {move, call};
        }
        std::this_thread::sleep_for(100ms);
    }
    fail("the bare page did not time its moves back to back");
}

double total(const Cpu& cpu) { return cpu.contains("total") ? cpu.at("total") : 0.0; }

// One side's rest and walk in one turn; start and stop begin and end its walk.
template <class Start, class Stop>
void take_turn(WalkingSide& side, const std::vector<pid_t>& processes, const std::vector<pid_t>& display,
               const Options& o, Start start, Stop stop) {
    const auto window = std::chrono::seconds(o.cpu_seconds);
    side.rest.push_back(usage_over(processes, display, window));
    start();
    std::this_thread::sleep_for(WALK_SETTLE);
    side.walking.push_back(usage_over(processes, display, window));
    side.counts.push_back(stop());
    std::this_thread::sleep_for(WALK_SETTLE);
}

void sum_up(WalkingSide& side, const Options& o) {
    double processes = 0, display = 0;
    for (std::size_t i = 0; i < side.rest.size(); ++i) {
        processes += total(side.walking[i].processes) - total(side.rest[i].processes);
        display += total(side.walking[i].display) - total(side.rest[i].display);
    }
    const double minutes = static_cast<double>(o.cpu_seconds * o.walk_turns) / 60.0;
    side.processes = processes / minutes;
    side.display = display / minutes;
}

}  // namespace

Walking measure_walking(const std::vector<Session*>& sessions, const Options& o) {
    std::cerr << "walking (" << o.walk_turns << " turns of " << 2 * (sessions.size() + 1) << " x " << o.cpu_seconds
              << " s)...\n";
    const Kind bare =
        bare_kind("bare see-through page", o, "bare-walk", {"--transparent", "--walk", std::to_string(POLL_PERIOD_MS)});
    const pid_t bare_pid = start_to_first_command(bare).pid;
    std::this_thread::sleep_for(BARE_SETTLE);
    for (Session* session : sessions) session->execute("window.__NIMB_BENCH__.stopPageTimers()");
    // Each window apart from the others (the bare page's stays at the top left), so that no
    // move uncovers another window for the compositor to blend: an earlier build's goes to
    // the left edge, ours stays at the right.
    for (std::size_t i = 1; i < sessions.size(); ++i) {
        sessions[i]->execute("return window.__NIMB_BRIDGE__.invoke('move_pet_window', {deltaX: -100000})");
    }
    const std::vector<pid_t> display = display_processes();

    Walking walking;
    std::vector<std::string> labels{"quorvel-nimb", bare.label};
    if (sessions.size() > 1) labels.emplace_back("quorvel-nimb before");
    for (auto& label : labels) walking.sides.emplace_back().label = std::move(label);
    for (int turn = 0; turn < o.walk_turns; ++turn) {
        for (std::size_t i = 0; i < walking.sides.size(); ++i) {
            WalkingSide& side = walking.sides[i];
            if (i == 1) {
                take_turn(
                    side, {bare_pid}, display, o, [&] { kill(bare_pid, BARE_WALK_SIGNAL); },
                    [&] {
                        kill(bare_pid, BARE_WALK_SIGNAL);
                        return json::array();
                    });
                continue;
            }
            Session& session = *sessions.at(i == 0 ? 0 : 1);
            take_turn(
                side, {session.program()}, display, o,
                [&] {
                    session.execute("window.__NIMB_BENCH__.startPolling(arguments[0], arguments[1])",
                                    {POLL_PERIOD_MS, json::array({MOVE_COMMAND})});
                },
                [&] { return session.execute("return window.__NIMB_BENCH__.stopPolling()"); });
        }
    }
    std::tie(walking.bare_move_ms, walking.bare_call_ms) = bare_back_to_back(bare, bare_pid);
    stop(bare_pid);
    for (WalkingSide& side : walking.sides) sum_up(side, o);
    return walking;
}

void print_walking(std::ostream& out, const Options& o, const Walking& walking) {
    const double per_minute = 60.0 / o.cpu_seconds;
    out << "The walking pet: CPU in ms per minute (" << o.cpu_seconds
        << " s each), a move of 3 logical px to and fro every " << POLL_PERIOD_MS
        << " ms,\nthe driven page's own timers stopped; in turns with a " << walking.sides.at(1).label
        << " whose handler moves its window by gtk_window_move\n";
    out << text_of("  %-40s %10s %10s %10s %10s %14s\n", "", "program", "web", "network", "total", "X+compositor");
    const auto row = [&](const std::string& what, const Usage& u, const json& counts) {
        double main = 0, web = 0, network = 0;
        for (const auto& [name, ms] : u.processes) {
            if (name == "total") continue;
            double& into = name == "WebKitWebProcess" ? web : name == "WebKitNetworkProcess" ? network : main;
            into += ms;
        }
        out << text_of("  %-40s %10.0f %10.0f %10.0f %10.0f %14.0f", what.c_str(), main * per_minute, web * per_minute,
                       network * per_minute, total(u.processes) * per_minute, total(u.display) * per_minute);
        for (const auto& c : counts) {
            out << text_of("  %d calls, %d skipped, %d failed", c.value("calls", 0), c.value("skipped", 0),
                           c.value("failed", 0));
        }
        out << '\n';
    };
    for (int turn = 0; turn < o.walk_turns; ++turn) {
        for (const WalkingSide& side : walking.sides) {
            row(text_of("turn %d: %s at rest", turn + 1, side.label.c_str()), side.rest.at(turn), json::array());
            row("  + a move every 50 ms", side.walking.at(turn), side.counts.at(turn));
        }
    }
    out << "  walking over rest, all turns (ms per minute): all processes, X server + compositor\n";
    for (const WalkingSide& side : walking.sides) {
        out << text_of("    %-38s %10.0f (%.2f %% of a core) %10.0f\n", side.label.c_str(), side.processes,
                       side.processes / 600.0, side.display);
    }
    const WalkingSide &ours = walking.sides.at(0), &bare = walking.sides.at(1);
    out << text_of(
        "  ours %.2fx the bare page's; goal <= %.2fx: %s; X server + compositor no worse than the bare "
        "page's: %s\n\n",
        ours.processes / bare.processes, GOAL_WALKING_RATIO,
        verdict(ours.processes <= GOAL_WALKING_RATIO * bare.processes), verdict(ours.display <= bare.display));
}

}  // namespace bench
