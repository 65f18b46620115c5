// The worker of Linux builds.
#include <system_error>

#include "capture/capture.hpp"
#include "capture/detail/worker_protocol.hpp"

namespace capture {

namespace detail {

std::string_view worker_failed_silently() {
    constexpr std::string_view WORKER_FAILED_SILENTLY = "系统截屏失败，请确认当前处于可交互的图形桌面会话";
    return WORKER_FAILED_SILENTLY;
}

}  // namespace detail

WorkerCommand platform_worker() {
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without /proc the bare name is looked up on the search path.
    return linux_worker(ec ? std::filesystem::path() : executable.parent_path());
}

}  // namespace capture
