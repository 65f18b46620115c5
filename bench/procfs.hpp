// What the benchmark reads about running processes from /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The whole file; empty when it cannot be read.
[[nodiscard]] std::string read_text(const std::filesystem::path& path);

struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;             // the program file's name
    char state = '?';             // 'Z' once it has ended and waits for its parent
    std::uint64_t cpu_ticks = 0;  // user + system time of all its threads
};

// Every process now running; a process that ends while the table is read is left out.
[[nodiscard]] std::vector<ProcessInfo> all_processes();

// The process now, if it runs (a zombie counts as gone).
[[nodiscard]] std::optional<ProcessInfo> running_process(pid_t pid);

// The process and all its descendants, the process first; empty when it is gone.
[[nodiscard]] std::vector<ProcessInfo> process_tree(pid_t root);

// Proportional set size in KiB (smaps_rollup); 0 when the process is gone.
[[nodiscard]] std::uint64_t pss_kib(pid_t pid);
// Its anonymous part: what the process itself allocated, whatever other processes map.
[[nodiscard]] std::uint64_t anon_pss_kib(pid_t pid);

// The command line, arguments separated by spaces.
[[nodiscard]] std::string command_line(pid_t pid);

[[nodiscard]] double cpu_ms(std::uint64_t ticks);

// CLOCK_MONOTONIC in nanoseconds, the clock the programs' start reports use.
[[nodiscard]] std::int64_t monotonic_ns();

}  // namespace bench
