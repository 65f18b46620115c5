/*
 * Checks which JSON messages from a page are read and which are refused, and how the answers to
 * them are written. The rows hand texts to read_page_message, or a head and a length to
 * refuse_unread, and compare the refusal and the origin, because a refused call still has to be
 * answered under its own document and number. Together they fix an order: the key at the head
 * first, then the length, then the contents. Boundary texts are computed from the constants of
 * page_message.hpp and so move with them.
 */
#include "webshell/detail/page_message.hpp"

#include <gtest/gtest.h>

namespace {

using webshell::detail::CallOrigin;
using webshell::detail::read_page_message;

constexpr std::string_view KEY = "0123abcd";

TEST(PageMessage, RefusesBeforeAnythingIsHandedOn) {
    struct Row {
        const char* name;
        std::string text;
        // What the refusal must still name of the call. Empty braces mean that the head gave
        // neither document nor number, {{}, 12} that it gave the number alone.
        CallOrigin origin;
        const char* refusal;
    };
    // As long as the whole limit, so that whatever message stands before it is over. Blanks after
    // the closing brace are valid JSON, which leaves the size as the only ground for refusing a
    // message with the right key.
    const std::string limit_padding(webshell::detail::PAGE_MESSAGE_LIMIT, ' ');
    // Gives twice as many characters as levels: nested(2) is [[]]. Halving the limit therefore
    // yields a text close to the size limit but still within it.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // values(3) is [0,0,0] and adds four values to a message, the three zeros and the array that
    // holds them.
    const auto values = [](std::size_t count) {
        std::string list = "[0";
        for (std::size_t i = 1; i < count; ++i) list += ",0";
        return list + "]";
    };
    // Counted with the message object, its key, command and id and its arguments object.
    constexpr std::size_t DEPTH = webshell::detail::PAGE_MESSAGE_DEPTH;
    // Five values come before the list, which is itself the sixth, so values(VALUES - 5) makes 6 +
    // VALUES - 5, one over the bound. In the same way nested(DEPTH - 1) sits inside two objects
    // and reaches DEPTH + 1.
    constexpr std::size_t VALUES = webshell::detail::PAGE_MESSAGE_VALUES;
    // Ends with a comma so that rows can append members. The comma matters to the key as well: the
    // row that cuts it off expects the key refusal, not a malformed request.
    const std::string head = R"({"key":"0123abcd",)";
    // With 13 characters before them and a brace after, the digits make a message of LIMIT - 2, so
    // the missing key refuses it and not the size.
    const std::string digits(webshell::detail::PAGE_MESSAGE_LIMIT - 16, '7');
    // The origin depends on the order of the members: document and number are found right after
    // the key, or at the very start where there is no key. With "cmd":"x","id":14 the command
    // comes first, so 14 is not found. A right key at the head is not the last word either, since
    // a later key member of 1 or {} still brings the key refusal.
    const Row rows[] = {
        {"not JSON", "{", {}, "invalid invoke key"},
        {"not an object", "[1]", {}, "invalid invoke key"},
        {"not JSON after our key", head.substr(0, head.size() - 1), {}, "invalid invoke key"},
        {"not an object after our key", R"({"key":"0123abcd"])", {}, "invalid invoke key"},
        // A lone surrogate that the page's JSON.stringify writes and no JSON reader takes:
        // the bridge's own call, whose id the head still names.
        {"a lone surrogate",
         head + R"("id":12,"cmd":"create_todo","args":{"title":"\ud83d"}})",
         {{}, 12},
         "malformed request"},
        {"cut short", head + R"("id":13,"cmd":"load_to)", {{}, 13}, "malformed request"},
        {"an id that is no number", head + R"("id":"13","cmd":)", {}, "malformed request"},
        {"an id no JSON writer makes", head + R"("id":013,"cmd":"load_todos"})", {}, "malformed request"},
        {"an id beyond the head", head + R"("cmd":"x","id":14,)", {}, "malformed request"},
        {"no command", head + R"("id":3})", {{}, 3}, "malformed request"},
        {"command not a string", head + R"("id":3,"cmd":1})", {{}, 3}, "malformed request"},
        {"no key", R"({"id":4,"cmd":"load_todos"})", {{}, 4}, "invalid invoke key"},
        {"a key that is no text", R"({"key":12,"id":4,"cmd":"load_todos"})", {{}, 4}, "invalid invoke key"},
        {"another key", R"({"key":"0123abce","id":5,"cmd":"load_todos"})", {{}, 5}, "invalid invoke key"},
        {"the key's prefix", R"({"key":"0123abc","id":5,"cmd":"load_todos"})", {{}, 5}, "invalid invoke key"},
        {"a fractional id is no id", R"({"key":"x","id":5.5,"cmd":"load_todos"})", {}, "invalid invoke key"},
        // The key is judged at its place only, before anything else is read.
        {"our key after the head",
         R"({"doc":"d1","id":4,"cmd":"load_todos","key":"0123abcd"})",
         {"d1", 4},
         "invalid invoke key"},
        {"our key only in a later member",
         R"({"key":"x","id":4,"cmd":"load_todos","key":"0123abcd"})",
         {{}, 4},
         "invalid invoke key"},
        {"our key after a blank", R"({ "key":"0123abcd","id":4,"cmd":"load_todos"})", {}, "invalid invoke key"},
        {"our key written with an escape",
         R"({"key":"0123abc\u0064","id":4,"cmd":"load_todos"})",
         {},
         "invalid invoke key"},
        {"keyless digits at the size limit", R"({"id":11,"a":)" + digits + "}", {{}, 11}, "invalid invoke key"},
        {"keyless, nested to the size limit",
         R"({"id":11,"a":)" + nested(webshell::detail::PAGE_MESSAGE_LIMIT / 2 - 8) + "}",
         {{}, 11},
         "invalid invoke key"},
        {"keyless, over the limit",
         R"({"doc":"d2","id":6,"cmd":"load_todos"})" + limit_padding,
         {"d2", 6},
         "invalid invoke key"},
        // One byte over the limit is refused unparsed; its head still names its call.
        {"over the limit",
         head + R"("doc":"d3","id":6,"cmd":"load_todos"})" + limit_padding,
         {"d3", 6},
         "request too large"},
        {"over the limit without an id at the head",
         head + R"("cmd":"load_todos","id":6})" + limit_padding,
         {},
         "request too large"},
        // Only the message's own members count, and a later one replaces an earlier one.
        {"a key only inside the arguments",
         R"({"id":9,"cmd":"load_todos","args":{"key":"0123abcd"}})",
         {{}, 9},
         "invalid invoke key"},
        {"our key replaced by a number", head + R"("id":9,"cmd":"load_todos","key":1})", {{}, 9}, "invalid invoke key"},
        {"our key replaced by an object",
         head + R"("id":9,"cmd":"load_todos","key":{}})",
         {{}, 9},
         "invalid invoke key"},
        // The document and the id are the head's, whatever follows.
        {"the head's id, not a later one",
         head + R"("doc":"d4","id":9,"cmd":"x","id":10,"args":{]})",
         {"d4", 9},
         "malformed request"},
        {"a document the bridge never draws",
         head + R"("doc":"d\"5","id":9,"cmd":"x","args":{]})",
         {},
         "malformed request"},
        {"an array of arrays at the size limit",
         head + R"("a":)" + nested(webshell::detail::PAGE_MESSAGE_LIMIT / 2 - 20) + "}",
         {},
         "request too large"},
        {"bad JSON after our key", head + R"("id":9,"cmd":"load_todos","args":{]})", {{}, 9}, "malformed request"},
        // Past the bounds a message is refused before any of it is built.
        {"nested one level too deep",
         head + R"("id":10,"cmd":"x","args":{"a":)" + nested(DEPTH - 1) + "}}",
         {{}, 10},
         "request too large"},
        {"one value too many",
         head + R"("id":10,"cmd":"x","args":{"a":)" + values(VALUES - 5) + "}}",
         {{}, 10},
         "request too large"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto message = read_page_message(row.text, KEY);
        // Ends the test at the first text that is accepted, since error() must not be read from a
        // result that holds a value.
        ASSERT_FALSE(message.has_value());
        EXPECT_EQ(message.error().text, row.refusal);
        EXPECT_EQ(message.error().origin.id, row.origin.id);
        EXPECT_EQ(message.error().origin.doc, row.origin.doc);
    }
}

