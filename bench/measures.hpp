// What every figure is made of: spreads of samples, memory and CPU of process trees.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Spread {
    double p50 = 0, p99 = 0, max = 0;
};

[[nodiscard]] Spread spread(std::vector<double> samples);
[[nodiscard]] double median(std::vector<double> values);
[[nodiscard]] double mean_of(const std::vector<double>& values);
// The values rounded to whole numbers, separated by spaces.
[[nodiscard]] std::string list_of(const std::vector<double>& values);
[[nodiscard]] std::string mib(std::uint64_t kib);
[[nodiscard]] const char* verdict(bool met);

struct Memory {
    std::vector<std::pair<std::string, std::uint64_t>> processes;  // name, PSS KiB
    std::uint64_t total = 0;
};

// PSS of the process and all its descendants.
[[nodiscard]] Memory memory_of(pid_t root);

// CPU ticks so far per process name, over the trees of the given processes.
using Ticks = std::map<std::string, std::uint64_t>;
[[nodiscard]] Ticks cpu_ticks_of(const std::vector<pid_t>& roots);

// CPU ms per process name over one measuring window, with "total" for all of them.
using Cpu = std::map<std::string, double>;
[[nodiscard]] Cpu cpu_between(const Ticks& before, const Ticks& after);
// The CPU of one measuring window from now: the measured processes' trees and the display's.
struct Usage {
    Cpu processes, display;
};
[[nodiscard]] Usage usage_over(const std::vector<pid_t>& processes, const std::vector<pid_t>& display,
                               std::chrono::seconds window);
// The whole CPU of a window in % of one core.
[[nodiscard]] double percent(const Cpu& cpu, double seconds);

// The X server and compositor of this display (scripts/with-display.sh), to show what the
// window moves cost outside the program.
[[nodiscard]] std::vector<pid_t> display_processes();

// The load average over the last minute.
[[nodiscard]] std::string load();

}  // namespace bench
