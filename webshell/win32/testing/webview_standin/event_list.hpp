// The handlers added to one event of a stand-in object, raised in the order added, as
// WebView2 does. UI thread only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "webshell/win32/testing/webview_standin/com_object.hpp"

namespace standin {

template <class Handler>
class EventList {
public:
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) return E_POINTER;
        token->value = ++m_last_token;
        m_handlers.emplace_back(token->value, ComPtr<Handler>(handler));
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        std::erase_if(m_handlers, [&](const auto& entry) { return entry.first == token.value; });
        return S_OK;
    }
    [[nodiscard]] std::size_t size() const { return m_handlers.size(); }
    // Each handler's Invoke with these arguments; a handler added or removed meanwhile
    // does not change this round.
    template <class... Args>
    void raise(Args... args) {
        const auto handlers = m_handlers;
        for (const auto& [token, handler] : handlers) handler->Invoke(args...);
    }

private:
    std::int64_t m_last_token = 0;
    std::vector<std::pair<std::int64_t, ComPtr<Handler>>> m_handlers;
};

}  // namespace standin
