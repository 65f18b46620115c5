/*
 * Checks how page-sent arguments and raw page messages are accepted or refused, down to the error
 * texts. The argument tests build a request with make_invoke and pass it to one reader at a time.
 * The message test gives raw text and a key to read_page_message. Most cases sit in tables, and
 * SCOPED_TRACE names the row that failed; a failed ASSERT leaves the whole test, so later rows do
 * not run.
 */
#include "webshell/invoke.hpp"

#include "webshell/detail/page_message.hpp"

#include <gtest/gtest.h>

#include "webshell/testing/fake_app.hpp"

namespace {

using nlohmann::json;
using webshell::testing::FakeApp;
using webshell::testing::make_invoke;

struct OptionalRow {
    const char* name;
    json args;
    // Compared only when `invalid` is false; refused rows leave it empty.
    std::optional<std::uint64_t> value;
    bool invalid;
};

TEST(ArgumentRules, OptionalIntegers) {
    // How a number is stored matters here. The literal 0 is a signed integer and takes the
    // reader's signed branch, while the two largest are parsed from text: 18446744073709551615
    // becomes unsigned, and one more no longer fits and becomes a double, so it is refused like a
    // fraction.
    const OptionalRow rows[] = {
        {"absent", json::object(), std::nullopt, false},
        {"null", {{"dueAt", nullptr}}, std::nullopt, false},
        {"zero", {{"dueAt", 0}}, 0, false},
        {"largest", json::parse(R"({"dueAt":18446744073709551615})"), 18446744073709551615ull, false},
        {"fraction", {{"dueAt", 1.5}}, std::nullopt, true},
        {"negative", {{"dueAt", -1}}, std::nullopt, true},
        {"string", {{"dueAt", "5"}}, std::nullopt, true},
        {"boolean", {{"dueAt", true}}, std::nullopt, true},
        {"too large", json::parse(R"({"dueAt":18446744073709551616})"), std::nullopt, true},
    };
    FakeApp app;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto request = make_invoke(app, "create_todo", row.args);
        auto got = webshell::arg_optional_u64(request, "dueAt");
        if (row.invalid) {
            ASSERT_FALSE(got.has_value());
            EXPECT_NE(got.error().find("`dueAt`"), std::string::npos) << got.error();
            EXPECT_NE(got.error().find("`create_todo`"), std::string::npos) << got.error();
        } else {
            ASSERT_TRUE(got.has_value()) << got.error();
            // Compares optional with optional, so a 0 that was sent is told apart from no value.
            EXPECT_EQ(*got, row.value);
        }
    }
}

TEST(ArgumentRules, MissingAndMistypedKeysNameTheCommandAndKey) {
    FakeApp app;
    // One request with three faults: `mode` is absent, `scale` is text, and `passthrough` is 1,
    // which must not count as true.
    auto request = make_invoke(app, "set_window_mode", {{"scale", "big"}, {"passthrough", 1}});
    auto mode = webshell::arg_text(request, "mode");
    ASSERT_FALSE(mode);
    EXPECT_EQ(mode.error(), "command `set_window_mode` is missing the argument `mode`");
    auto scale = webshell::arg_number(request, "scale");
    ASSERT_FALSE(scale);
    EXPECT_EQ(scale.error(),
              "invalid argument `scale` for command `set_window_mode`: expected a number, found a string");
    EXPECT_FALSE(webshell::arg_bool(request, "passthrough"));

    auto good = make_invoke(app, "x", {{"mode", "pet"}, {"scale", 2}, {"flag", false}});
    EXPECT_EQ(*webshell::arg_text(good, "mode"), "pet");
    EXPECT_EQ(*webshell::arg_number(good, "scale"), 2.0);
    // The star reads the value inside the result; without it, the test would ask whether the call
    // succeeded, which is true here.
    EXPECT_EQ(*webshell::arg_bool(good, "flag"), false);
}

