// One message of the page's bridge as text, read the same way by every backend: its
// size is bounded before it is parsed, and the invoke key is checked before anything
// of it is handed on. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace webshell::detail {

// Far above any real call (the hostile page's 10 MiB arguments pass); a larger text
// is refused unparsed, so no page can make the main thread parse without bound.
inline constexpr std::size_t PAGE_MESSAGE_LIMIT = 16 * 1024 * 1024;

struct PageMessage {
    // The bridge's number of the call, where its transport needs one to answer.
    std::optional<std::int64_t> id;
    std::string command;
    nlohmann::json args = nlohmann::json::object();
};

struct Refusal {
    std::optional<std::int64_t> id;
    std::string text;
};

// The text of a message that did not come from the application's page.
[[nodiscard]] std::string not_our_page();

// {"id":n?, "cmd":"…", "key":"…", "args":{…}?}; refused when too large, not a JSON
// object, without our key (checked before anything else of it) or without a command.
// A text that is not read whole keeps the id its head names, as the bridge writes it
// first, so every call of the bridge can be answered.
[[nodiscard]] std::expected<PageMessage, Refusal> read_page_message(std::string_view text, std::string_view invoke_key);

}  // namespace webshell::detail
