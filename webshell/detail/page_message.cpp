#include "webshell/detail/page_message.hpp"

namespace webshell::detail {
namespace {

constexpr std::string_view NOT_OUR_PAGE = "requests are taken only from the application's page";
constexpr std::string_view TOO_LARGE = "request too large";
constexpr std::string_view MALFORMED = "malformed request";
constexpr std::string_view WRONG_KEY = "invalid invoke key";

// The id of a text that is not read whole (too large, or no JSON object): the bridge
// writes it as the first member, {"id":<digits>, so its call can still be answered.
std::optional<std::int64_t> leading_id(std::string_view text) {
    constexpr std::string_view HEAD = R"({"id":)";
    constexpr std::size_t MOST_DIGITS = 18;  // always within std::int64_t
    if (!text.starts_with(HEAD)) return std::nullopt;
    std::size_t at = HEAD.size();
    std::int64_t id = 0;
    while (at < text.size() && at - HEAD.size() < MOST_DIGITS && text[at] >= '0' && text[at] <= '9') {
        id = id * 10 + (text[at] - '0');
        ++at;
    }
    if (at == HEAD.size() || at >= text.size() || (text[at] != ',' && text[at] != '}')) return std::nullopt;
    return id;
}

}  // namespace

std::string not_our_page() { return std::string(NOT_OUR_PAGE); }

std::expected<PageMessage, Refusal> read_page_message(std::string_view text, std::string_view invoke_key) {
    if (text.size() > PAGE_MESSAGE_LIMIT) return std::unexpected(Refusal{leading_id(text), std::string(TOO_LARGE)});
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return std::unexpected(Refusal{leading_id(text), std::string(MALFORMED)});
    std::optional<std::int64_t> id;
    if (auto it = message.find("id"); it != message.end() && it->is_number_integer()) id = it->get<std::int64_t>();
    // The key first: a message without our key is not looked at further.
    auto key = message.find("key");
    if (key == message.end() || !key->is_string() || key->get_ref<const std::string&>() != invoke_key) {
        return std::unexpected(Refusal{id, std::string(WRONG_KEY)});
    }
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return std::unexpected(Refusal{id, std::string(MALFORMED)});
    PageMessage call{id, std::move(cmd->get_ref<std::string&>()), nlohmann::json::object()};
    if (auto args = message.find("args"); args != message.end() && args->is_object()) call.args = std::move(*args);
    return call;
}

}  // namespace webshell::detail