TEST(ArgumentRules, ChannelsResolveOnlyWellFormedIdsOfThePage) {
    FakeApp app;
    auto channel = std::make_shared<webshell::testing::RecordingChannel>();
    // Only id 7 is registered below, so `nimb-channel:8` is well formed but unknown. The other
    // refused rows fail on form: no digits, a trailing letter, another prefix, or a number instead
    // of text.
    const std::pair<json, bool> rows[] = {
        {"nimb-channel:7", true},   {"nimb-channel:8", false}, {"nimb-channel:", false},
        {"nimb-channel:7x", false}, {"other:7", false},        {7, false},
    };
    for (const auto& [value, ok] : rows) {
        SCOPED_TRACE(value.dump());
        auto request = make_invoke(app, "claim_pet", {{"onEvent", value}}, {{"7", channel}});
        auto got = webshell::arg_channel(request, "onEvent");
        EXPECT_EQ(got.has_value(), ok);
        if (ok) {
            // The very channel registered must come back, not merely some channel.
            EXPECT_EQ(got->get(), channel.get());
        }
    }
}

// A message of the page's bridge padded to exactly `size` bytes.
std::string padded_message(std::size_t size, std::string_view key) {
    const std::string head = R"({"key":")" + std::string(key) + R"(","cmd":"load_todos","args":{"pad":")";
    const std::string tail = R"("}})";
    // `size` must be at least the length of head and tail together, or the unsigned subtraction
    // wraps to a huge count.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(PageMessages, AreTakenWithTheKeyAndRefusedPastTheLimitBeforeTheyAreRead) {
    constexpr std::size_t LIMIT = 16 * 1024 * 1024;
    const std::string key = "k3y";
    struct Row {
        const char* name;
        std::string text;
        std::string error;  // empty: taken
    };
    // The errors fix the order of the checks. An oversized text without a key gives the key error,
    // so the key is judged before the size; an oversized run of brackets gives `request too large`
    // and not `malformed request`, so the size is judged before parsing. A right key that is not
    // at the head is refused, although the JSON is valid.
    const Row rows[] = {
        {"plain", R"({"key":"k3y","cmd":"load_todos","args":{"a":1}})", ""},
        {"without arguments", R"({"key":"k3y","cmd":"load_todos"})", ""},
        {"at the limit", padded_message(LIMIT, key), ""},
        {"one byte past the limit", padded_message(LIMIT + 1, key), "request too large"},
        {"past the limit and no JSON", R"({"key":"k3y",)" + std::string(LIMIT, '['), "request too large"},
        {"past the limit without a key", "{\"cmd\":\"load_todos\",\"pad\":\"" + std::string(LIMIT, 'x') + "\"}",
         "invalid invoke key"},
        {"wrong key", R"({"key":"guess","cmd":"load_todos"})", "invalid invoke key"},
        {"key of another case", R"({"key":"K3Y","cmd":"load_todos"})", "invalid invoke key"},
        {"no key", R"({"cmd":"load_todos"})", "invalid invoke key"},
        {"key not a text", R"({"key":7,"cmd":"load_todos"})", "invalid invoke key"},
        {"key not at the head", R"({"cmd":"load_todos","key":"k3y"})", "invalid invoke key"},
        {"command not a text", R"({"key":"k3y","cmd":["load_todos"]})", "malformed request"},
        {"an array", R"([{"key":"k3y","cmd":"load_todos"}])", "invalid invoke key"},
        {"not JSON", R"({"key":"k3y","cmd":"load_todos")", "malformed request"},
        {"empty", "", "invalid invoke key"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto got = webshell::detail::read_page_message(row.text, key);
        if (row.error.empty()) {
            ASSERT_TRUE(got.has_value()) << got.error().text;
            EXPECT_EQ(got->command, "load_todos");
            // Holds for the row without arguments too: absent args must come out as an object.
            EXPECT_TRUE(got->args.is_object());
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().text, row.error);
        }
    }
    EXPECT_EQ(webshell::detail::read_page_message(R"({"key":"k3y","cmd":"x","args":{"a":[1]}})", key)->args,
              json::parse(R"({"a":[1]})"));
    // Arguments that are not an object do not fail the message; they are replaced by an empty
    // object.
    EXPECT_EQ(webshell::detail::read_page_message(R"({"key":"k3y","cmd":"x","args":[1]})", key)->args, json::object());
}

}  // namespace
