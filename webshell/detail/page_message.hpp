// One message of the page's bridge as text, read the same way by every backend: its
// size is bounded before it is read, and the invoke key is judged on a reading that
// builds nothing before any of it is built or handed on. Any thread.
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
// What a message may hold, far above any real call (the hostile page's arguments nest
// 5,000 deep): built, the value of a text at the size limit could hold millions of values,
// tens of times its size in memory, and nest deeper than the recursive walks of a built
// value (copies, comparisons, writing it out) can go on a thread's stack.
inline constexpr std::size_t PAGE_MESSAGE_DEPTH = 10'000;
inline constexpr std::size_t PAGE_MESSAGE_VALUES = 100'000;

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

// The refusal of a message without our invoke key. The web process's extension judges
// the key of the calls it answers as well and links none of the shell, so it is here.
inline constexpr std::string_view WRONG_INVOKE_KEY = "invalid invoke key";

// {"id":n?, "cmd":"…", "key":"…", "args":{…}?}; refused when too large (in bytes,
// depth or values), not a JSON object, without our key (judged before anything of it is
// built) or without a command. A text that is not read whole keeps the id its head
// names, as the bridge writes it first, so every call of the bridge can be answered.
[[nodiscard]] std::expected<PageMessage, Refusal> read_page_message(std::string_view text, std::string_view invoke_key);

}  // namespace webshell::detail
