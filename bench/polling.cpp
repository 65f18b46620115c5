// The CPU of the driven program's polls, in ms per minute: first the page as it is, then
// with the page's own timers stopped, idle without polling and with each set of polls at
// the page's period (page_bench.js polls), each for the same time; and from the cheapest
// command's row, the CPU of one bridge call.
#include <iostream>
#include <thread>

#include "bench/figures.hpp"
#include "bench/session.hpp"

namespace bench {
namespace {

constexpr double GOAL_BRIDGE_CALL_MS = 0.1;
// The window polls alone and together, and the cheapest command, to tell the bridge's share.
constexpr const char* CHEAPEST_COMMAND = "shell|app_version";
const std::vector<std::vector<std::string>> POLL_SETS = {{"get_window_cursor_position", "move_pet_window"},
                                                         {"get_window_cursor_position"},
                                                         {"move_pet_window"},
                                                         {CHEAPEST_COMMAND}};
constexpr std::size_t IDLE_ROW = 1;  // idle without polling, what the other rows are weighed against

std::string row_name(const std::vector<std::string>& set) {
    std::string what = "+";
    for (const auto& c : set) what += (what.size() > 1 ? " + " : " ") + c;
    return what;
}

}  // namespace

std::vector<PollingRun> measure_polling(Session& session, const Options& o) {
    std::cerr << "CPU of polling (" << POLL_SETS.size() + 2 << " x " << o.cpu_seconds << " s)...\n";
    const std::vector<pid_t> program{session.program()};
    const std::vector<pid_t> display = display_processes();
    const auto window = std::chrono::seconds(o.cpu_seconds);
    std::vector<PollingRun> runs;
    const auto measure = [&](std::string what) -> PollingRun& {
        Usage usage = usage_over(program, display, window);
        return runs.emplace_back(
            PollingRun{std::move(what), std::move(usage.processes), std::move(usage.display), json()});
    };
    std::this_thread::sleep_for(5s);  // the page's start-up work is over
    measure("the page as it is");
    session.execute("window.__NIMB_BENCH__.stopPageTimers()");
    std::this_thread::sleep_for(1s);
    measure("idle without polling");
    for (const auto& set : POLL_SETS) {
        const json commands = set;
        session.execute("window.__NIMB_BENCH__.startPolling(arguments[0], arguments[1])", {POLL_PERIOD_MS, commands});
        std::this_thread::sleep_for(1s);
        PollingRun& run = measure(row_name(set));
        run.counts = session.execute("return window.__NIMB_BENCH__.stopPolling()");
        std::this_thread::sleep_for(1s);
    }
    return runs;
}

void print_polling(std::ostream& out, const Options& o, const std::vector<PollingRun>& polling) {
    const double per_minute = 60.0 / o.cpu_seconds;
    out << "CPU in ms per minute (" << o.cpu_seconds << " s each). Polls every " << POLL_PERIOD_MS
        << " ms, a step skipped while its last call waits;\n"
           "the page's own timers (its own cursor poll among them) are stopped from the second row on\n";
    std::vector<std::string> names;
    for (const auto& [name, ms] : polling.front().program) {
        if (name != "total") names.push_back(name);
    }
    names.push_back("total");
    out << text_of("  %-56s", "");
    for (const auto& name : names) out << text_of(" %20s", name.c_str());
    out << text_of(" %14s  %s\n", "X+compositor", "against idle without polling");
    const PollingRun& idle = polling.at(IDLE_ROW);
    for (const auto& run : polling) {
        const auto at = [&](const Cpu& cpu, const std::string& name) {
            return cpu.contains(name) ? cpu.at(name) * per_minute : 0.0;
        };
        out << text_of("  %-56s", run.what.c_str());
        for (const auto& name : names) out << text_of(" %20.0f", at(run.program, name));
        out << text_of(" %14.0f", at(run.display, "total"));
        if (&run != &idle) {
            const double cost = at(run.program, "total") - at(idle.program, "total");
            out << text_of("  %+.0f = %+.2f %% of a core", cost, cost / 600.0);
        }
        for (const auto& c : run.counts) {
            out << text_of("; %s %d calls, %d skipped, %d failed", c.value("command", "").c_str(), c.value("calls", 0),
                           c.value("skipped", 0), c.value("failed", 0));
        }
        out << '\n';
    }
}

double bridge_call_ms(const std::vector<PollingRun>& polling) {
    const PollingRun& idle = polling.at(IDLE_ROW);
    double ms = 0;
    for (const auto& run : polling) {
        if (run.what != row_name({CHEAPEST_COMMAND}) || run.counts.empty()) continue;
        const int calls = run.counts.front().value("calls", 0);
        if (calls > 0) ms = (run.program.at("total") - idle.program.at("total")) / calls;
    }
    return ms;
}

void print_bridge_call(std::ostream& out, double ours_ms, double bare_ms) {
    out << text_of("\nbridge call: %.3f ms of CPU per call, all processes (the bare page's: %.3f); goal <= %.1f: %s\n",
                   ours_ms, bare_ms, GOAL_BRIDGE_CALL_MS, verdict(ours_ms <= GOAL_BRIDGE_CALL_MS));
}

}  // namespace bench
