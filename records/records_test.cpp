/*
 * Pins the exact bytes the JSON writers give and the exact error text, line and column the strict
 * readers give, so a change of wording, key order or spacing fails here. Writer tests build
 * records in memory and compare text. Reader tests go from text to records and, in two places,
 * back to text, which ties both directions together. Tables of named rows carry most cases, and
 * fault tables run through one shared helper that takes the reader as an argument. Each test
 * builds its own data, so they can run in any order.
 */
#include "records/records.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace records {
namespace {

using nlohmann::json;

TodoItem minimal_todo() {
    TodoItem item;
    item.id = "t1";
    item.title = "买牛奶";
    item.created_at = 1700000000000;
    return item;
}

// Leaves the id, paths, manifest and actions unset, so the expected text shows both absent rules
// side by side: petId is left out, while the paths and the manifest are written as null.
LocalPet sample_pet() {
    LocalPet pet;
    pet.pet_key = "cat";
    pet.name = "小栗";
    pet.resource_version = "v2";
    pet.format = "zanther-pet-sprite-multi-v1";
    pet.default_action = "idle";
    return pet;
}

// The written text is computed while the table is being built, so every writer in the table has
// run before the first row is compared.
struct WriteCase {
    const char* name;
    std::string written;
    std::string expected;
};

// Absent fields follow two rules. Of the twelve fields of an action, five (frame count, width,
// height, duration and looped) are written as null when unset, and the other seven lose their key.
// Rows with nothing set and with everything set hold both ends.
TEST(RecordWriters, CompactFormsFollowDeclarationOrderAndAbsentRules) {
    TodoItem full = minimal_todo();
    full.due_at = 1;
    full.reminder_minutes = 15;
    full.reminder_content_hidden = true;
    full.reminder_repeat_minutes = 30;
    full.reminded_at = 2;
    // The largest u64, 18446744073709551615, has no exact double. A writer that went through a
    // double would round it to 18446744073709551616 and fail the row.
    full.completed_at = std::numeric_limits<std::uint64_t>::max();

    LocalAction all_action;
    all_action.name = "走路";
    all_action.preview_path = "p.png";
    all_action.sprite_path = "s.png";
    all_action.frame_count = 8;
    all_action.frame_width = 64;
    // Differs from the width by one, so that swapped width and height would show in the text.
    all_action.frame_height = 65;
    all_action.frame_duration_ms = 120;
    // A set false must come out as false, not as the null that stands for an unset value.
    all_action.looped = false;
    all_action.mirror_for_left = true;
    all_action.speech_path = "walk.jsonl";
    all_action.speech_trigger_probability = 0.25;
    all_action.speech_cooldown_ms = 9000;

    LocalPet with_id = sample_pet();
    with_id.pet_id = 7;
    // The keys are given in reverse, so the output shows them sorted, and 1.0 beside 1 shows that
    // a float keeps its fraction when written.
    with_id.manifest = json::parse(R"({"b":1,"a":1.0})");
    // Inserted before "idle", yet "idle" is written first because the map orders its keys by
    // bytes, not by insertion.
    with_id.actions["walk"] = LocalAction{};
    with_id.actions["idle"].looped = true;

    LocalAction infinite_probability;
    // A value that is set but not finite keeps its key and is written as null. That differs from
    // an unset probability, whose key is left out.
    infinite_probability.speech_trigger_probability = -INFINITY;

    // Filled by position, in the order the struct declares its fields: completed 1, total 3,
    // concurrency 4. Reordering the fields in the struct would silently shift these numbers.
    ClaimProgress progress{"downloading", "正在下载", 1, 3, 4, std::nullopt, std::nullopt};
    ClaimProgress retrying{"retrying", "重试", 0, 3, 4, 2, 5};

    const std::vector<WriteCase> cases = {
        {"todo with only the required fields carries all nine keys", to_json(minimal_todo()),
         R"({"id":"t1","title":"买牛奶","createdAt":1700000000000,"dueAt":null,"reminderMinutes":null,)"
         R"("reminderContentHidden":false,"reminderRepeatMinutes":null,"remindedAt":null,"completedAt":null})"},
        {"todo with every field", to_json(full),
         R"({"id":"t1","title":"买牛奶","createdAt":1700000000000,"dueAt":1,"reminderMinutes":15,)"
         R"("reminderContentHidden":true,"reminderRepeatMinutes":30,"remindedAt":2,"completedAt":18446744073709551615})"},
        {"empty todo list", to_json(std::vector<TodoItem>{}), "[]"},
        {"local action with nothing set has exactly five null keys", to_json(LocalAction{}),
         R"({"frameCount":null,"frameWidth":null,"frameHeight":null,"frameDurationMs":null,"looped":null})"},
        {"local action with every field", to_json(all_action),
         R"({"name":"走路","previewPath":"p.png","spritePath":"s.png","frameCount":8,"frameWidth":64,)"
         R"("frameHeight":65,"frameDurationMs":120,"looped":false,"mirrorForLeft":true,"speechPath":"walk.jsonl",)"
         R"("speechTriggerProbability":0.25,"speechCooldownMs":9000})"},
        {"local pet without petId leaves the key out", to_json(sample_pet()),
         R"({"petKey":"cat","name":"小栗","resourceVersion":"v2","format":"zanther-pet-sprite-multi-v1",)"
         R"("defaultAction":"idle","coverPath":null,"manifestPath":null,"resourcePath":null,"manifest":null,"actions":{}})"},
        {"local pet with petId writes it first, manifest keys in byte order, actions by name", to_json(with_id),
         R"({"petId":7,"petKey":"cat","name":"小栗","resourceVersion":"v2","format":"zanther-pet-sprite-multi-v1",)"
         R"("defaultAction":"idle","coverPath":null,"manifestPath":null,"resourcePath":null,"manifest":{"a":1.0,"b":1},)"
         R"("actions":{"idle":{"frameCount":null,"frameWidth":null,"frameHeight":null,"frameDurationMs":null,"looped":true},)"
         R"("walk":{"frameCount":null,"frameWidth":null,"frameHeight":null,"frameDurationMs":null,"looped":null}}})"},
        {"nothing claimed", to_json(DesktopState{}), R"({"pet":null,"claimedAt":null})"},
        {"speech lines in order, integral weight as float", to_json(std::vector<SpeechLine>{{"你好", 1}, {"b", 0.5}}),
         R"([{"text":"你好","weight":1.0},{"text":"b","weight":0.5}])"},
        {"claim request", to_json(ClaimRequest{"ABCDEFGH1JK1"}), R"({"claimCode":"ABCDEFGH1JK1"})"},
        {"claim progress without attempts", to_json(progress),
         R"({"phase":"downloading","message":"正在下载","completedFiles":1,"totalFiles":3,"concurrency":4,)"
         R"("attempt":null,"maxAttempts":null})"},
        {"claim progress with attempts", to_json(retrying),
         R"({"phase":"retrying","message":"重试","completedFiles":0,"totalFiles":3,"concurrency":4,"attempt":2,"maxAttempts":5})"},
        {"update status without an update", to_json(AppUpdateStatus{false, false, "0.1.7", {}, {}, {}}),
         R"({"configured":false,"available":false,"currentVersion":"0.1.7","version":null,"notes":null,"date":null})"},
        {"update status with an update", to_json(AppUpdateStatus{true, true, "0.1.7", "0.2.0", "新", "2024-01-01"}),
         R"({"configured":true,"available":true,"currentVersion":"0.1.7","version":"0.2.0","notes":"新","date":"2024-01-01"})"},
        {"download started without a length", to_json(AppUpdateDownloadEvent{UpdateDownloadStarted{}}),
         R"({"event":"Started","data":{"contentLength":null}})"},
        {"download started with a length", to_json(AppUpdateDownloadEvent{UpdateDownloadStarted{100}}),
         R"({"event":"Started","data":{"contentLength":100}})"},
        {"download progress", to_json(AppUpdateDownloadEvent{UpdateDownloadProgress{10}}),
         R"({"event":"Progress","data":{"chunkLength":10}})"},
        {"download finished has only the event key", to_json(AppUpdateDownloadEvent{UpdateDownloadFinished{}}),
         R"({"event":"Finished"})"},
        {"capture without a path", to_json(CaptureResult{true, false, {}}),
         R"({"copied":true,"saved":false,"path":null})"},
        {"capture with a path", to_json(CaptureResult{true, true, "C:\\a b.png"}),
         R"({"copied":true,"saved":true,"path":"C:\\a b.png"})"},
        {"cursor position keeps fractions", to_json(CursorPosition{10.5, 0.1}), R"({"x":10.5,"y":0.1})"},
        {"non-finite numbers become null",
         to_json(CursorPosition{std::numeric_limits<double>::infinity(), std::nan("")}), R"({"x":null,"y":null})"},
        {"non-finite speech probability becomes null", to_json(infinite_probability),
         R"({"frameCount":null,"frameWidth":null,"frameHeight":null,"frameDurationMs":null,"looped":null,)"
         R"("speechTriggerProbability":null})"},
        {"pet move with a negative x", to_json(PetMoveResult{true, -2147483647 - 1}),
         R"({"hitBoundary":true,"x":-2147483648})"},
        {"text escapes only quote, backslash and control characters",
         to_json(SpeechLine{"\"\\/\b\t\n\f\r\x01\x1f\x7f é", 2.5}),
         "{\"text\":\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f é\",\"weight\":2.5}"},
    };
    // A mismatch does not stop the loop, and the trace adds the row's name, so one run reports
    // each failing row.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.written, row.expected);
    }
}

