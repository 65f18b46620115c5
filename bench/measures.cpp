/*
 * Turns timing samples and /proc readings into the benchmark's figures. CPU use is a difference:
 * ticks are summed per process name over whole trees, once before and once after a sleep, and the
 * two sums become milliseconds with a "total" entry that percent reads. Nothing is kept between
 * calls.
 */
#include "bench/measures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <thread>

#include "bench/processes.hpp"
#include "bench/procfs.hpp"

namespace bench {

Spread spread(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::ranges::sort(samples);
    const auto at = [&](double q) {
        // Nearest rank, counted from 1: of 10 samples p50 is the 5th and p99 is ceil(9.9), the
        // 10th, which is also the maximum. The clamp keeps the index inside the vector.
        const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
        return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
    };
    return {at(0.50), at(0.99), samples.back()};
}

// With an even count this is the lower middle value, not an average: 1 2 3 4 gives 2.
double median(std::vector<double> values) { return spread(std::move(values)).p50; }

double mean_of(const std::vector<double>& values) {
    return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

std::string list_of(const std::vector<double>& values) {
    std::string s;
    for (double x : values) s += text_of("%s%.0f", s.empty() ? "" : " ", x);
    return s;
}

std::string mib(std::uint64_t kib) { return text_of("%.1f", static_cast<double>(kib) / 1024.0); }

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

Memory memory_of(pid_t root) {
    Memory m;
    for (const auto& p : process_tree(root)) {
        const auto kib = pss_kib(p.pid);
        m.processes.emplace_back(p.name, kib);
        m.total += kib;
    }
    return m;
}

Ticks cpu_ticks_of(const std::vector<pid_t>& roots) {
    Ticks ticks;
    for (pid_t root : roots) {
        for (const auto& p : process_tree(root)) ticks[p.name] += p.cpu_ticks;
    }
    return ticks;
}

Cpu cpu_between(const Ticks& before, const Ticks& after) {
    Cpu ms;
    double total = 0;
    for (const auto& [name, ticks] : after) {
        const auto it = before.find(name);
        // A name first seen during the window counts from zero.
        const std::uint64_t from = it == before.end() ? 0 : it->second;
        // A name's sum shrinks when one of its processes ends; unsigned subtraction would then
        // wrap to a huge number.
        ms[name] = cpu_ms(ticks >= from ? ticks - from : 0);
        total += ms[name];
    }
    ms["total"] = total;
    return ms;
}

Usage usage_over(const std::vector<pid_t>& processes, const std::vector<pid_t>& display, std::chrono::seconds window) {
    const auto before = cpu_ticks_of(processes), display_before = cpu_ticks_of(display);
    std::this_thread::sleep_for(window);
    return {cpu_between(before, cpu_ticks_of(processes)), cpu_between(display_before, cpu_ticks_of(display))};
}

// 1500 ms over 10 s is 1500 / 100 = 15 %.
double percent(const Cpu& cpu, double seconds) { return cpu.at("total") / (seconds * 10.0); }

std::vector<pid_t> display_processes() {
    const char* display = std::getenv("DISPLAY");
    if (!display) return {};
    const auto list = all_processes();
    std::vector<pid_t> found;
    pid_t starter = 0;
    for (const auto& p : list) {
        // The space after the display keeps ":1" from matching a server on ":10".
        if (p.name == "Xvfb" && command_line(p.pid).starts_with(std::string("Xvfb ") + display + " ")) {
            found.push_back(p.pid);
            starter = p.parent;
        }
    }
    // A second pass, since the compositor may be listed before the server whose parent identifies
    // it.
    for (const auto& p : list) {
        if (starter && p.parent == starter && p.name == "xcompmgr") found.push_back(p.pid);
    }
    return found;
}

std::string load() {
    std::string text = read_text("/proc/loadavg");
    return text.substr(0, text.find(' '));
}

}  // namespace bench
