// Running a child process to its end with its output captured; the platform's
// implementation is chosen by the build. Any thread; blocks until the child exits.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "records/result.hpp"

namespace capture::detail {

struct ChildOutcome {
    // The exit code; a child ended by a signal counts as failed with a non-zero code.
    int exit_code = 0;
    std::string standard_output;
    std::string standard_error;
};

// Starts program (a bare name is looked up on the search path) with no standard input and
// no console window, and collects both output streams whole. The error is the operating
// system's text for a child that could not be started.
[[nodiscard]] records::Result<ChildOutcome> run_child(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args);

}  // namespace capture::detail