TEST(RecordWriters, PrettyLayout) {
    // An empty list stays on one line even in the pretty form, with no line feed between the
    // brackets.
    EXPECT_EQ(to_json_pretty(std::vector<TodoItem>{}), "[]");

    EXPECT_EQ(to_json_pretty(std::vector<TodoItem>{minimal_todo()}),
              "[\n"
              "  {\n"
              "    \"id\": \"t1\",\n"
              "    \"title\": \"买牛奶\",\n"
              "    \"createdAt\": 1700000000000,\n"
              "    \"dueAt\": null,\n"
              "    \"reminderMinutes\": null,\n"
              "    \"reminderContentHidden\": false,\n"
              "    \"reminderRepeatMinutes\": null,\n"
              "    \"remindedAt\": null,\n"
              "    \"completedAt\": null\n"
              "  }\n"
              "]");

    // Nests free values inside a record to show that they carry on the record's indent: manifest
    // keys stand at six spaces, the list's elements at eight and the inner "x" at ten. Empty
    // containers stay closed up at each of these depths, and "empty" is written before "list"
    // although the input has them the other way round.
    DesktopState state;
    state.pet = sample_pet();
    state.pet->resource_version = json::array();
    state.pet->manifest = json::parse(R"({"list":[1,{"x":[]}],"empty":{}})");
    state.claimed_at = 1700000000;
    EXPECT_EQ(to_json_pretty(state),
              "{\n"
              "  \"pet\": {\n"
              "    \"petKey\": \"cat\",\n"
              "    \"name\": \"小栗\",\n"
              "    \"resourceVersion\": [],\n"
              "    \"format\": \"zanther-pet-sprite-multi-v1\",\n"
              "    \"defaultAction\": \"idle\",\n"
              "    \"coverPath\": null,\n"
              "    \"manifestPath\": null,\n"
              "    \"resourcePath\": null,\n"
              "    \"manifest\": {\n"
              "      \"empty\": {},\n"
              "      \"list\": [\n"
              "        1,\n"
              "        {\n"
              "          \"x\": []\n"
              "        }\n"
              "      ]\n"
              "    },\n"
              "    \"actions\": {}\n"
              "  },\n"
              "  \"claimedAt\": 1700000000\n"
              "}");
}

