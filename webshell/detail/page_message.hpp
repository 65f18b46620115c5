// One message of the page's bridge as text, read the same way by every backend, and
// what the program sends back to the document that posted it. The invoke key is judged
// from a fixed place, the head the bridge writes first, before anything else of the text
// is read; the size before the text is read whole. Any thread.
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
// is refused unparsed, so no page can make the main thread parse without bound. The
// page's bridge refuses a text of more UTF-16 units before it posts anything, and on
// WebKit the relay one of more UTF-8 bytes, counted as the program converts it.
inline constexpr std::size_t PAGE_MESSAGE_LIMIT = 16 * 1024 * 1024;
// The UTF-8 bytes of a document's calls posted and not yet answered that the relay lets
// cross (WebKit): past it a call is refused in the page's process. Twice one call's
// limit, so a call at the limit still crosses beside another being answered (the hostile
// page's two calls of 10 MiB arguments at once pass), while what a page can queue in the
// program stays what two calls cost.
inline constexpr std::size_t PAGE_CALLS_IN_FLIGHT_LIMIT = 2 * PAGE_MESSAGE_LIMIT;
// What a message may hold, far above any real call (the hostile page's arguments nest
// 5,000 deep): built, the value of a text at the size limit could hold millions of values,
// tens of times its size in memory, and nest deeper than the recursive walks of a built
// value (copies, comparisons, writing it out) can go on a thread's stack.
inline constexpr std::size_t PAGE_MESSAGE_DEPTH = 10'000;
inline constexpr std::size_t PAGE_MESSAGE_VALUES = 100'000;
// The most of a text its head can take: {"key":"…","doc":"…","id":n, in bytes, or in
// UTF-16 units before conversion (each at least one byte after it).
inline constexpr std::size_t PAGE_MESSAGE_HEAD = 256;

// The refusals of a message; the bridge gives the page the same texts for what it
// refuses to post itself. The web process's extension judges the key of the calls it
// answers as well and links none of the shell, so they are here.
inline constexpr std::string_view WRONG_INVOKE_KEY = "invalid invoke key";
inline constexpr std::string_view REQUEST_TOO_LARGE = "request too large";
inline constexpr std::string_view MALFORMED_REQUEST = "malformed request";

// Where an answer goes: the document of the view that posted the call (each document's
// bridge draws its own token) and the bridge's number of the call, where its transport
// needs one to answer.
struct CallOrigin {
    std::optional<std::string> doc;
    std::optional<std::int64_t> id;
    bool operator==(const CallOrigin&) const = default;
};

struct PageMessage {
    CallOrigin origin;
    std::string command;
    nlohmann::json args = nlohmann::json::object();
};

struct Refusal {
    CallOrigin origin;
    std::string text;
};

// The text of a message that did not come from the application's page.
[[nodiscard]] std::string not_our_page();

// {"key":"…","doc":"…","id":n,"cmd":"…","args":{…}}, the key at the head, the document
// and the id (each of them may be left out) in that order after it. Refused when the head
// does not hold our key, too large (in bytes, depth or values), not a JSON object, with a
// later "key" member that is not our key, or without a command; the refusal keeps the
// document and the id the head names, so every call of the bridge can be answered.
[[nodiscard]] std::expected<PageMessage, Refusal> read_page_message(std::string_view text, std::string_view invoke_key);

// A text `length` long before it is converted (UTF-16 units or bytes), judged from its
// head alone (its first PAGE_MESSAGE_HEAD units, converted): the key, then the size. None
// when the whole text is to be converted and read.
[[nodiscard]] std::optional<Refusal> refuse_unread(std::string_view head, std::size_t length,
                                                   std::string_view invoke_key);

// What the program posts to a document: a call's value (already JSON) or error, and a
// channel's message, each naming the document and the call or channel.
[[nodiscard]] std::string answer_value_text(const CallOrigin& origin, std::string_view json);
[[nodiscard]] std::string answer_error_text(const CallOrigin& origin, std::string_view text);
[[nodiscard]] std::string channel_message_text(const std::optional<std::string>& doc, std::string_view channel,
                                               std::string_view json);

}  // namespace webshell::detail
