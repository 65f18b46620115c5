#include "webshell/detail/page_message.hpp"

namespace webshell::detail {
namespace {

constexpr std::string_view NOT_OUR_PAGE = "requests are taken only from the application's page";
constexpr std::string_view TOO_LARGE = "request too large";
constexpr std::string_view MALFORMED = "malformed request";

// What one reading of the text learns without building any of it: whether the message's
// own "key" member is our key, its "id", and whether it stays within the bounds that a
// message is built under. A later member of the same name stands, as in the built value.
class Scan {
public:
    enum class Stop { None, NotAnObject, OverBounds };

    explicit Scan(std::string_view invoke_key) : m_invoke_key(invoke_key) {}

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(nlohmann::json::number_integer_t n) {
        if (!value()) return false;
        if (member_is(ID)) m_id = n;
        return true;
    }
    bool number_unsigned(nlohmann::json::number_unsigned_t n) {
        if (!value()) return false;
        // As the built value reads it: an id past the signed range wraps.
        if (member_is(ID)) m_id = static_cast<std::int64_t>(n);
        return true;
    }
    bool number_float(nlohmann::json::number_float_t, const nlohmann::json::string_t&) { return value(); }
    bool string(nlohmann::json::string_t& text) {
        if (!value()) return false;
        if (member_is(KEY)) m_key_matches = text == m_invoke_key;
        return true;
    }
    bool binary(nlohmann::json::binary_t&) { return value(); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(nlohmann::json::string_t& name) {
        if (m_depth == 1) m_member = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    [[nodiscard]] bool key_matches() const { return m_key_matches; }
    [[nodiscard]] std::optional<std::int64_t> id() const { return m_id; }
    [[nodiscard]] Stop stop() const { return m_stop; }

private:
    static constexpr std::string_view ID = "id";
    static constexpr std::string_view KEY = "key";

    // One more value inside the message. The value of a member "key" or "id" replaces
    // what an earlier one said; the events above say it again if it is one.
    bool value() {
        if (m_depth == 0) return halt(Stop::NotAnObject);
        if (++m_values > PAGE_MESSAGE_VALUES) return halt(Stop::OverBounds);
        if (member_is(KEY)) m_key_matches = false;
        if (member_is(ID)) m_id.reset();
        return true;
    }
    bool open(bool object) {
        if (m_depth == 0) {
            if (!object) return halt(Stop::NotAnObject);
            ++m_values;
        } else if (!value()) {
            return false;
        }
        if (++m_depth > PAGE_MESSAGE_DEPTH) return halt(Stop::OverBounds);
        return true;
    }
    bool close() {
        --m_depth;
        return true;
    }
    // Whether the value being read is the message's own member of that name.
    [[nodiscard]] bool member_is(std::string_view name) const { return m_depth == 1 && m_member == name; }
    bool halt(Stop why) {
        m_stop = why;
        return false;
    }

    std::string_view m_invoke_key;
    std::size_t m_depth = 0;
    std::size_t m_values = 0;
    std::string m_member;
    bool m_key_matches = false;
    std::optional<std::int64_t> m_id;
    Stop m_stop = Stop::None;
};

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
    // Digits as JSON writes a number: no leading zero.
    if (text[HEAD.size()] == '0' && at - HEAD.size() > 1) return std::nullopt;
    return id;
}

}  // namespace

std::string not_our_page() { return std::string(NOT_OUR_PAGE); }

std::expected<PageMessage, Refusal> read_page_message(std::string_view text, std::string_view invoke_key) {
    if (text.size() > PAGE_MESSAGE_LIMIT) return std::unexpected(Refusal{leading_id(text), std::string(TOO_LARGE)});
    // The key first, judged on a reading that builds nothing: a message without our key
    // costs the main thread one pass over its text and no memory.
    Scan scan(invoke_key);
    const bool whole = nlohmann::json::sax_parse(text, &scan);
    if (scan.stop() == Scan::Stop::OverBounds)
        return std::unexpected(Refusal{leading_id(text), std::string(TOO_LARGE)});
    if (!whole) return std::unexpected(Refusal{leading_id(text), std::string(MALFORMED)});
    if (!scan.key_matches()) return std::unexpected(Refusal{scan.id(), std::string(WRONG_INVOKE_KEY)});

    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return std::unexpected(Refusal{leading_id(text), std::string(MALFORMED)});
    std::optional<std::int64_t> id;
    if (auto it = message.find("id"); it != message.end() && it->is_number_integer()) id = it->get<std::int64_t>();
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return std::unexpected(Refusal{id, std::string(MALFORMED)});
    PageMessage call{id, std::move(cmd->get_ref<std::string&>()), nlohmann::json::object()};
    if (auto args = message.find("args"); args != message.end() && args->is_object()) call.args = std::move(*args);
    return call;
}

}  // namespace webshell::detail
