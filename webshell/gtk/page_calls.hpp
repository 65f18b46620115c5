// Page calls: one message of the page's bridge becomes an Invoke whose responder
// answers the page's promise, and whose channels push messages to the page. Answers
// and channel messages may come from any thread; what they post to the main thread
// holds its own references (the answer's delivery, the window), so a worker dropping
// its last reference right after answering frees nothing the main thread still needs.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "webshell/gtk/window.hpp"
#include "webshell/invoke.hpp"

namespace webshell::detail {

// Main thread only. The request of one page message, with its responder and channels;
// or none after the message was answered with the shell's error (not from our page,
// malformed, a wrong invoke key).
[[nodiscard]] std::optional<Invoke> read_page_call(const std::shared_ptr<PetWindow>& window,
                                                   const std::string& invoke_key, JSCValue* value,
                                                   WebKitScriptMessageReply* reply);

}  // namespace webshell::detail
