// The worker of Windows builds.
#include <cstdlib>

#include "capture/capture.hpp"

namespace capture {

WorkerCommand platform_worker() {
    // The wide variant keeps a system root outside the ANSI code page intact.
    const wchar_t* root = _wgetenv(L"SystemRoot");
    return powershell_worker(root ? std::optional<std::filesystem::path>(root) : std::nullopt);
}

}  // namespace capture
