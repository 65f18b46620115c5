// What becomes of a window's page when its web process fails, the same on every
// backend: a lost process has the page loaded again, but not without end; while the
// process does not answer the window lets clicks through, so a hung page does not keep
// catching them, and one that stays hung has its process ended and counts as lost.
// Main thread only.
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
    // A page reported unresponsive this long on end is taken for hung for good: a script
    // that never returns would leave the pet frozen and its menu out of reach until the
    // program ends. Loading it again is the runtimes' own remedy.
    static constexpr std::chrono::seconds HUNG_SPAN{30};

    explicit PageWatch(
        Clock now = [] { return std::chrono::steady_clock::now(); }, std::chrono::milliseconds hung_span = HUNG_SPAN)
        : m_now(std::move(now)), m_hung_span(hung_span) {}

    // The page asked for click-through on or off; having asked, its process answers.
    void page_asks(bool ignore);
    // The runtime reports that the page's process does not answer (again: a report
    // while it is still unresponsive keeps the time the hang began).
    void page_unresponsive();
    // Whether the page has been reported unresponsive for the hung span on end, with no
    // answer since: its process is then to be ended, and the loss that follows counted
    // as any other.
    [[nodiscard]] bool hung_for_good() const;
    // How long from now until a page unresponsive now would be hung for good: when to
    // look again. Zero once it is.
    [[nodiscard]] std::chrono::milliseconds until_hung_for_good() const;
    // The page's process answers again: true when it did not before, and the window is
    // to take the page's own wish again (its poll sends it only when it changes).
    [[nodiscard]] bool page_answers();
    // The page's process ended. The error, for standard error, when the page has been
    // lost too often within the span; else the page is to be loaded again, and its new
    // document takes the mouse as a first one does, until it asks otherwise.
    [[nodiscard]] records::Result<void> page_lost();
    // The page is loaded again though not lost (to show what a call of a document the view
    // has left changed): not counted, but its new document takes the mouse all the same.
    void page_replaced();

    // Whether the window lets clicks through now.
    [[nodiscard]] bool ignores_cursor() const { return m_page_ignores || m_unresponsive; }

private:
    Clock m_now;
    // When the page was loaded again, within the last span.
    std::deque<std::chrono::steady_clock::time_point> m_reloads;
    std::chrono::milliseconds m_hung_span;
    bool m_page_ignores = false;
    bool m_unresponsive = false;
    std::chrono::steady_clock::time_point m_unresponsive_since;
};

// The hung span of the product; test builds (NIMB_AUTOMATION) take it from
// NIMB_HUNG_PAGE_MS when that is set, so a test of a hung page need not wait 30 s.
[[nodiscard]] std::chrono::milliseconds hung_page_span();

}  // namespace webshell::detail