// The library's default dump throws on a string that is not valid UTF-8, so the free value writers
// need the replacing mode for this to hold.
TEST(RecordWriters, FreeValuesWithBrokenUtf8DoNotThrow) {
    // Byte 0xFF never occurs in UTF-8. The json constructor stores it unchecked, and the writer
    // puts U+FFFD, the bytes EF BF BD, in its place.
    EXPECT_EQ(write_json(json("a\xff")), "\"a\xEF\xBF\xBD\"");
    EXPECT_EQ(write_json_pretty(json::parse(R"({"b":[1.0,-1,1]})")), "{\n  \"b\": [\n    1.0,\n    -1,\n    1\n  ]\n}");
}

// Three keys go in and nine come out: the missing optional ones take their defaults on reading,
// and the writer then spells them out. The spaces around the list check that outer white space is
// accepted.
TEST(TodoListReader, MissingOptionalKeysGiveDefaultsAndWriteBackWithAllKeys) {
    const auto read = read_todo_list(R"( [{"id":"t1","title":"买牛奶","createdAt":1700000000000}] )");
    // Must stop the test on failure, since the lines below dereference the result. The error text
    // is only fetched when the check fails.
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front(), minimal_todo());
    EXPECT_EQ(to_json(*read), to_json(std::vector<TodoItem>{minimal_todo()}));
}