// Before a text is converted (UTF-16 on Windows, a script value on WebKit), its length
// and its head alone: the key first, then the size.
TEST(PageMessage, AnUnreadTextIsJudgedByItsHeadAndLength) {
    constexpr std::size_t LIMIT = webshell::detail::PAGE_MESSAGE_LIMIT;
    // Stops inside a string and so is no complete JSON: the decision has to come from the opening
    // members alone.
    const std::string head = R"({"key":"0123abcd","doc":"d6","id":8,"cmd":"load_todos","args":{"pad":")";
    const struct {
        const char* name;
        std::string head;
        // The length claimed for the whole text, independent of head.size(), so 16 * LIMIT is
        // tried without building such a text.
        std::size_t length;
        // Empty when the text may go on to be read; the row's origin is then not compared.
        std::optional<std::string> refusal;
        CallOrigin origin;
    } rows[] = {
        {"ours at the limit", head, LIMIT, std::nullopt, {}},
        {"ours over the limit", head, LIMIT + 1, "request too large", {"d6", 8}},
        {"keyless at the limit", R"({"doc":"d6","id":8,"cmd":"load_todos")", LIMIT, "invalid invoke key", {"d6", 8}},
        {"keyless far over the limit",
         R"({"doc":"d6","id":8,"cmd":"load_todos")",
         16 * LIMIT,
         "invalid invoke key",
         {"d6", 8}},
        {"empty", "", 0, "invalid invoke key", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto refused = webshell::detail::refuse_unread(row.head, row.length, KEY);
        ASSERT_EQ(refused.has_value(), row.refusal.has_value());
        if (!refused) continue;
        EXPECT_EQ(refused->text, *row.refusal);
        EXPECT_EQ(refused->origin, row.origin);
    }
}

