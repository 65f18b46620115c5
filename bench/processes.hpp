// The processes the benchmark starts, stopped by pid on every way out, and its one way
// to fail: fail() unwinds to main, which stops whatever still runs. Main thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

struct Failure {
    std::string why;
};

[[noreturn]] void fail(const std::string& why);

// printf into a string (this compiler has no std::format).
__attribute__((format(printf, 1, 2))) std::string text_of(const char* format, ...);

using Environment = std::vector<std::pair<std::string, std::string>>;

// Makes the run's folder, all of the run's files below it; a signal stops what was
// started and removes the folder.
void make_run_folder();
[[nodiscard]] const fs::path& run_folder();

// Starts argv with extra environment, its output into a file. The child goes when we go.
pid_t launch(const std::vector<std::string>& argv, const Environment& env, const fs::path& output);
// Waits for a started process that ends by itself and lets it go.
[[nodiscard]] int wait_exit_status(pid_t pid);
[[nodiscard]] bool gone(pid_t pid);
// Stops the process and whatever of its descendants outlives it.
void stop(pid_t pid);
// For a process started by someone else that is ours to stop (the driver's program).
void remember(pid_t pid);
void forget(pid_t pid);
void stop_all_started();

}  // namespace bench