// The duplicate check covers only the record's own keys. "extra" may come twice, the "id" nested
// in it does not count as the item's id, and "ID" is an unknown key because names match by case.
TEST(TodoListReader, NullOptionalsAbsentAndUnknownKeysSkipped) {
    const auto read = read_todo_list(
        "[\r\n\t{\"extra\":{\"deep\":[1,2,{\"id\":1}]},\"extra\":null,\"id\":\"a\",\"title\":\"\\u4e70\",\"createdAt\":0,"
        "\"dueAt\":null,\"reminderMinutes\":5,\"reminderContentHidden\":true,\"reminderRepeatMinutes\":null,"
        "\"remindedAt\":null,\"completedAt\":18446744073709551615,\"ID\":3}]");
    ASSERT_TRUE(read.has_value()) << read.error();
    const TodoItem& item = read->front();
    EXPECT_EQ(item.title, "买");
    // An explicit null reads the same as a missing key for the optional numbers. The flag
    // reminderContentHidden is different: it may be missing but not null, as the fault table
    // shows.
    EXPECT_EQ(item.due_at, std::nullopt);
    EXPECT_EQ(item.reminder_minutes, 5u);
    EXPECT_TRUE(item.reminder_content_hidden);
    EXPECT_EQ(item.completed_at, std::numeric_limits<std::uint64_t>::max());
}

// The input is a std::string rather than a char pointer so that rows can hold NUL bytes, which
// would otherwise cut the text short.
struct FaultCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Takes the reader as a generic argument because the readers return different result types. A row
// that reads without a fault ends the helper there, since it has no error to compare, and the
// later rows are not run. A wrong message only marks the row as failed and goes on.
void expect_faults(const std::vector<FaultCase>& cases, auto read) {
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto result = read(row.input);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), row.expected);
    }
}

// Lines and columns count from 1. A wrong scalar is reported at its last byte, a wrong container
// at its opening bracket, a repeated key at the end of its second mention and a missing key at the
// closing brace of its object. A number's kind counts, not its value: 1.0, 1e3 and -0 are all
// refused for a u64.
TEST(TodoListReader, Faults) {
    // 35 bytes long, so a value appended to it starts at column 36. The value 1.0 then ends at
    // column 38, and the twenty digits of 18446744073709551616 end at column 55, as the rows
    // expect.
    const std::string head = R"([{"id":"a","title":"t","createdAt":)";
    expect_faults(
        {
            {"missing title", R"([{"id":"a","createdAt":1}])", "missing key `title` in TodoItem at line 1, column 25"},
            {"id given twice with the same value", R"([{"id":"a","id":"a","title":"t","createdAt":1}])",
             "duplicate key `id` in TodoItem at line 1, column 15"},
            {"reminderContentHidden null", head + R"(1,"reminderContentHidden":null}])",
             "invalid type: null, expected bool at line 1, column 65"},
            {"createdAt 1.0", head + "1.0}]", "invalid type: floating-point number, expected u64 at line 1, column 38"},
            {"createdAt 5.0 on a later line", "[\n{\"id\":\"a\",\"title\":\"t\",\n\"createdAt\":5.0}]",
             "invalid type: floating-point number, expected u64 at line 3, column 15"},
            {"createdAt 1e3", head + "1e3}]", "invalid type: floating-point number, expected u64 at line 1, column 38"},
            {"createdAt -1", head + "-1}]", "invalid type: negative integer, expected u64 at line 1, column 37"},
            {"createdAt above u64", head + "18446744073709551616}]",
             "invalid type: floating-point number, expected u64 at line 1, column 55"},
            {"createdAt as text", head + R"("1"}])", "invalid type: string, expected u64 at line 1, column 38"},
            {"createdAt -0", head + "-0}]", "invalid type: floating-point number, expected u64 at line 1, column 37"},
            {"id given twice, once escaped", R"([{"id":"a","\u0069d":"a","title":"t","createdAt":1}])",
             "duplicate key `id` in TodoItem at line 1, column 20"},
            {"dueAt as bool", head + R"(1,"dueAt":true}])", "invalid type: boolean, expected u64 at line 1, column 49"},
            {"an item that is not an object", "[[]]", "invalid type: array, expected TodoItem at line 1, column 2"},
            {"a list that is an object", R"({"id":"a"})", "invalid type: object, expected list at line 1, column 1"},
            {"title with a raw control character", "[{\"title\":\"a\tb\"}]",
             "syntax error while parsing value - invalid string: control character U+0009 (HT) must be escaped to "
             "\\u0009 or \\t; last read: '\"a<U+0009>' at line 1, column 13"},
        },
        read_todo_list);
}

