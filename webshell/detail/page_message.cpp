#include "webshell/detail/page_message.hpp"

namespace webshell::detail {
namespace {

constexpr std::string_view NOT_OUR_PAGE = "requests are taken only from the application's page";

// What one reading of the text learns without building any of it: whether the message's
// own "key" members are all our key, and whether it stays within the bounds that a
// message is built under. A later member of the same name stands, as in the built value.
class Scan {
public:
    enum class Stop { None, NotAnObject, OverBounds };

    explicit Scan(std::string_view invoke_key) : m_invoke_key(invoke_key) {}

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(nlohmann::json::number_integer_t) { return value(); }
    bool number_unsigned(nlohmann::json::number_unsigned_t) { return value(); }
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
    [[nodiscard]] Stop stop() const { return m_stop; }

private:
    static constexpr std::string_view KEY = "key";

    // One more value inside the message. The value of a member "key" replaces what an
    // earlier one said; the events above say it again if it is a text.
    bool value() {
        if (m_depth == 0) return halt(Stop::NotAnObject);
        if (++m_values > PAGE_MESSAGE_VALUES) return halt(Stop::OverBounds);
        if (member_is(KEY)) m_key_matches = false;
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
    Stop m_stop = Stop::None;
};

// The head as the bridge writes it, {"key":"…","doc":"…","id":n, read from the first
// PAGE_MESSAGE_HEAD bytes only: each member in its place or left out, each followed by
// "," or "}". Where the head is not in that form, what came before stands.
struct Head {
    bool our_key = false;
    CallOrigin origin;
};

class HeadReader {
public:
    explicit HeadReader(std::string_view text) : m_text(text.substr(0, PAGE_MESSAGE_HEAD)) {}

    Head read(std::string_view invoke_key) {
        Head head;
        if (!take("{")) return head;
        if (take(R"("key":)")) {
            // A text, or a bare word where no bridge wrote the key (a number, true, null).
            const bool quoted = peek('"');
            const auto key = quoted ? text(KEY_CHARACTER) : word();
            if (!key || !member_end()) return head;
            head.our_key = quoted && *key == invoke_key;
        }
        if (take(R"("doc":)")) {
            const auto doc = peek('"') ? text(TOKEN_CHARACTER) : std::nullopt;
            if (!doc || doc->empty() || !member_end()) return head;
            head.origin.doc = std::string(*doc);
        }
        if (take(R"("id":)")) {
            const auto id = digits();
            if (!id || !member_end()) return head;
            head.origin.id = id;
        }
        return head;
    }

private:
    static constexpr std::size_t MOST_DIGITS = 18;  // always within std::int64_t
    static bool KEY_CHARACTER(char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; }
    static bool TOKEN_CHARACTER(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    }

    bool take(std::string_view part) {
        if (!m_text.substr(m_at).starts_with(part)) return false;
        m_at += part.size();
        return true;
    }
    [[nodiscard]] bool peek(char c) const { return m_at < m_text.size() && m_text[m_at] == c; }
    // The member ends the object or goes on to the next.
    bool member_end() { return peek('}') || take(","); }
    template <class Allowed>
    std::optional<std::string_view> text(Allowed allowed) {
        const std::size_t start = ++m_at;
        while (m_at < m_text.size() && allowed(m_text[m_at])) ++m_at;
        if (!peek('"')) return std::nullopt;
        return m_text.substr(start, m_at++ - start);
    }
    std::optional<std::string_view> word() {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && m_text[m_at] != ',' && m_text[m_at] != '}' && m_text[m_at] != '"') ++m_at;
        if (m_at == start || m_at == m_text.size()) return std::nullopt;
        return m_text.substr(start, m_at - start);
    }
    // Digits as JSON writes a number: no leading zero.
    std::optional<std::int64_t> digits() {
        const std::size_t start = m_at;
        std::int64_t n = 0;
        while (m_at < m_text.size() && m_at - start < MOST_DIGITS && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            n = n * 10 + (m_text[m_at] - '0');
            ++m_at;
        }
        if (m_at == start || (m_text[start] == '0' && m_at - start > 1)) return std::nullopt;
        return n;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

std::optional<Refusal> judge_head(const Head& head, std::size_t length) {
    if (!head.our_key) return Refusal{head.origin, std::string(WRONG_INVOKE_KEY)};
    if (length > PAGE_MESSAGE_LIMIT) return Refusal{head.origin, std::string(REQUEST_TOO_LARGE)};
    return std::nullopt;
}

// Never throws: a text that is not UTF-8 is written with replacement characters.
std::string json_text(std::string_view text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The members that name where an answer goes, each followed by its comma.
std::string origin_members(const CallOrigin& origin) {
    std::string members;
    if (origin.doc) members += R"("doc":)" + json_text(*origin.doc) + ",";
    if (origin.id) members += R"("id":)" + std::to_string(*origin.id) + ",";
    return members;
}

}  // namespace

std::string not_our_page() { return std::string(NOT_OUR_PAGE); }

std::optional<Refusal> refuse_unread(std::string_view head, std::size_t length, std::string_view invoke_key) {
    return judge_head(HeadReader(head).read(invoke_key), length);
}

std::expected<PageMessage, Refusal> read_page_message(std::string_view text, std::string_view invoke_key) {
    // The key first, from its place at the head: a message without our key costs the main
    // thread a few bytes' reading whatever its size.
    const Head head = HeadReader(text).read(invoke_key);
    if (auto refused = judge_head(head, text.size())) return std::unexpected(std::move(*refused));
    const auto refuse = [&](std::string_view why) { return std::unexpected(Refusal{head.origin, std::string(why)}); };
    // Then the bounds, on a reading that builds nothing.
    Scan scan(invoke_key);
    const bool whole = nlohmann::json::sax_parse(text, &scan);
    if (scan.stop() == Scan::Stop::OverBounds) return refuse(REQUEST_TOO_LARGE);
    if (!whole) return refuse(MALFORMED_REQUEST);
    if (!scan.key_matches()) return refuse(WRONG_INVOKE_KEY);

    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return refuse(MALFORMED_REQUEST);
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return refuse(MALFORMED_REQUEST);
    PageMessage call{head.origin, std::move(cmd->get_ref<std::string&>()), nlohmann::json::object()};
    if (auto args = message.find("args"); args != message.end() && args->is_object()) call.args = std::move(*args);
    return call;
}

std::string answer_value_text(const CallOrigin& origin, std::string_view json) {
    return "{" + origin_members(origin) + R"("value":)" + std::string(json) + "}";
}

std::string answer_error_text(const CallOrigin& origin, std::string_view text) {
    return "{" + origin_members(origin) + R"("error":)" + json_text(text) + "}";
}

std::string channel_message_text(const std::optional<std::string>& doc, std::string_view channel,
                                 std::string_view json) {
    return "{" + origin_members({doc, std::nullopt}) + R"("channel":)" + json_text(channel) + R"(,"message":)" +
           std::string(json) + "}";
}

}  // namespace webshell::detail
