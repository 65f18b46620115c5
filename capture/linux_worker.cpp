// Where the Linux worker lives: the helper program installed beside the executable.
#include "capture/capture.hpp"

namespace capture {

WorkerCommand linux_worker(const std::filesystem::path& executable_dir) {
    // NIMB_CAPTURE_WORKER_NAME comes from the build, which also names the helper's target.
    return {executable_dir / NIMB_CAPTURE_WORKER_NAME, {std::string(FILE_NAME_PLACEHOLDER)}};
}

}  // namespace capture
