// The worker of Linux builds.
#include <system_error>

#include "capture/capture.hpp"

namespace capture {

WorkerCommand platform_worker() {
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without /proc the bare name is looked up on the search path.
    return linux_worker(ec ? std::filesystem::path() : executable.parent_path());
}

}  // namespace capture
