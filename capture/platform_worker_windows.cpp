// The worker of Windows builds.
#include <cstdlib>

#include "capture/capture.hpp"
#include "capture/detail/worker_protocol.hpp"

namespace capture {

namespace detail {

std::string_view worker_failed_silently() {
    constexpr std::string_view WORKER_FAILED_SILENTLY = "系统截屏失败，请确认当前处于可交互的 Windows 桌面会话";
    return WORKER_FAILED_SILENTLY;
}

}  // namespace detail

WorkerCommand platform_worker() {
    // The wide variant keeps a system root outside the ANSI code page intact.
    const wchar_t* root = _wgetenv(L"SystemRoot");
    return powershell_worker(root ? std::optional<std::filesystem::path>(root) : std::nullopt);
}

}  // namespace capture