TEST(PageMessage, ReadsACallWithTheKey) {
    auto message =
        read_page_message(R"({"key":"0123abcd","doc":"0f1e","id":7,"cmd":"create_todo","args":{"title":"t"}})", KEY);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->origin, (CallOrigin{"0f1e", 7}));
    EXPECT_EQ(message->command, "create_todo");
    // The nested braces make an object and not an array: nlohmann::json turns a list of pairs that
    // begin with a string into members, here {"title":"t"}.
    EXPECT_EQ(message->args, nlohmann::json({{"title", "t"}}));

    // Arguments that are not an object count as none; a call may leave out its document
    // and its number.
    message = read_page_message(R"({"key":"0123abcd","cmd":"load_todos","args":[1]})", KEY);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->origin, CallOrigin{});
    EXPECT_EQ(message->args, nlohmann::json::object());
}

// At the bounds, counted with the message object, its key, command and id and its
// arguments object.
TEST(PageMessage, AMessageAtItsBoundsIsRead) {
    // The message object and the arguments object take two levels: 2 + (DEPTH - 2) is exactly
    // DEPTH.
    const std::size_t depth = webshell::detail::PAGE_MESSAGE_DEPTH - 2;
    std::string list = "[0";
    // The list itself is the sixth value beside the five named above. Counting starts at 1 because
    // the text already holds one zero, which gives VALUES - 6 zeros.
    for (std::size_t i = 1; i < webshell::detail::PAGE_MESSAGE_VALUES - 6; ++i) list += ",0";
    list += "]";
    const struct {
        const char* name;
        std::string args_value;
    } rows[] = {
        {"as deep as may be", std::string(depth, '[') + std::string(depth, ']')},
        {"as many values as may be", list},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto message = read_page_message(
            R"({"key":"0123abcd","id":12,"cmd":"load_todos","args":{"a":)" + row.args_value + "}}", KEY);
        ASSERT_TRUE(message.has_value()) << message.error().text;
        EXPECT_EQ(message->origin.id, 12);
        // dump() without arguments writes no blanks, so the parsed value can be compared with its
        // source character by character.
        EXPECT_EQ(message->args["a"].dump(), row.args_value);
    }
}

TEST(PageMessage, ATextAtTheLimitIsRead) {
    const std::string head = R"({"key":"0123abcd","id":8,"cmd":"load_todos"})";
    // The head is 44 characters long, so LIMIT - 44 blanks bring the text to the limit exactly.
    const std::string text = head + std::string(webshell::detail::PAGE_MESSAGE_LIMIT - head.size(), ' ');
    auto message = read_page_message(text, KEY);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->command, "load_todos");
}

// What goes back names the document and the call or channel it belongs to.
TEST(PageMessage, AnswersAndChannelMessagesNameTheirDocument) {
    using webshell::detail::answer_error_text;
    using webshell::detail::answer_value_text;
    using webshell::detail::channel_message_text;
    // A value or channel message is JSON already and goes in as it is, [1] and not "[1]", while an
    // error is plain text that gets quoted and escaped. An unknown document leaves its member out
    // instead of writing null.
    const struct {
        const char* name;
        std::string text;
        const char* expected;
    } rows[] = {
        {"a value", answer_value_text({"0f1e", 7}, "[1]"), R"({"doc":"0f1e","id":7,"value":[1]})"},
        {"an error", answer_error_text({"0f1e", 7}, "无法读取\"x\""),
         R"({"doc":"0f1e","id":7,"error":"无法读取\"x\""})"},
        {"an error of a call named by its number alone", answer_error_text({std::nullopt, 3}, "e"),
         R"({"id":3,"error":"e"})"},
        {"a channel message", channel_message_text("0f1e", "2", R"({"phase":"x"})"),
         R"({"doc":"0f1e","channel":"2","message":{"phase":"x"}})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text, row.expected);
    }
}

}  // namespace
