#include "webshell/detail/page_watch.hpp"

#include <string>
#include <utility>

namespace webshell::detail {

void PageWatch::page_asks(bool ignore) {
    m_page_ignores = ignore;
    m_unresponsive = false;
}

bool PageWatch::page_answers() { return std::exchange(m_unresponsive, false); }

records::Result<void> PageWatch::page_lost() {
    const auto now = m_now();
    while (!m_reloads.empty() && now - m_reloads.front() >= SPAN) m_reloads.pop_front();
    if (m_reloads.size() >= RELOADS) {
        return std::unexpected("the web view's page was lost " + std::to_string(RELOADS + 1) + " times within " +
                               std::to_string(SPAN.count()) + " s: it is not loaded again");
    }
    m_reloads.push_back(now);
    m_page_ignores = false;
    m_unresponsive = false;
    return {};
}

}  // namespace webshell::detail
