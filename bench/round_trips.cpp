// Command round trips page -> native -> page in the driven program (page_bench.js makes
// the calls): back to back, timed by the arrivals at the native side; many in flight and
// one at a time with pauses, timed in the page.
#include "bench/figures.hpp"
#include "bench/procfs.hpp"
#include "bench/session.hpp"

namespace bench {
namespace {

constexpr double GOAL_P50_MS = 0.25;
constexpr double GOAL_P99_MS = 1.0;
constexpr int WARMUP_CALLS = 300;
constexpr int ISOLATED_CALLS = 2000;
// The command whose round trip has the goal: answered inline on the main thread.
constexpr const char* SPINE_COMMAND = "is_primary_mouse_button_down";
// A walk step back to back costs at most this many times the cheapest command's round trip.
constexpr double GOAL_MOVE_RATIO = 1.5;
constexpr const char* MOVE_COMMAND = "move_pet_window";
constexpr const char* CHEAPEST_COMMAND = "shell|app_version";

RoundTrip round_trip(const std::string& command, std::string what, const std::vector<double>& times,
                     std::string check) {
    return {command, std::move(what), spread(times), mean_of(times), std::move(check)};
}

void print_table(std::ostream& out, const char* title, const std::vector<RoundTrip>& rows) {
    out << text_of("  %-58s %7s %7s %7s %7s\n", title, "p50", "p99", "max", "mean");
    for (const auto& t : rows) {
        out << text_of("  %-58s %7.3f %7.3f %7.3f %7.3f  %s\n", t.what.c_str(), t.latency.p50, t.latency.p99,
                       t.latency.max, t.mean, t.check.c_str());
    }
}

}  // namespace

// Each call's round trip is the time from one arrival of the command at the native side to
// the next, since the page sends the next call as soon as it has the answer.
RoundTrip back_to_back(Session& session, const Options& o, const std::string& command, const json& args) {
    session.call("loop", {command, args, WARMUP_CALLS});
    const std::int64_t from = monotonic_ns();
    const json loop = session.call("loop", {command, args, o.calls + 1});
    const std::int64_t to = monotonic_ns();
    std::vector<double> times;
    std::optional<std::int64_t> last;
    for (const auto& a : session.arrivals(from, to)) {
        if (a.command != command) continue;
        if (last) times.push_back(static_cast<double>(a.ns - *last) / 1e6);
        last = a.ns;
    }
    std::string check = text_of("page loop mean %.3f", loop.at("mean").get<double>());
    if (times.size() != static_cast<std::size_t>(o.calls)) {
        check += text_of("; MIXED: %zu arrivals for %d calls", times.size(), o.calls);
    }
    return round_trip(command, command + ", " + std::to_string(o.calls) + " back to back", times, check);
}

RoundTrip isolated(Session& session, const std::string& command, const json& args, double& clock_step) {
    const json r = session.call("isolated", {command, args, ISOLATED_CALLS});
    clock_step = r.at("clock").value("step", 0.0);
    return round_trip(command, command + ", " + std::to_string(ISOLATED_CALLS) + " one at a time",
                      r.at("times").get<std::vector<double>>(), "");
}

RoundTrip in_flight(Session& session, const Options& o, const std::string& command, const json& args) {
    session.call("loop", {command, args, WARMUP_CALLS});
    const json r = session.call("inFlight", {command, args, o.calls, o.in_flight});
    return round_trip(command,
                      command + ", " + std::to_string(o.calls) + " with " + std::to_string(o.in_flight) + " in flight",
                      r.at("times").get<std::vector<double>>(),
                      text_of("wall time per call %.4f", r.at("total").get<double>() / o.calls));
}

double back_to_back_p50(const std::vector<RoundTrip>& back, const std::string& command) {
    for (const auto& t : back) {
        if (t.command == command) return t.latency.p50;
    }
    return 0;
}

double back_to_back_mean(const std::vector<RoundTrip>& back, const std::string& command) {
    for (const auto& t : back) {
        if (t.command == command) return t.mean;
    }
    return 0;
}

void print_round_trips(std::ostream& out, const std::vector<RoundTrip>& back, const std::vector<RoundTrip>& flight,
                       const std::vector<RoundTrip>& single, double clock_step) {
    const RoundTrip& spine = back.front();
    out << "Command round trip page -> native -> page (ms)\n";
    print_table(out, "back to back: native arrival to next arrival", back);
    out << text_of("  goal for the inline command (%s): p50 <= %g ms: %s; p99 <= %g ms: %s\n", SPINE_COMMAND,
                   GOAL_P50_MS, verdict(spine.latency.p50 <= GOAL_P50_MS), GOAL_P99_MS,
                   verdict(spine.latency.p99 <= GOAL_P99_MS));
    const double move = back_to_back_p50(back, MOVE_COMMAND), cheapest = back_to_back_p50(back, CHEAPEST_COMMAND);
    out << text_of("  goal for %s: p50 <= %.1fx %s's: %.2fx, %s\n", MOVE_COMMAND, GOAL_MOVE_RATIO, CHEAPEST_COMMAND,
                   move / cheapest, verdict(move <= GOAL_MOVE_RATIO * cheapest));
    print_table(out, "timed in the page, to its clock step", flight);
    print_table(out, "one at a time with pauses, timed in the page (edge + spin)", single);
    out << text_of(
        "  (performance.now() steps by %.3f ms in this engine. Back to back, the page sends each call when\n"
        "  the last answer arrives, so the time between two arrivals at the native side is one round trip;\n"
        "  the page's own loop mean checks it. One at a time, the program idles up to a step between calls,\n"
        "  as it does between the page's polls.)\n\n",
        clock_step);
}

}  // namespace bench
