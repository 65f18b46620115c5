/*
 * Turns reports about a page's process into two decisions: whether clicks pass through the window,
 * and whether a lost page may be loaded again. The hang is a flag with the time of its first
 * report, the losses a queue of reload times, oldest first. A loss that may be reloaded also
 * resets the page's state.
 */
#include "webshell/detail/page_watch.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace webshell::detail {

void PageWatch::page_asks(bool ignore) {
    m_page_ignores = ignore;
    m_unresponsive = false;
}

void PageWatch::page_unresponsive() {
    if (!m_unresponsive) m_unresponsive_since = m_now();
    m_unresponsive = true;
}

bool PageWatch::hung_for_good() const { return m_unresponsive && m_now() - m_unresponsive_since >= m_hung_span; }

std::chrono::milliseconds PageWatch::until_hung_for_good() const {
    if (!m_unresponsive) return m_hung_span;
    // The cast cuts fractions off the elapsed time, so the rest is rounded up: after 29999.5 ms of
    // 30000 it is 1 ms, not zero too early.
    const auto left =
        m_hung_span - std::chrono::duration_cast<std::chrono::milliseconds>(m_now() - m_unresponsive_since);
    return std::max(left, std::chrono::milliseconds{0});
}

bool PageWatch::page_answers() { return std::exchange(m_unresponsive, false); }

records::Result<void> PageWatch::page_lost() {
    const auto now = m_now();
    while (!m_reloads.empty() && now - m_reloads.front() >= SPAN) m_reloads.pop_front();
    // A refused loss is not recorded and leaves both flags as they were.
    if (m_reloads.size() >= RELOADS) {
        return std::unexpected("the web view's page was lost " + std::to_string(RELOADS + 1) + " times within " +
                               std::to_string(SPAN.count()) + " s: it is not loaded again");
    }
    m_reloads.push_back(now);
    page_replaced();
    return {};
}

void PageWatch::page_replaced() {
    m_page_ignores = false;
    m_unresponsive = false;
}

std::chrono::milliseconds hung_page_span() {
#ifdef NIMB_AUTOMATION
    if (const char* value = std::getenv("NIMB_HUNG_PAGE_MS")) {
        unsigned long long ms = 0;
        const char* end = value + std::strlen(value);
        // The whole value must be a positive number: "500ms", "0" or one too large for the type
        // falls back to the product's span.
        if (auto [at, error] = std::from_chars(value, end, ms); error == std::errc() && at == end && ms > 0) {
            return std::chrono::milliseconds(ms);
        }
    }
#endif
    return PageWatch::HUNG_SPAN;
}

}  // namespace webshell::detail