// Messages that start with "syntax error" carry the JSON library's own wording, so a library
// release that words them differently fails these rows even if the same input is refused.
TEST(DocumentReader, OneValueOnlyValidUtf8AndBoundedNesting) {
    // Exactly at the limit of 128 levels; the string below is one level over it.
    std::string deep_ok = std::string(128, '[') + std::string(128, ']');
    std::string too_deep = std::string(129, '[') + std::string(129, ']');
    ASSERT_TRUE(parse_json_strict(deep_ok).has_value());
    // Nesting counts inside records too.
    ASSERT_TRUE(read_desktop_state(R"({"claimedAt":1,"x":)" + std::string(127, '[') + std::string(127, ']') + "}"));
    // In the record row the outer object is level 1, so the 128th bracket is level 129. Five bytes
    // come before the brackets, which gives column 133. The library's lexer skips a leading
    // byte-order mark and takes a NUL byte for the end of input, so these two faults have to be
    // found apart from it. The NUL rows pass an explicit length to keep the bytes after the NUL.
    expect_faults(
        {
            {"byte-order mark", "\xEF\xBB\xBF[]", "byte-order mark before the value at line 1, column 1"},
            {"second value after a record", "[] []",
             "syntax error while parsing value - unexpected '['; expected end of input at line 1, column 4"},
            {"trailing byte", "[]\n;",
             "syntax error while parsing value - invalid literal; last read: '[]<U+000A>;'; expected end of input at "
             "line 2, column 1"},
            {"empty input", "",
             "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1, "
             "column 1"},
            {"white space only", " \n",
             "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 2, "
             "column 1"},
            {"comment", "[] // x",
             "syntax error while parsing value - invalid literal; last read: '[] /'; expected end of input at line 1, "
             "column 4"},
            {"ill-formed UTF-8 in a string", "[\"\xC3\x28\"]",
             "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"<0xC3>(' at "
             "line 1, column 4"},
            {"overlong UTF-8 in a key", "{\"\xC0\xAF\":1}",
             "syntax error while parsing object key - invalid string: ill-formed UTF-8 byte; last read: '\"<0xC0>'; "
             "expected string literal at line 1, column 3"},
            {"lone high surrogate", R"(["\ud800"])",
             "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
             "U+DC00..U+DFFF; last read: '\"\\ud800\"' at line 1, column 9"},
            {"lone low surrogate", R"(["\udc00"])",
             "syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF; "
             "last read: '\"\\udc00' at line 1, column 8"},
            {"number beyond f64", "[1e400]", "number overflow parsing '1e400' at line 1, column 6"},
            {"nesting of 129", too_deep, "nesting deeper than 128 levels at line 1, column 129"},
            {"nesting of 129 counting the record object", R"({"x":)" + too_deep + "}",
             "nesting deeper than 128 levels at line 1, column 133"},
            {"NUL byte inside a list", std::string("[\0]", 3), "unexpected NUL byte at line 1, column 2"},
            {"NUL byte after the value", std::string("[]\0x", 4), "unexpected NUL byte at line 1, column 3"},
        },
        parse_json_strict);
    // The records' readers share the document rules.
    EXPECT_FALSE(read_desktop_state("\xEF\xBB\xBF{}").has_value());
    // A complete record followed by more text is still a fault, whether that is a stray letter or,
    // as in the next check, a second object.
    EXPECT_FALSE(read_api_envelope(R"({"code":200} x)").has_value());
    EXPECT_FALSE(read_speech_line(R"({"text":"a","weight":1}{})").has_value());
}

// Unlike record keys, a repeated key in a free object is no fault: the second "b" replaces the
// number 1 with an object, and inside it the second "z" wins as well.
TEST(FreeValues, NumberKindsAreKeptAndLaterKeysWin) {
    const auto value = parse_json_strict(
        R"({"b":1,"a":1.0,"c":-2,"d":[1e3,18446744073709551616,18446744073709551615,-9223372036854775809,-0,0.5],)"
        R"("b":{"z":1,"z":2},"é":1,"Z":1})");
    ASSERT_TRUE(value.has_value()) << value.error();
    using Kind = json::value_t;
    EXPECT_EQ((*value)["a"].type(), Kind::number_float);
    EXPECT_EQ((*value)["c"].type(), Kind::number_integer);
    // The value is const, so indexing cannot add a key; the library requires the key to be present
    // here.
    const json& d = (*value)["d"];
    // One kind for each element of "d", in order. 18446744073709551615 is the last integer kept as
    // unsigned, and one more turns it into a float. One below the lowest signed 64-bit integer is
    // a float too, and so is -0, which keeps its sign that way.
    const std::vector<Kind> kinds = {Kind::number_float, Kind::number_float, Kind::number_unsigned,
                                     Kind::number_float, Kind::number_float, Kind::number_float};
    // Stops the test on a size mismatch, so the loop below cannot index past the end of either
    // array.
    ASSERT_EQ(d.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(d[i].type(), kinds[i]) << i;
    // Writing shows what each kind keeps: 1e3 comes back as 1000.0, and -0 as -0.0. "Z" sorts
    // before "a", and the accented key comes last, because keys are ordered by byte value.
    EXPECT_EQ(write_json(*value),
              R"({"Z":1,"a":1.0,"b":{"z":2},"c":-2,"d":[1000.0,1.8446744073709552e+19,18446744073709551615,)"
              R"(-9.223372036854776e+18,-0.0,0.5],"é":1})");
}

// An empty object, a null pet and explicit nulls beside an unknown key must all give the same
// state, so callers need not tell them apart.
TEST(DesktopStateReader, NothingClaimedForms) {
    for (const char* input : {"{}", R"({"pet":null})", R"({"pet":null,"claimedAt":null,"other":1})"}) {
        SCOPED_TRACE(input);
        const auto state = read_desktop_state(input);
        ASSERT_TRUE(state.has_value()) << state.error();
        EXPECT_FALSE(state->pet.has_value());
        EXPECT_FALSE(state->claimed_at.has_value());
    }
}

// Action names are map keys, not record keys, so a second "walk" is accepted and replaces the
// first one whole. The fields are not merged: the name and the frame count of 4 from the first do
// not survive.
TEST(DesktopStateReader, ActionsManifestAndRoundTrip) {
    const auto state = read_desktop_state(R"({
  "claimedAt": 1700000000,
  "pet": {
    "petKey": "cat", "name": "n", "resourceVersion": null, "format": "f", "defaultAction": "idle",
    "manifest": {"b": 1, "a": [1.0]},
    "actions": {
      "walk": {"name": "first", "frameCount": 4},
      "idle": {"speechTriggerProbability": 1, "looped": null},
      "walk": {"spritePath": "w.png"},
      "走": {}, "walk_left": {}, "Walk": {}
    }
  }
})");
    ASSERT_TRUE(state.has_value()) << state.error();
    const LocalPet& pet = *state->pet;
    EXPECT_EQ(pet.pet_id, std::nullopt);
    EXPECT_TRUE(pet.resource_version.is_null());
    std::vector<std::string> names;
    for (const auto& [name, action] : pet.actions) names.push_back(name);
    // Byte order puts capitals before small letters, a name before the longer names that start
    // with it, and the non-ASCII name last.
    EXPECT_EQ(names, (std::vector<std::string>{"Walk", "idle", "walk", "walk_left", "走"}));
    const LocalAction& walk = pet.actions.at("walk");
    EXPECT_EQ(walk.name, std::nullopt);
    EXPECT_EQ(walk.frame_count, std::nullopt);
    EXPECT_EQ(walk.sprite_path, "w.png");
    const LocalAction& idle = pet.actions.at("idle");
    // The input has the integer 1. An f64 field accepts integers, whereas a u64 field refuses
    // floats.
    EXPECT_EQ(idle.speech_trigger_probability, 1.0);
    EXPECT_EQ(idle.looped, std::nullopt);
    EXPECT_EQ(write_json(*pet.manifest), R"({"a":[1.0],"b":1})");

    // The state has no equality operator, so the round trip is judged by comparing the compact
    // text of both. Reading the pretty form back also shows that its layout is valid input for the
    // strict reader.
    const auto again = read_desktop_state(to_json_pretty(*state));
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(to_json(*again), to_json(*state));
}

// The two free values treat null differently. A null manifest reads as absent, while
// resourceVersion must be there but may itself be null.
TEST(DesktopStateReader, ManifestNullReadsAsAbsentButResourceVersionIsRequired) {
    // Leaves the pet and the state object open, so each use adds further keys or none and then two
    // closing braces. It is 77 bytes long, which puts the missing key fault at the pet's own brace
    // in column 78.
    const std::string pet_head = R"({"pet":{"petKey":"k","name":"n","format":"f","defaultAction":"d","actions":{})";
    const auto state = read_desktop_state(pet_head + R"(,"resourceVersion":3,"manifest":null}})");
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_FALSE(state->pet->manifest.has_value());
    EXPECT_TRUE(state->pet->resource_version.is_number_unsigned());

    // Several rows leave out required pet keys on purpose. Missing keys are only reported at the
    // closing brace, so the wrong value that comes earlier is the fault that must be named.
    expect_faults(
        {
            {"resourceVersion missing", pet_head + "}}",
             "missing key `resourceVersion` in LocalPet at line 1, column 78"},
            {"actions as a list", R"({"pet":{"actions":[]}})",
             "invalid type: array, expected map at line 1, column 19"},
            {"action that is not an object", R"({"pet":{"actions":{"idle":1}}})",
             "invalid type: integer, expected LocalAction at line 1, column 27"},
            {"petId given twice", R"({"pet":{"petId":1,"petId":1}})",
             "duplicate key `petId` in LocalPet at line 1, column 25"},
            {"pet as text", R"({"pet":"cat"})", "invalid type: string, expected LocalPet at line 1, column 12"},
            {"looped as number", R"({"pet":{"actions":{"idle":{"looped":1}}}})",
             "invalid type: integer, expected bool at line 1, column 37"},
            {"probability as text", R"({"pet":{"actions":{"idle":{"speechTriggerProbability":"1"}}}})",
             "invalid type: string, expected f64 at line 1, column 57"},
            {"state that is a list", "[]", "invalid type: array, expected DesktopState at line 1, column 1"},
        },
        read_desktop_state);
}

// Keys may come in either order, and the integer weight 2 reads as 2.0. Neither field is optional,
// so a null weight is a fault just as a missing one is.
TEST(SpeechLineReader, FormAndFaults) {
    const auto line = read_speech_line(R"({"weight":2,"text":"喵"})");
    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(*line, (SpeechLine{"喵", 2.0}));
    expect_faults(
        {
            {"weight missing", R"({"text":"a"})", "missing key `weight` in SpeechLine at line 1, column 12"},
            {"weight null", R"({"text":"a","weight":null})", "invalid type: null, expected f64 at line 1, column 25"},
            {"text as number", R"({"text":1,"weight":1})", "invalid type: integer, expected text at line 1, column 9"},
        },
        read_speech_line);
}

TEST(ApiEnvelopeReader, MessageAndDataRules) {
    const auto bare = read_api_envelope(R"({"code":200})");
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_EQ(bare->code, 200u);
    EXPECT_EQ(bare->message, "");
    EXPECT_FALSE(bare->data.has_value());

    // Null data reads as no data. The message has no such rule: it may be missing, which gives
    // empty text, but a null message is a fault.
    const auto null_data = read_api_envelope(R"({"message":"坏","data":null,"code":400,"trace":{"id":[]}})");
    ASSERT_TRUE(null_data.has_value()) << null_data.error();
    EXPECT_EQ(null_data->message, "坏");
    EXPECT_FALSE(null_data->data.has_value());

    // The raw string runs over two lines, and its line feed counts as JSON white space. The second
    // file gives url before path, and "b.png" comes first to show that the list is not sorted.
    const auto full = read_api_envelope(R"({"code":200,"data":{"petKey":"cat","resourceVersion":"v1",
        "manifest":[1,1.0],"files":[{"path":"b.png","url":"https://x/b"},{"url":"http://x/a","path":"a.png"}]}})");
    ASSERT_TRUE(full.has_value()) << full.error();
    const ClaimPayload& payload = *full->data;
    EXPECT_EQ(payload.pet_key, "cat");
    EXPECT_EQ(payload.resource_version, json("v1"));
    // Compared as text because the library's own equality holds 1 and 1.0 to be the same and would
    // miss a changed number kind.
    EXPECT_EQ(write_json(payload.manifest), "[1,1.0]");
    EXPECT_EQ(payload.files, (std::vector<ClaimFile>{{"b.png", "https://x/b"}, {"a.png", "http://x/a"}}));

    // A payload that is present must be complete whatever the code says: the row with code 400
    // still fails for its missing files.
    expect_faults(
        {
            {"message null", R"({"code":200,"message":null})",
             "invalid type: null, expected text at line 1, column 26"},
            {"code missing", R"({"message":"m"})", "missing key `code` in ApiEnvelope at line 1, column 15"},
            {"code as text", R"({"code":"200"})", "invalid type: string, expected u64 at line 1, column 13"},
            {"data without files",
             R"({"code":400,"message":"m","data":{"petKey":"k","resourceVersion":1,"manifest":{}}})",
             "missing key `files` in ClaimPayload at line 1, column 81"},
            {"manifest missing", R"({"code":200,"data":{"petKey":"k","resourceVersion":1,"files":[]}})",
             "missing key `manifest` in ClaimPayload at line 1, column 64"},
            {"file without url",
             R"({"code":200,"data":{"petKey":"k","resourceVersion":1,"manifest":1,"files":[{"path":"a"}]}})",
             "missing key `url` in ClaimFile at line 1, column 87"},
            {"html body", "<html></html>",
             "syntax error while parsing value - invalid literal; last read: '<' at line 1, column 1"},
        },
        read_api_envelope);
}

