// The one lock of the pets folder, shared by the claim and the repair of a recorded pack.
#pragma once

#include <mutex>

namespace petpacks::detail {

// Installation and the state write of one claim at a time: two claims of the same
// pack would otherwise share its staging and version directories. The repair of a
// recorded pack takes it too, so that it never meets a claim's publish half done.
inline std::mutex& install_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace petpacks::detail
