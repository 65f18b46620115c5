// Starting a program that outlives the call: the platform's form is chosen by the
// build. Any thread.
#pragma once

#include <string>
#include <vector>

#include "records/result.hpp"

namespace webshell {

// Starts a program found on the search path with the arguments, without waiting and
// keeping nothing of it (no zombie, no open handle). The error is the system's text.
[[nodiscard]] records::Result<void> start_detached(const std::string& program,
                                                   const std::vector<std::string>& arguments);

}  // namespace webshell
