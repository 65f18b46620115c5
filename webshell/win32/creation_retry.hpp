// How long a web view, or the environment it is made from, that cannot be made yet is
// asked for again, and how often: the browser process of the instance before us (gone or
// killed) lets go of the profile within moments, and a start waits no longer than the
// bound for both together. Main thread only.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>

namespace webshell::detail {

class CreationRetry {
public:
    static constexpr std::chrono::seconds RETRIED_FOR{5};
    static constexpr UINT RETRY_MS = 250;

    // The bound runs from here: made as the start asks for its first environment, it is
    // the one bound of that environment and of the web view made from it.
    CreationRetry() : m_since(std::chrono::steady_clock::now()) {}

    // After a failed try: true while another is due, within the bound.
    [[nodiscard]] bool again() {
        const auto now = std::chrono::steady_clock::now();
        if (!m_since) m_since = now;
        return now - *m_since < RETRIED_FOR;
    }
    // A try succeeded: a later failure starts a bound of its own.
    void reset() { m_since.reset(); }

private:
    std::optional<std::chrono::steady_clock::time_point> m_since;
};

}  // namespace webshell::detail
