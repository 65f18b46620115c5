// Screen-region capture: the command that steps the pet window aside, runs the
// platform's capture worker (a child process) and reads its answer.
// capture_screen_region runs as blocking work of the run time (it waits for the user);
// everything else on any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"
#include "records/result.hpp"
#include "webshell/app.hpp"

namespace capture {

// Stands in every worker argument for the suggested file name; replaced before the run.
inline constexpr std::string_view FILE_NAME_PLACEHOLDER = "__QUORVEL_SCREENSHOT_FILE_NAME__";

// The capture worker: a program (a bare name is looked up on the search path) and its
// arguments, which may hold FILE_NAME_PLACEHOLDER. The worker answers on standard output
// "cancelled", "copied" or "saved" + a line with the path, exit 0; or its error on
// standard error, exit non-zero.
struct WorkerCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    bool operator==(const WorkerCommand&) const = default;
};

// The worker of the platform this program was built for.
[[nodiscard]] WorkerCommand platform_worker();

// Windows PowerShell with the region-capture script, found under system_root (the value of
// %SystemRoot%) when that tree holds it, else by its bare name on the search path.
[[nodiscard]] WorkerCommand powershell_worker(const std::optional<std::filesystem::path>& system_root);

// The GTK helper program installed next to the running executable.
[[nodiscard]] WorkerCommand linux_worker(const std::filesystem::path& executable_dir);

// "ZorblinNimb截图-{Unix seconds}.png"; 0 for a clock before 1970.
[[nodiscard]] std::string suggested_file_name(std::chrono::system_clock::time_point now);

// Runs the worker to its end with the suggested file name in place and turns its exit
// code and output into the answer. Blocks for as long as the user selects.
[[nodiscard]] records::Result<records::CaptureResult> run_region_capture(const WorkerCommand& worker);

// The command: hides window "main", runs the worker on the blocking pool, waits for it,
// shows and focuses the window again. Leaves click-through off.
[[nodiscard]] records::Result<records::CaptureResult> capture_screen_region(webshell::App& app,
                                                                            const WorkerCommand& worker);
[[nodiscard]] records::Result<records::CaptureResult> capture_screen_region(webshell::App& app);

}  // namespace capture
