// Page calls: one web message of the page's bridge becomes an Invoke whose responder
// answers the page's call, and whose channels push messages to the page. Answers and
// channel messages may come from any thread; what they post to the main thread holds
// its own references (the answer's delivery, the window), and the web view is touched
// there only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/invoke.hpp"
#include "webshell/win32/window.hpp"

namespace webshell::detail {

// Main thread only. The request of one web message, with its responder and channels;
// or none after the message was refused (not from our page, malformed, too large, a
// wrong invoke key): answered with the shell's error when its call could be named.
[[nodiscard]] std::optional<Invoke> read_page_call(const std::shared_ptr<PetWindow>& window,
                                                   const std::string& invoke_key, const std::string& source,
                                                   std::optional<std::wstring_view> text);

}  // namespace webshell::detail
