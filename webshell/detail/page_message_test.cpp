#include "webshell/detail/page_message.hpp"

#include <gtest/gtest.h>

namespace {

using webshell::detail::read_page_message;

constexpr std::string_view KEY = "0123abcd";

TEST(PageMessage, RefusesBeforeAnythingIsHandedOn) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::int64_t> id;
        const char* refusal;
    };
    const std::string limit_padding(webshell::detail::PAGE_MESSAGE_LIMIT, ' ');
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const auto values = [](std::size_t count) {
        std::string list = "[0";
        for (std::size_t i = 1; i < count; ++i) list += ",0";
        return list + "]";
    };
    // Counted with the message object, its id, command and key and its arguments object.
    constexpr std::size_t DEPTH = webshell::detail::PAGE_MESSAGE_DEPTH;
    constexpr std::size_t VALUES = webshell::detail::PAGE_MESSAGE_VALUES;
    const Row rows[] = {
        {"not JSON", "{", std::nullopt, "malformed request"},
        {"not an object", "[1]", std::nullopt, "malformed request"},
        // A lone surrogate that the page's JSON.stringify writes and no JSON reader takes:
        // the bridge's own call, whose id the head still names.
        {"a lone surrogate", R"({"id":12,"cmd":"create_todo","key":"0123abcd","args":{"title":"\ud83d"}})", 12,
         "malformed request"},
        {"cut short", R"({"id":13,"cmd":"load_to)", 13, "malformed request"},
        {"an id that is no number", R"({"id":"13","cmd":)", std::nullopt, "malformed request"},
        {"an id no JSON writer makes", R"({"id":013,"cmd":"load_todos"})", std::nullopt, "malformed request"},
        {"an id beyond the head", R"({"cmd":"x","id":14,)", std::nullopt, "malformed request"},
        {"no command", R"({"id":3,"key":"0123abcd"})", 3, "malformed request"},
        {"command not a string", R"({"id":3,"cmd":1,"key":"0123abcd"})", 3, "malformed request"},
        {"no key", R"({"id":4,"cmd":"load_todos"})", 4, "invalid invoke key"},
        {"a key that is no text", R"({"id":4,"cmd":"load_todos","key":12})", 4, "invalid invoke key"},
        {"a command without the key", R"({"id":4,"cmd":1})", 4, "invalid invoke key"},
        {"another key", R"({"id":5,"cmd":"load_todos","key":"0123abce"})", 5, "invalid invoke key"},
        {"the key's prefix", R"({"id":5,"cmd":"load_todos","key":"0123abc"})", 5, "invalid invoke key"},
        {"a fractional id is no id", R"({"id":5.5,"cmd":"load_todos","key":"x"})", std::nullopt, "invalid invoke key"},
        // One byte over the limit is refused unparsed; its head still names its call.
        {"over the limit", R"({"id":6,"cmd":"load_todos","key":"0123abcd"})" + limit_padding, 6, "request too large"},
        {"over the limit without an id up front", R"({"cmd":"load_todos","id":6})" + limit_padding, std::nullopt,
         "request too large"},
        // Only the message's own members count, and a later one replaces an earlier one.
        {"a key only inside the arguments", R"({"id":9,"cmd":"load_todos","args":{"key":"0123abcd"}})", 9,
         "invalid invoke key"},
        {"our key replaced by a number", R"({"id":9,"key":"0123abcd","cmd":"load_todos","key":1})", 9,
         "invalid invoke key"},
        {"our key replaced by an object", R"({"id":9,"key":"0123abcd","cmd":"load_todos","key":{}})", 9,
         "invalid invoke key"},
        {"an id replaced by a text", R"({"id":9,"id":"9","cmd":"load_todos"})", std::nullopt, "invalid invoke key"},
        {"an array of arrays at the size limit", nested(webshell::detail::PAGE_MESSAGE_LIMIT / 2), std::nullopt,
         "malformed request"},
        {"bad JSON after our key", R"({"id":9,"cmd":"load_todos","key":"0123abcd","args":{]})", 9, "malformed request"},
        // Past the bounds a message is refused, with or without our key, before any of it
        // is built; only the id its head names is known, as the reading stopped there.
        {"nested one level too deep", R"({"id":10,"cmd":"x","key":"0123abcd","args":{"a":)" + nested(DEPTH - 1) + "}}",
         10, "request too large"},
        {"one value too many", R"({"id":10,"cmd":"x","key":"0123abcd","args":{"a":)" + values(VALUES - 5) + "}}", 10,
         "request too large"},
        {"keyless, nested to the size limit",
         R"({"id":11,"a":)" + nested(webshell::detail::PAGE_MESSAGE_LIMIT / 2 - 8) + "}", 11, "request too large"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto message = read_page_message(row.text, KEY);
        ASSERT_FALSE(message.has_value());
        EXPECT_EQ(message.error().text, row.refusal);
        EXPECT_EQ(message.error().id, row.id);
    }
}

TEST(PageMessage, ReadsACallWithTheKey) {
    auto message = read_page_message(R"({"id":7,"cmd":"create_todo","key":"0123abcd","args":{"title":"t"}})", KEY);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->id, 7);
    EXPECT_EQ(message->command, "create_todo");
    EXPECT_EQ(message->args, nlohmann::json({{"title", "t"}}));

    // Arguments that are not an object count as none; the bridge of WebKit sends no id.
    message = read_page_message(R"({"cmd":"load_todos","key":"0123abcd","args":[1]})", KEY);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->id, std::nullopt);
    EXPECT_EQ(message->args, nlohmann::json::object());
}

// At the bounds, counted with the message object, its id, command and key and its
// arguments object.
TEST(PageMessage, AMessageAtItsBoundsIsRead) {
    const std::size_t depth = webshell::detail::PAGE_MESSAGE_DEPTH - 2;
    std::string list = "[0";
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
            R"({"id":12,"cmd":"load_todos","key":"0123abcd","args":{"a":)" + row.args_value + "}}", KEY);
        ASSERT_TRUE(message.has_value()) << message.error().text;
        EXPECT_EQ(message->id, 12);
        EXPECT_EQ(message->args["a"].dump(), row.args_value);
    }
}

TEST(PageMessage, ATextAtTheLimitIsRead) {
    const std::string head = R"({"id":8,"cmd":"load_todos","key":"0123abcd"})";
    const std::string text = head + std::string(webshell::detail::PAGE_MESSAGE_LIMIT - head.size(), ' ');
    auto message = read_page_message(text, KEY);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->command, "load_todos");
}

}  // namespace
