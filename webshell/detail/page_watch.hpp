// What becomes of a window's page when its web process fails, the same on every
// backend: a lost process has the page loaded again, but not without end, and while
// the process does not answer the window lets clicks through, so a hung page does not
// keep catching them. Main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>

#include "records/result.hpp"

namespace webshell::detail {

class PageWatch {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // A page lost this often within the span is not loaded again: a page whose process
    // keeps failing would otherwise be loaded again and again for good.
    static constexpr std::size_t RELOADS = 3;
    static constexpr std::chrono::seconds SPAN{60};

    explicit PageWatch(Clock now = [] { return std::chrono::steady_clock::now(); }) : m_now(std::move(now)) {}

    // The page asked for click-through on or off; having asked, its process answers.
    void page_asks(bool ignore);
    // The runtime reports that the page's process does not answer.
    void page_unresponsive() { m_unresponsive = true; }
    // The page's process answers again: true when it did not before, and the window is
    // to take the page's own wish again (its poll sends it only when it changes).
    [[nodiscard]] bool page_answers();
    // The page's process ended. The error, for standard error, when the page has been
    // lost too often within the span; else the page is to be loaded again, and its new
    // document takes the mouse as a first one does, until it asks otherwise.
    [[nodiscard]] records::Result<void> page_lost();

    // Whether the window lets clicks through now.
    [[nodiscard]] bool ignores_cursor() const { return m_page_ignores || m_unresponsive; }

private:
    Clock m_now;
    // When the page was loaded again, within the last span.
    std::deque<std::chrono::steady_clock::time_point> m_reloads;
    bool m_page_ignores = false;
    bool m_unresponsive = false;
};

}  // namespace webshell::detail
