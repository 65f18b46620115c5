// Soak: the claimed pet left running; the anonymous PSS of all its processes, and of the
// web process alone, sampled at a fixed step and fitted by a line. The whole PSS would move
// with what other programs on the machine map and unmap.
#include <iostream>
#include <thread>

#include "bench/figures.hpp"
#include "bench/procfs.hpp"

namespace bench {
namespace {

constexpr double GOAL_SOAK_MIB_PER_HOUR = 5.0;
// At rest nothing crosses to the program: what grows is in the page's own process.
constexpr double GOAL_WEB_PROCESS_MIB_PER_HOUR = 2.0;
constexpr const char* WEB_PROCESS = "WebKitWebProcess";
constexpr auto SOAK_SAMPLE_EVERY = 30s;

// Least-squares slope of PSS over time, MiB per hour, and the fit's R squared.
std::pair<double, double> growth_per_hour(const std::vector<std::pair<double, double>>& samples) {
    const double n = static_cast<double>(samples.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    for (const auto& [x, y] : samples) {
        sx += x, sy += y, sxx += x * x, sxy += x * y, syy += y * y;
    }
    const double vx = n * sxx - sx * sx, vy = n * syy - sy * sy, cxy = n * sxy - sx * sy;
    if (samples.size() < 2 || vx <= 0) return {0, 0};
    return {cxy / vx, vy > 0 ? cxy * cxy / (vx * vy) : 1};
}

}  // namespace

Soak soak(const Kind& kind, const Options& o) {
    const pid_t pid = start_to_first_command(kind).pid;
    std::this_thread::sleep_for(IDLE_BEFORE_MEMORY);
    std::vector<std::pair<double, double>> samples, web;  // hours, MiB
    const auto start = std::chrono::steady_clock::now(), end = start + std::chrono::minutes(o.soak_minutes);
    for (auto at = start; at <= end; at += SOAK_SAMPLE_EVERY) {
        std::this_thread::sleep_until(at);
        if (gone(pid)) fail(kind.label + " ended during the soak");
        const double hours =
            std::chrono::duration<double, std::ratio<3600>>(std::chrono::steady_clock::now() - start).count();
        std::uint64_t anon = 0, web_anon = 0;
        for (const auto& p : process_tree(pid)) {
            const std::uint64_t kib = anon_pss_kib(p.pid);
            anon += kib;
            if (p.name == WEB_PROCESS) web_anon += kib;
        }
        samples.emplace_back(hours, static_cast<double>(anon) / 1024.0);
        web.emplace_back(hours, static_cast<double>(web_anon) / 1024.0);
        std::cerr << text_of("  soak %.1f min: %.1f MiB, the web process %.1f MiB\n", hours * 60, samples.back().second,
                             web.back().second);
    }
    stop(pid);
    Soak result;
    std::tie(result.mib_per_hour, result.r2) = growth_per_hour(samples);
    result.samples = samples.size();
    result.first_mib = samples.front().second;
    result.last_mib = samples.back().second;
    std::tie(result.web_mib_per_hour, result.web_r2) = growth_per_hour(web);
    result.web_first_mib = web.front().second;
    result.web_last_mib = web.back().second;
    return result;
}

void print_soak(std::ostream& out, const Options& o, const Soak& s) {
    out << text_of(
        "\nSoak: the claimed pet for %d minutes, anonymous PSS of all processes every %lld s (%zu samples):\n"
        "  %.1f -> %.1f MiB; linear fit %+.2f MiB per hour (R^2 %.2f); goal <= %.0f MiB per hour: %s\n",
        o.soak_minutes, static_cast<long long>(std::chrono::seconds(SOAK_SAMPLE_EVERY).count()), s.samples, s.first_mib,
        s.last_mib, s.mib_per_hour, s.r2, GOAL_SOAK_MIB_PER_HOUR, verdict(s.mib_per_hour <= GOAL_SOAK_MIB_PER_HOUR));
    out << text_of(
        "  the web process alone: %.1f -> %.1f MiB; linear fit %+.2f MiB per hour (R^2 %.2f); goal <= %.0f MiB "
        "per hour: %s\n",
        s.web_first_mib, s.web_last_mib, s.web_mib_per_hour, s.web_r2, GOAL_WEB_PROCESS_MIB_PER_HOUR,
        verdict(s.web_mib_per_hour <= GOAL_WEB_PROCESS_MIB_PER_HOUR));
}

}  // namespace bench
