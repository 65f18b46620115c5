// Benchmark of the real program on a display (not a test): start-up against a bare
// WebKitGTK page, memory and CPU at idle, the claimed pet playing its strip and its first
// paint, all of the release build; command round trips and the CPU of the window polls,
// of the automation build driven through WebKitWebDriver. Needs DISPLAY and
// WebKitWebDriver; prints a table and stops everything it started. Each figure's method
// is in its own file (figures.hpp); this one runs them in order and writes the results.
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "bench/figures.hpp"
#include "bench/procfs.hpp"
#include "bench/session.hpp"

namespace bench {
namespace {

// A driven program with the benchmark's page script in its page.
struct Driven {
    Driven(const Options& o, const std::string& folder, const std::string& program = {})
        : session(o, run_folder() / folder, program) {
        session.wait_for_page();
        std::this_thread::sleep_for(1s);  // the page's own start-up calls settle
        session.execute(read_text(o.page_script));
    }
    Session session;
};

const json NO_ARGS = json::object();
// A walk step to and fro, so the window stays where it is.
const json WALK_STEPS = json::array({{{"deltaX", -3}}, {{"deltaX", 3}}});
const std::pair<std::string, json> ROUND_TRIP_COMMANDS[] = {{"is_primary_mouse_button_down", NO_ARGS},
                                                            {"shell|app_version", NO_ARGS},
                                                            {"get_window_cursor_position", NO_ARGS},
                                                            {"move_pet_window", WALK_STEPS}};

// The walking figure and the walk step's round trip beside the cheapest command's: the
// driven program and, when given, an earlier build of it, each in one session.
struct WalkingFigures {
    Walking walking;
    std::vector<RoundTrip> before_back;  // the earlier build's, back to back
};
WalkingFigures walking_figures(const Options& o, Driven& ours, std::vector<RoundTrip>* back) {
    WalkingFigures figures;
    std::optional<Driven> before;
    if (!o.before_driven_program.empty()) before.emplace(o, "driven-before", o.before_driven_program);
    std::vector<Session*> sessions{&ours.session};
    if (before) sessions.push_back(&before->session);
    figures.walking = measure_walking(sessions, o);
    if (back) {
        for (const auto& [command, args] : ROUND_TRIP_COMMANDS) {
            if (command == "shell|app_version" || command == "move_pet_window")
                back->push_back(back_to_back(ours.session, o, command, args));
        }
    }
    if (before) {
        for (const auto& [command, args] : ROUND_TRIP_COMMANDS) {
            if (command == "shell|app_version" || command == "move_pet_window")
                figures.before_back.push_back(back_to_back(before->session, o, command, args));
        }
    }
    return figures;
}

void walking_json(nlohmann::ordered_json& results, const WalkingFigures& figures, const std::vector<RoundTrip>& back) {
    const auto& sides = figures.walking.sides;
    nlohmann::ordered_json cpu = {{"ours", sides.at(0).processes}, {"bare", sides.at(1).processes}};
    nlohmann::ordered_json display = {{"ours", sides.at(0).display}, {"bare", sides.at(1).display}};
    if (sides.size() > 2) {
        cpu["before"] = sides.at(2).processes;
        display["before"] = sides.at(2).display;
    }
    results["walking_cpu_ms_per_minute"] = cpu;
    results["x_server_walking_cpu_ms_per_minute"] = display;
    results["move_pet_window_p50_ms"] = back_to_back_p50(back, "move_pet_window");
    results["app_version_p50_ms"] = back_to_back_p50(back, "shell|app_version");
    results["bare_back_to_back_mean_ms"] = {{"move", figures.walking.bare_move_ms},
                                            {"call", figures.walking.bare_call_ms}};
    if (!figures.before_back.empty()) {
        results["before_move_pet_window_p50_ms"] = back_to_back_p50(figures.before_back, "move_pet_window");
        results["before_app_version_p50_ms"] = back_to_back_p50(figures.before_back, "shell|app_version");
    }
}

void print_walking_figures(std::ostream& out, const Options& o, const WalkingFigures& figures,
                           const std::vector<RoundTrip>& back) {
    print_walking(out, o, figures.walking);
    const auto step = [&](const char* who, const std::vector<RoundTrip>& trips) {
        const double move = back_to_back_p50(trips, "move_pet_window");
        const double cheapest = back_to_back_p50(trips, "shell|app_version");
        out << text_of("  %s: move_pet_window back to back p50 %.3f ms, shell|app_version's %.3f: %.2fx\n", who, move,
                       cheapest, move / cheapest);
    };
    step("quorvel-nimb", back);
    if (!figures.before_back.empty()) step("quorvel-nimb before", figures.before_back);
    const Walking& w = figures.walking;
    out << text_of(
        "  the bare page, timed in its page: a move back to back %.3f ms, a call that moves nothing %.3f: "
        "%.2fx (ours, the means: %.3f and %.3f)\n",
        w.bare_move_ms, w.bare_call_ms, w.bare_move_ms / w.bare_call_ms, back_to_back_mean(back, "move_pet_window"),
        back_to_back_mean(back, "shell|app_version"));
    out << '\n';
}

void write_out(const Options& o, const std::string& text, const nlohmann::ordered_json& results) {
    std::cout << text << std::flush;
    if (!o.out.empty()) {
        std::ofstream file(o.out);
        file << text;
        if (!file) fail("cannot write " + o.out);
    }
    if (!o.json_out.empty()) {
        std::ofstream file(o.json_out);
        file << results.dump(2) << '\n';
        if (!file) fail("cannot write " + o.json_out);
    }
}

std::string heading(const Options& o) {
    std::string text = "quorvel-nimb benchmark\n  program: " + o.program;
    if (!o.before_program.empty()) text += "\n  earlier program: " + o.before_program;
    if (!o.driven_program.empty()) text += "\n  driven program: " + o.driven_program;
    if (!o.before_driven_program.empty()) text += "\n  earlier driven program: " + o.before_driven_program;
    return text + "\n  " + std::to_string(std::thread::hardware_concurrency()) +
           " CPUs; load average (1 min) at the start: " + load() + "\n\n";
}

std::string closing() {
    return "\nload average (1 min) at the end: " + load() + " (other work on the machine makes every figure worse)\n";
}

// The rows of the start and idle figures; the program's first start drops the bare page in
// WebKit's sandbox where the program runs without it.
Idle idle_kinds(const Options& o) {
    const std::string period = std::to_string(POLL_PERIOD_MS);
    Idle idle{
        .ours = program_kind("quorvel-nimb", o.program, "program"),
        .bare = bare_kind("bare WebKitGTK page", o, "bare"),
        .bare_sandboxed = bare_kind("bare page, WebKit's sandbox", o, "bare-sandboxed", {std::string(SANDBOX_OPTION)}),
        // The program's own page with the least bridge it needs: what the page costs on that floor.
        .bare_bundle = bare_kind("bare page + bundle, sandbox", o, "bare-bundle",
                                 {std::string(SANDBOX_OPTION), "--page", o.page_bundle}),
        .before = std::nullopt,
        .bare_timer = bare_kind(text_of("bare page running an empty %d ms timer", POLL_PERIOD_MS), o, "bare-tick",
                                {"--tick", period}),
        // The floor of a poll: the bare page calling a handler with a reply at the page's rate.
        .bare_poll = bare_kind(text_of("bare page calling a handler every %d ms", POLL_PERIOD_MS), o, "bare-poll",
                               {"--poll", period}),
        // Other ways to carry such a poll, for comparison: the answer sent back by a script, and a
        // pointer that the native side watches and sends to the page only when it moves.
        .alternatives = {bare_kind("  answered by a script of its own", o, "bare-by-script", {"--by-script", period}),
                         bare_kind("  answered by one function", o, "bare-by-function", {"--by-function", period}),
                         bare_kind("bare page, pointer watched natively", o, "bare-watch", {"--watch", period})},
    };
    if (!o.before_program.empty()) idle.before = program_kind("quorvel-nimb before", o.before_program, "before");
    return idle;
}

// The rows of the first paint: the claimed pet, the bare page playing its strip and the
// same in WebKit's sandbox where the program runs in it, an earlier build's pet if asked for.
struct Painting {
    Painting(const Options& o, const fs::path& strip, bool sandboxed)
        : pet(program_kind("quorvel-nimb with its pet", o.program, "pet")),
          strip_page(strip_page_kind("bare page playing the strip", o, strip, "bare-strip")) {
        install_bench_pet(o, pet.home, strip);
        if (sandboxed)
            strip_sandboxed = strip_page_kind("strip page, WebKit's sandbox", o, strip, "bare-strip-sandboxed",
                                              {std::string(SANDBOX_OPTION)});
        if (!o.before_program.empty()) {
            before = program_kind("quorvel-nimb before, its pet", o.before_program, "pet-before");
            install_bench_pet(o, before->home, strip);
        }
    }
    Painting(const Painting&) = delete;
    Painting& operator=(const Painting&) = delete;
    [[nodiscard]] Beside rows() {
        return {.bare = &strip_page,
                .sandboxed = strip_sandboxed ? &*strip_sandboxed : nullptr,
                .ours = &pet,
                .before = before ? &*before : nullptr};
    }
    Kind pet, strip_page;
    std::optional<Kind> strip_sandboxed, before;
};

// --start-only: the start and first-paint figures, nothing else.
int run_start_only(const Options& o) {
    std::ostringstream out;
    out << heading(o);
    std::cerr << "start-up runs...\n";
    Idle idle = idle_kinds(o);
    take_starts(idle, o, false);
    const Beside starts = start_rows(idle);
    std::cerr << "first paint...\n";
    Painting painting(o, make_strip(o), starts.sandboxed != nullptr);
    const Beside paints = painting.rows();
    take_first_paints(paints, o);
    print_start(out, o, starts);
    print_first_paint(out, o, paints);
    out << closing();
    const nlohmann::ordered_json results = {{"start_ms", medians_json(starts, &Kind::start_ms)},
                                            {"first_paint_ms", medians_json(paints, &Kind::first_paint_ms)}};
    write_out(o, out.str(), results);
    return 0;
}

// --walking-only: the walking figure and the walk step's round trip, nothing else.
int run_walking_only(const Options& o) {
    std::ostringstream out;
    out << heading(o);
    std::vector<RoundTrip> back;
    WalkingFigures figures;
    {
        Driven ours(o, "driven");
        figures = walking_figures(o, ours, &back);
    }
    print_walking_figures(out, o, figures, back);
    out << closing();
    nlohmann::ordered_json results;
    walking_json(results, figures, back);
    write_out(o, out.str(), results);
    return 0;
}

int run(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (!std::getenv("DISPLAY")) fail("DISPLAY is not set; run it under scripts/with-display.sh");
    make_run_folder();
    if (o.walking_only) return run_walking_only(o);
    if (o.start_only) return run_start_only(o);
    std::ostringstream out;
    out << heading(o);

    // Start-up: one warm-up start of each, then runs in turns; memory on the last ones.
    std::cerr << "start-up runs...\n";
    const std::string period = std::to_string(POLL_PERIOD_MS);
    Idle idle = idle_kinds(o);
    take_starts(idle, o, true);
    const Beside starts = start_rows(idle);
    const Kind& bare = idle.bare;
    const Kind& ours = idle.ours;
    start_once(idle.bare_timer, false, true);
    start_once(idle.bare_poll, false, true);
    for (Kind& kind : idle.alternatives) start_once(kind, false, true);

    // The claimed pet playing its strip, against the bare page playing the same strip.
    std::cerr << "animating pet and first paint...\n";
    const fs::path strip = make_strip(o);
    Painting painting(o, strip, starts.sandboxed != nullptr);
    Kind& pet = painting.pet;
    const Kind& strip_page = painting.strip_page;
    const Animating bare_animating = animating_once(strip_page, o);
    // The same with the least a poll of the native side at the page's rate costs.
    const Kind strip_poll_page = strip_page_kind(text_of("  + a call every %d ms", POLL_PERIOD_MS), o, strip,
                                                 "bare-strip-poll", {"--poll", period});
    const Animating bare_poll_animating = animating_once(strip_poll_page, o);
    const Animating ours_animating = animating_once(pet, o);
    const Beside paints = painting.rows();
    take_first_paints(paints, o);
    std::optional<Soak> soaked;
    if (o.soak_minutes > 0) {
        std::cerr << "soak of " << o.soak_minutes << " minutes...\n";
        soaked = soak(pet, o);
    }

    // The driven program: first the CPU of its polls, with the page as it is and then with
    // the page's own timers stopped, so that its polls do not mix with the measured calls.
    std::vector<RoundTrip> back, single, flight;
    double clock_step = 0;
    std::vector<PollingRun> polling;
    WalkingFigures walking;
    {
        Driven driven(o, "driven");
        Session& session = driven.session;
        polling = measure_polling(session, o);
        walking = walking_figures(o, driven, nullptr);
        std::cerr << "round trips...\n";
        for (const auto& [command, args] : ROUND_TRIP_COMMANDS) back.push_back(back_to_back(session, o, command, args));
        flight.push_back(in_flight(session, o, "is_primary_mouse_button_down", NO_ARGS));
        for (const auto& [command, args] : ROUND_TRIP_COMMANDS) {
            if (command != "shell|app_version") single.push_back(isolated(session, command, args, clock_step));
        }
    }

    print_round_trips(out, back, flight, single, clock_step);
    print_start(out, o, starts);
    print_idle_table(out, idle);
    print_polling(out, o, polling);
    print_walking_figures(out, o, walking, back);
    print_animating_heading(out, o);
    print_animating(out, o, pet.label, ours_animating);
    print_animating(out, o, strip_page.label, bare_animating);
    print_animating(out, o, strip_poll_page.label, bare_poll_animating);
    print_animating_goal(out, o, ours_animating, bare_animating);
    print_first_paint(out, o, paints);
    if (soaked) print_soak(out, o, *soaked);

    // The figures a script compares between runs.
    const double bare_call = bare_call_ms(bare, idle.bare_poll), bridge_call = bridge_call_ms(polling);
    const double window_s = o.cpu_seconds;
    nlohmann::ordered_json results = {
        {"pss_mib",
         {{"ours", ours.idle.total / 1024.0},
          {"bare", bare.idle.total / 1024.0},
          {"bare_sandboxed", starts.sandboxed ? json(starts.sandboxed->idle.total / 1024.0) : json(nullptr)}}},
        {"idle_cpu_percent",
         {{"ours", idle_percent(ours)},
          {"bare", idle_percent(bare)},
          {"before", idle.before ? json(idle_percent(*idle.before)) : json(nullptr)},
          {"bare_with_empty_timer", idle_percent(idle.bare_timer)},
          {"bare_with_poll", idle_percent(idle.bare_poll)},
          {"bare_answered_by_script", idle_percent(idle.alternatives[0])},
          {"bare_answered_by_function", idle_percent(idle.alternatives[1])},
          {"bare_with_watched_pointer", idle_percent(idle.alternatives[2])},
          {"bare_sandboxed", starts.sandboxed ? json(idle_percent(*starts.sandboxed)) : json(nullptr)}}},
        {"bridge_call_cpu_ms", {{"ours", bridge_call}, {"bare", bare_call}}},
        {"round_trip_ms", {{"p50", back.front().latency.p50}, {"p99", back.front().latency.p99}}},
        {"start_ms", medians_json(starts, &Kind::start_ms)},
        {"animating_cpu_percent",
         {{"ours", percent(ours_animating.cpu, window_s)},
          {"bare", percent(bare_animating.cpu, window_s)},
          {"bare_with_poll", percent(bare_poll_animating.cpu, window_s)}}},
        {"first_paint_ms", medians_json(paints, &Kind::first_paint_ms)},
    };
    walking_json(results, walking, back);
    if (soaked) {
        results["soak_pss_growth_mib_per_hour"] = soaked->mib_per_hour;
        results["soak_web_process_growth_mib_per_hour"] = soaked->web_mib_per_hour;
    }
    print_bridge_call(out, bridge_call, bare_call);

    out << closing();
    write_out(o, out.str(), results);
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    try {
        return bench::run(argc, argv);
    } catch (const bench::Failure& failure) {
        std::cerr << "benchmark failed: " << failure.why << '\n';
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << '\n';
    }
    bench::stop_all_started();
    return 1;
}
