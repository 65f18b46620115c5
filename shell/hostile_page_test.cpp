// Every command of the page, and its every argument, sent the way a hostile or broken
// page could: missing, null, of each wrong kind, huge, deeply nested, at and past the
// integer limits, with unknown keys and with channels that were never made or are
// gone. Each request is answered exactly once, with the shell's error for the bad
// argument or with the body's own answer, and the process goes on.
#include <malloc.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "shell/dispatch.hpp"
#include "shell/window_commands.hpp"
#include "store/testing/temp_dir.hpp"
#include "update/update.hpp"
#include "webshell/testing/fake_app.hpp"

namespace {

using nlohmann::json;
using webshell::testing::FakeApp;
using webshell::testing::make_invoke;
using webshell::testing::RecordingChannel;

// What the dispatcher demands of an argument. OptionalInteger alone may be absent or null, and
// otherwise takes whole numbers from 0 to 18446744073709551615; Number takes integers and
// fractions, negative ones included.
enum class Kind { Text, Boolean, Number, OptionalInteger, Channel };

struct Argument {
    const char* key;
    Kind kind;
};

struct CommandShape {
    const char* name;
    std::vector<Argument> arguments;  // page-sent ones, in the order they are taken
};

// The loops below draw on this table, so a command or argument not listed here is not tried by
// them. Keys must be spelled as the dispatcher takes them, or even the valid arguments would be
// answered as missing.
const std::vector<CommandShape>& commands() {
    static const std::vector<CommandShape> table = {
        {"claim_pet", {{"claimCode", Kind::Text}, {"onEvent", Kind::Channel}}},
        {"check_app_update", {}},
        {"install_app_update", {{"onEvent", Kind::Channel}}},
        {"capture_screen_region", {}},
        {"load_todos", {}},
        {"create_todo",
         {{"title", Kind::Text},
          {"dueAt", Kind::OptionalInteger},
          {"reminderMinutes", Kind::OptionalInteger},
          {"reminderContentHidden", Kind::Boolean},
          {"reminderRepeatMinutes", Kind::OptionalInteger}}},
        {"update_todo",
         {{"id", Kind::Text},
          {"title", Kind::Text},
          {"dueAt", Kind::OptionalInteger},
          {"reminderMinutes", Kind::OptionalInteger},
          {"reminderContentHidden", Kind::Boolean},
          {"reminderRepeatMinutes", Kind::OptionalInteger}}},
        {"set_todo_completed", {{"id", Kind::Text}, {"completed", Kind::Boolean}}},
        {"mark_todo_reminded", {{"id", Kind::Text}}},
        {"delete_todo", {{"id", Kind::Text}}},
        {"load_desktop_state", {}},
        {"load_action_speech", {{"actionName", Kind::Text}}},
        {"set_window_mode", {{"mode", Kind::Text}, {"scale", Kind::Number}}},
        {"move_pet_window", {{"deltaX", Kind::Number}}},
        {"get_window_cursor_position", {}},
        {"set_window_passthrough", {{"passthrough", Kind::Boolean}}},
        {"is_primary_mouse_button_down", {}},
        {"get_autostart_enabled", {}},
        {"set_autostart_enabled", {{"enabled", Kind::Boolean}}},
        {"open_homepage", {}},
        {"restart_app", {}},
    };
    return table;
}

// The id 7 has to agree with the key "7" under which send and the flood register their channel;
// nimb-channel:8 is used where the channel must be unknown.
constexpr const char* CHANNEL = "nimb-channel:7";

// Valid only as far as the dispatcher's check of the argument goes: a body may still refuse "t" as
// a mode or an id.
json valid_value(Kind kind) {
    switch (kind) {
        case Kind::Text: return "t";
        case Kind::Boolean: return false;
        case Kind::Number: return 1.0;
        case Kind::OptionalInteger: return nullptr;
        case Kind::Channel: return CHANNEL;
    }
    return nullptr;
}

json valid_arguments(const CommandShape& command) {
    json args = json::object();
    for (const auto& argument : command.arguments) args[argument.key] = valid_value(argument.kind);
    return args;
}

// Gives depth + 1 arrays: nested(0) is [] and nested(2) is [[[]]]. Moving the value inward keeps
// each step from copying the nest built so far.
json nested(int depth) {
    json value = json::array();
    for (int i = 0; i < depth; ++i) value = json::array({std::move(value)});
    return value;
}

// A value the page could send, and whether an argument of each kind takes it.
struct Hostile {
    std::string name;
    std::optional<json> value;  // none: the key is left out
    // Kinds whose check lets the value through; empty means that none does. The body may still
    // answer with an error of its own.
    std::vector<Kind> taken_by;
    bool deep = false;  // made anew for each use: copying deep nesting recurses

