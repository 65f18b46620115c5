// Start: launch to the page's first command at the native side, warm starts taken in
// turns with the bare page and, where the program runs in WebKit's sandbox, the bare page
// in the sandbox too. Idle: the PSS of every process a while after that first
// command, then, once the page's start-up timers are past, the CPU of all of them over a
// fixed window, nothing driving the page.
#include <map>
#include <thread>

#include "bench/figures.hpp"

namespace bench {
namespace {

constexpr double GOAL_START_RATIO = 1.1;
constexpr std::string_view BUNDLE_UNSANDBOXED_LABEL = "bare page + bundle";
// Long enough that the kernel's 10 ms steps of CPU time stay small beside the figure.
constexpr auto IDLE_CPU_WINDOW = 30s;
// The page checks for updates 8 s after its start-up loads settle; at rest is after that.
constexpr auto IDLE_CPU_FROM = 15s;
// At rest the pet costs at most this much of a core, and at most this many times a bare
// page running an empty timer at the poll's period: the least any such poll costs here.
constexpr double GOAL_IDLE_PERCENT = 1.0;
constexpr double GOAL_IDLE_TIMER_RATIO = 1.25;

double idle_window_seconds() { return std::chrono::duration<double>(IDLE_CPU_WINDOW).count(); }

// PSS and, for the same processes, the CPU of the idle time after it.
void print_idle(std::ostream& out, const Kind& kind) {
    const double per_minute = 60.0 / idle_window_seconds();
    const auto cpu = [&](const std::string& name) {
        return kind.idle_cpu.contains(name) ? kind.idle_cpu.at(name) * per_minute : 0.0;
    };
    out << text_of("  %-28s %8s MiB %10.0f\n", kind.label.c_str(), mib(kind.idle.total).c_str(), cpu("total"));
    std::map<std::string, std::pair<int, std::uint64_t>> by_name;
    for (const auto& [name, kib] : kind.idle.processes) {
        by_name[name].first++;
        by_name[name].second += kib;
    }
    for (const auto& [name, v] : by_name) {
        const std::string count = v.first > 1 ? text_of(" (%d processes)", v.first) : "";
        out << text_of("    %-26s %8s MiB %10.0f%s\n", name.c_str(), mib(v.second).c_str(), cpu(name), count.c_str());
    }
}

}  // namespace

void start_once(Kind& kind, bool counted, bool measure_idle) {
    const Started started = start_to_first_command(kind);
    note_sandbox(kind, started.sandboxed);
    if (counted) kind.start_ms.push_back(static_cast<double>(started.first_command_ns - started.launched_ns) / 1e6);
    if (measure_idle) {
        std::this_thread::sleep_for(IDLE_BEFORE_MEMORY);
        kind.idle = memory_of(started.pid);
        std::this_thread::sleep_for(IDLE_CPU_FROM - IDLE_BEFORE_MEMORY);
        const auto before = cpu_ticks_of({started.pid});
        std::this_thread::sleep_for(IDLE_CPU_WINDOW);
        kind.idle_cpu = cpu_between(before, cpu_ticks_of({started.pid}));
    }
    stop(started.pid);
}

Beside start_rows(Idle& idle) {
    return {.bare = &idle.bare,
            .sandboxed = idle.bare_sandboxed ? &*idle.bare_sandboxed : nullptr,
            .bundle = &idle.bare_bundle,
            .ours = &idle.ours,
            .before = idle.before ? &*idle.before : nullptr};
}

void take_starts(Idle& idle, const Options& o, bool measure_idle) {
    // The program's first start says whether it runs in the sandbox here.
    start_once(idle.ours, false, false);
    if (!idle.ours.sandboxed.value_or(false)) {
        idle.bare_sandboxed.reset();
        std::erase(idle.bare_bundle.argv, std::string(SANDBOX_OPTION));
        idle.bare_bundle.label = BUNDLE_UNSANDBOXED_LABEL;
    }
    const Beside rows = start_rows(idle);
    for (Kind* kind : rows.rows()) {
        if (kind != rows.ours) start_once(*kind, false, false);
    }
    // The page's row has no place in the idle table: its calls are never answered.
    take_turns(rows, o.runs,
               [&](Kind& kind, bool last) { start_once(kind, true, measure_idle && last && &kind != rows.bundle); });
}

void print_start(std::ostream& out, const Options& o, const Beside& starts) {
    out << "Start: launch -> the page's first command at the native side (ms, median of " << o.runs
        << " warm starts, taken in turns)\n";
    print_beside(out, starts, &Kind::start_ms, GOAL_START_RATIO);
    out << '\n';
}

double idle_percent(const Kind& kind) { return percent(kind.idle_cpu, idle_window_seconds()); }

double bare_call_ms(const Kind& bare, const Kind& bare_poll) {
    const double polls = idle_window_seconds() * 1000.0 / POLL_PERIOD_MS;
    return (bare_poll.idle_cpu.at("total") - bare.idle_cpu.at("total")) / polls;
}

void print_idle_table(std::ostream& out, const Idle& idle) {
    out << "At idle, started without the driver: PSS of every process "
        << std::chrono::seconds(IDLE_BEFORE_MEMORY).count() << " s after the first command, then CPU over "
        << std::chrono::seconds(IDLE_CPU_WINDOW).count() << " s from " << std::chrono::seconds(IDLE_CPU_FROM).count()
        << " s after it\n";
    out << text_of("  %-28s %12s %10s\n", "", "PSS", "ms CPU/min");
    print_idle(out, idle.ours);
    if (idle.before) print_idle(out, *idle.before);
    print_idle(out, idle.bare);
    if (idle.bare_sandboxed) print_idle(out, *idle.bare_sandboxed);
    print_idle(out, idle.bare_timer);
    print_idle(out, idle.bare_poll);
    out << text_of("  the bare page's call with a reply: %.3f ms of CPU per call, all processes\n",
                   bare_call_ms(idle.bare, idle.bare_poll));
    for (const Kind& kind : idle.alternatives) print_idle(out, kind);
    out << text_of("  (a move of the pointer is sent to the page after %d ms at most; at rest nothing is sent)\n",
                   POLL_PERIOD_MS);
    const double ours = idle_percent(idle.ours), timer = idle_percent(idle.bare_timer);
    out << text_of("  goal <= %.0f %% of a core: %s; <= %.2fx the bare page's empty timer: %s\n\n", GOAL_IDLE_PERCENT,
                   verdict(ours <= GOAL_IDLE_PERCENT), GOAL_IDLE_TIMER_RATIO,
                   verdict(ours <= GOAL_IDLE_TIMER_RATIO * timer));
}

}  // namespace bench