struct SameCase {
    const char* name;
    json a;
    json b;
    bool same;
};

// The signed 1 is built directly, as the strict parser gives unsigned for it. The row with -1 and
// the largest u64 guards against a plain cast, which would turn -1 into 18446744073709551615 and
// call the two equal.
TEST(SameJson, TellsNumberKindsApart) {
    const auto parse = [](const char* text) { return parse_json_strict(text).value(); };
    const std::vector<SameCase> cases = {
        {"unsigned and float", parse("1"), parse("1.0"), false},
        {"floats by value", parse("1.0"), parse("1e0"), true},
        {"negative zero equals zero as float", parse("-0.0"), parse("0.0"), true},
        {"unsigned and signed of one value", parse("1"), json(std::int64_t{1}), true},
        {"negative integers", parse("-5"), parse("-5"), true},
        {"negative and huge unsigned", json(std::int64_t{-1}), json(std::numeric_limits<std::uint64_t>::max()), false},
        {"objects regardless of order", parse(R"({"a":1,"b":[true,null]})"), parse(R"({"b":[true,null],"a":1})"), true},
        {"object with an extra key", parse(R"({"a":1})"), parse(R"({"a":1,"b":1})"), false},
        {"nested kind difference", parse(R"({"a":[1]})"), parse(R"({"a":[1.0]})"), false},
        {"arrays in order", parse("[1,2]"), parse("[2,1]"), false},
        {"texts", parse(R"("a")"), parse(R"("a")"), true},
        {"text and number", parse(R"("1")"), parse("1"), false},
        {"null and false", parse("null"), parse("false"), false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(same_json(row.a, row.b), row.same);
        // Asks again with the sides swapped. A comparison that only walked the keys of its first
        // argument would miss the extra "b" in one direction.
        EXPECT_EQ(same_json(row.b, row.a), row.same);
    }
}

}  // namespace
}  // namespace records