    [[nodiscard]] std::optional<json> make() const { return deep ? std::optional(nested(DEEP)) : value; }
    static constexpr int DEEP = 10'000;
};

const std::vector<Hostile>& hostile_values() {
    // Built once and kept for the process, so that the heap test can have it allocated before it
    // takes its first measure.
    static const std::vector<Hostile> values = [] {
        const std::string huge_text(10 * 1024 * 1024, 'x');
        json huge_array = json::array();
        for (int i = 0; i < 100'000; ++i) huge_array.push_back(i);
        json huge_object = json::object();
        for (int i = 0; i < 10'000; ++i) huge_object["k" + std::to_string(i)] = i;
        // 18446744073709551615 is the last value OptionalInteger takes; one past it fits no 64-bit
        // integer, so it is a double and passes as Number only. The channel strings at the end are
        // near misses of nimb-channel:7: even 21 digits that read as 7 are refused as a channel,
        // while Text takes them all. The text with NUL is given its length of 4, or it would end
        // after the a.
        return std::vector<Hostile>{
            {"missing", std::nullopt, {Kind::OptionalInteger}},
            {"null", json(nullptr), {Kind::OptionalInteger}},
            {"empty text", json(""), {Kind::Text}},
            {"text of digits", json("1"), {Kind::Text}},
            {"10 MiB text", json(huge_text), {Kind::Text}},
            {"text with NUL and bad UTF-8", json(std::string("a\0\xff\xfe", 4)), {Kind::Text}},
            {"true", json(true), {Kind::Boolean}},
            {"zero", json(std::uint64_t{0}), {Kind::Number, Kind::OptionalInteger}},
            {"largest unsigned 64-bit integer",
             json(std::numeric_limits<std::uint64_t>::max()),
             {Kind::Number, Kind::OptionalInteger}},
            {"one past it", json(18446744073709551616.0), {Kind::Number}},
            {"largest signed 32-bit integer plus one",
             json(std::int64_t{2147483648}),
             {Kind::Number, Kind::OptionalInteger}},
            {"smallest signed 64-bit integer", json(std::numeric_limits<std::int64_t>::min()), {Kind::Number}},
            {"minus one", json(-1), {Kind::Number}},
            {"a fraction", json(1.5), {Kind::Number}},
            {"largest double", json(std::numeric_limits<double>::max()), {Kind::Number}},
            {"lowest double", json(std::numeric_limits<double>::lowest()), {Kind::Number}},
            {"smallest subnormal", json(std::numeric_limits<double>::denorm_min()), {Kind::Number}},
            {"negative zero", json(-0.0), {Kind::Number}},
            {"empty array", json::array(), {}},
            {"100,000-element array", huge_array, {}},
            {"10,000-key object", huge_object, {}},
            {"arrays nested 10,000 deep", json(nullptr), {}, true},
            {"object", json{{"nimb-channel", 7}}, {}},
            {"channel never made", json("nimb-channel:8"), {Kind::Text}},
            {"channel id with a sign", json("nimb-channel:+7"), {Kind::Text}},
            {"channel id of 21 digits", json("nimb-channel:000000000000000000007"), {Kind::Text}},
            {"channel prefix alone", json("nimb-channel:"), {Kind::Text}},
            {"the channel in another case", json("NIMB-CHANNEL:7"), {Kind::Text}},
        };
    }();
    return values;
}

bool takes(const Hostile& value, Kind kind) {
    return std::find(value.taken_by.begin(), value.taken_by.end(), kind) != value.taken_by.end();
}

class HostilePageTest : public ::testing::Test {
protected:
    HostilePageTest() {
        // The home page opener is looked up on the search path: here it is nowhere.
        if (const char* path = std::getenv("PATH")) m_saved_path = path;
        ::setenv("PATH", empty_dir.path().c_str(), 1);
        app.states.manage(std::make_shared<shell::WindowLayoutState>());
        app.states.manage(std::make_shared<update::PendingAppUpdate>());
        app.data_dir = data.path();
        // Without the pet window the capture ends at once, before any helper starts.
        app.windows.clear();
        window_app.states.manage(std::make_shared<shell::WindowLayoutState>());
        window_app.states.manage(std::make_shared<update::PendingAppUpdate>());
        window_app.data_dir = data.path();
    }
    // The environment belongs to the whole process, so the search path is put back for tests that
    // run later.
    ~HostilePageTest() override { ::setenv("PATH", m_saved_path.c_str(), 1); }

    // The app a command runs against: the window commands need the pet window, the
    // capture must not have it.
    FakeApp& app_for(std::string_view command) {
        // The prefix covers set_window_mode and set_window_passthrough. A new command that works
        // on the window needs a place in this condition, or it runs against the app whose windows
        // were cleared.
        const bool needs_window = command.starts_with("set_window") || command == "move_pet_window" ||
                                  command == "get_window_cursor_position";
        return needs_window ? window_app : app;
    }

    // Sends the request and answers what the page would get: a value, or "error: " + text.
    std::string send(std::string_view command, json args) {
        FakeApp& target = app_for(command);
        auto request = make_invoke(target, std::string(command), std::move(args), {{"7", channel}});
        // Taken before the request is moved away; shared ownership keeps the answer readable once
        // the dispatcher has dropped the request.
        const auto responder = request.responder;
        // Moved, as the shell hands requests over: a copy of deep nesting would recurse.
        EXPECT_TRUE(shell::dispatch_command(std::move(request)));
        target.join_tasks();
        // The cast relies on make_invoke having made the responder. In the count that follows, 0
        // would be a request left hanging and 2 one answered twice.
        const auto& answer = static_cast<webshell::testing::RecordingResponder&>(*responder);
        EXPECT_EQ(answer.answers, 1) << command;
        if (answer.error) return "error: " + *answer.error;
        return answer.value.value_or("no value");
    }

    // Each argument of each command replaced by each hostile value in turn.
    void send_every_hostile_argument() {
        // Only one argument is replaced at a time and the rest stay valid, so an argument error
        // must name that one. The 24 arguments and 28 values make 672 requests in a pass.
        for (const auto& command : commands()) {
            for (const auto& argument : command.arguments) {
                for (const auto& hostile : hostile_values()) {
                    // The label is traced, not the value: dump() throws by default on text that is
                    // not valid UTF-8, and the longest value is 10 MiB.
                    SCOPED_TRACE(std::string(command.name) + " " + argument.key + ": " + hostile.name);
                    json args = valid_arguments(command);
                    if (auto value = hostile.make()) {
                        args[argument.key] = std::move(*value);
                    } else {
                        args.erase(argument.key);
                    }
                    const std::string answer = send(command.name, std::move(args));
                    const std::string missing = "error: command `" + std::string(command.name) +
                                                "` is missing the argument `" + argument.key + "`";
                    const std::string invalid = "error: invalid argument `" + std::string(argument.key) +
                                                "` for command `" + command.name + "`: ";
                    // A value the kind takes may still fail in the body, so only the two argument
                    // errors are ruled out. A required key left out gives the missing text, and
                    // the rest give the invalid one. Null counts as present, so as title it is
                    // invalid, not missing; minus one passes as scale but is invalid as dueAt.
                    if (takes(hostile, argument.kind)) {
                        EXPECT_NE(answer, missing);
                        EXPECT_FALSE(answer.starts_with(invalid)) << answer.substr(0, 300);
                    } else if (!hostile.value && !hostile.deep) {
                        EXPECT_EQ(answer, missing);
                    } else {
                        EXPECT_TRUE(answer.starts_with(invalid)) << answer.substr(0, 300);
                    }
                }
            }
        }
    }

    // Members are destroyed in reverse order, so both apps go before the directories they were
    // given.
    store::testing::TempDir data;
    store::testing::TempDir empty_dir;
    FakeApp app;
    FakeApp window_app;
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();

private:
    std::string m_saved_path;
};

TEST_F(HostilePageTest, EveryArgumentOfEveryCommandAnswersOnceWithTheErrorOfThatArgument) {
    send_every_hostile_argument();
}

// Heap in use on the main thread (where the inline commands run) and in large blocks.
std::size_t heap_in_use() {
    // uordblks counts bytes in use in the ordinary heap and hblkhd those in separately mapped
    // blocks, where glibc may put a large text; either alone could miss a block that stays behind.
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST_F(HostilePageTest, RepeatedHostileRequestsLeaveTheHeapWhereItWas) {
    send_every_hostile_argument();  // first use: the hostile values, the library's caches
    const std::size_t before = heap_in_use();
    send_every_hostile_argument();
    // One 10 MiB text left behind would be 40 times the slack of 256 KiB, and over 672 requests
    // about 390 bytes each would use it up.
    EXPECT_LE(heap_in_use(), before + 256 * 1024) << "before: " << before;
}

TEST_F(HostilePageTest, UnknownAndHugeExtraKeysAreIgnoredByEveryCommand) {
    for (const auto& command : commands()) {
        SCOPED_TRACE(command.name);
        json args = valid_arguments(command);
        const json plain = args;
        for (const auto& hostile : hostile_values()) {
            if (auto value = hostile.make()) args["extra " + hostile.name] = std::move(*value);
        }
        // None of these five names is an argument in commands(), and their values are of five
        // different JSON types; whatever they hold must leave the outcome alone.
        args["__proto__"] = json{{"polluted", true}};
        args["constructor"] = nullptr;
        args["app"] = "not the shell's";
        args["layoutState"] = json::array();
        args["pending"] = 1;
        // The same error, or a value both times (to-dos get new ids, the window moves on).
        const std::string with_extras = send(command.name, std::move(args));
        const std::string without = send(command.name, plain);
        if (without.starts_with("error: ")) {
            EXPECT_EQ(with_extras, without);
        } else {
            EXPECT_FALSE(with_extras.starts_with("error: ")) << with_extras;
        }
    }
}

TEST_F(HostilePageTest, ArgumentsThatAreNoObjectAreAnsweredAsMissing) {
    for (const auto& command : commands()) {
        // A command without arguments has nothing to miss and would simply run. Each of the others
        // has at least one argument that is not optional, so it must fail when nothing can be
        // looked up by key.
        if (command.arguments.empty()) continue;
        for (int shape = 0; shape < 5; ++shape) {
            json args = shape == 0   ? json(nullptr)
                        : shape == 1 ? json::array({"t", "t"})
                        : shape == 2 ? json("t")
                        : shape == 3 ? json(7)
                                     : nested(Hostile::DEEP);
            SCOPED_TRACE(std::string(command.name) + " " + std::string(args.type_name()));
            const std::string answer = send(command.name, std::move(args));
            EXPECT_TRUE(answer.starts_with("error: ")) << answer;
        }
    }
}

TEST_F(HostilePageTest, AChannelWhosePageHasGoneDoesNotStopTheCommand) {
    // The channel is still known under its id, so onEvent is accepted and the errors come from the
    // bodies: ABCD has 4 characters where 12 are asked for, and no update check came before the
    // install.
    channel->refuse = true;
    EXPECT_EQ(send("claim_pet", {{"claimCode", "ABCD"}, {"onEvent", CHANNEL}}), "error: 请输入完整的 12 位领取码");
    EXPECT_EQ(send("install_app_update", {{"onEvent", CHANNEL}}), "error: 请先检查更新");
}

// Holds every task the dispatcher starts until the test runs them, so that all the
// requests of a flood are in flight at once.
class HoldingApp : public FakeApp {
public:
    void spawn(std::function<void()> task) override { held.push_back(std::move(task)); }
    // The future is ready at once though the work has not run, so a caller that waits on it is not
    // blocked until the test gets to the held work.
    std::future<void> spawn_blocking(std::function<void()> work) override {
        held.push_back(std::move(work));
        std::promise<void> taken;
        taken.set_value();
        return taken.get_future();
    }
    std::vector<std::function<void()>> held;
};

TEST(HostilePageFlood, TenThousandRequestsInFlightAreEachAnsweredOnceAndLeaveTheHeapWhereItWas) {
    store::testing::TempDir data;
    HoldingApp app;
    app.states.manage(std::make_shared<shell::WindowLayoutState>());
    app.states.manage(std::make_shared<update::PendingAppUpdate>());
    app.data_dir = data.path();
    const auto channel = std::make_shared<RecordingChannel>();
    // Eight entries, sent in turn 1,250 times each. Four start tasks, among them the install with
    // the channel that was never made: its argument is refused inside the task, not before it.
    const std::pair<const char*, json> mix[] = {
        {"claim_pet", {{"claimCode", std::string(4096, 'A')}, {"onEvent", CHANNEL}}},
        {"check_app_update", json::object()},
        {"install_app_update", {{"onEvent", CHANNEL}}},
        {"install_app_update", {{"onEvent", "nimb-channel:8"}}},
        {"load_todos", json::object()},
        {"delete_todo", {{"id", std::string(4096, 'x')}}},
        {"load_action_speech", {{"actionName", "../../etc/passwd"}}},
        {"no_such_command", json::object()},
    };
    const auto flood = [&] {
        std::vector<std::shared_ptr<webshell::Responder>> responders;
        for (int i = 0; i < 10'000; ++i) {
            const auto& [command, args] = mix[i % std::size(mix)];
            auto request = make_invoke(app, command, args, {{"7", channel}});
            responders.push_back(request.responder);
            // The dispatcher leaves an unknown name unanswered, so the test answers in the shell's
            // place; otherwise no_such_command would end with a count of 0.
            if (!shell::dispatch_command(std::move(request))) responders.back()->reject("not found");
        }
        std::vector<std::function<void()>> tasks;
        // Swapping empties app.held before anything runs: a task that starts another appends
        // there, not to the vector being walked, and the expected 4 * 10,000 / 8 = 5,000 covers
        // only what dispatching started.
        tasks.swap(app.held);
        EXPECT_EQ(tasks.size(), 4 * 10'000 / std::size(mix));  // the mix's four task requests
        for (auto& task : tasks) task();
        for (const auto& responder : responders) {
            ASSERT_EQ(static_cast<webshell::testing::RecordingResponder&>(*responder).answers, 1);
        }
    };
    flood();  // first use: the library's caches
    const std::size_t before = heap_in_use();
    flood();
    // Spread over 10,000 requests the slack is about 26 bytes each, so even a small block kept for
    // every one would show. The responders and tasks are local to flood and are gone by now.
    EXPECT_LE(heap_in_use(), before + 256 * 1024) << "before: " << before;
}

}  // namespace
