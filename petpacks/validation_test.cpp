/*
 * Tests claim payload validation by starting from one valid payload and changing it. Two tables of
 * named changes drive the same steps: one expects an exact error text for each row, the other
 * expects acceptance at the limits of the rules. A last test compares the whole typed manifest
 * with a hand-built one. Since validation stops at the first broken rule, a row must leave the
 * earlier rules satisfied, or break a later one on purpose to show which comes first.
 */
#include <gtest/gtest.h>

#include <functional>

#include "petpacks/petpacks.hpp"
#include "petpacks/testing/payloads.hpp"

namespace petpacks {
namespace {

using nlohmann::json;
using testing::parse;
using testing::valid_payload;

// Returns a reference into the payload, so assigning through it edits the manifest in place. A
// name that does not exist yet would be inserted as null, which is why new actions are filled by
// copying "walk".
json& action(records::ClaimPayload& p, const char* name) { return p.manifest["actions"][name]; }

// Adds `count` more actions, each with its sprite strip in the download list.
void add_actions(records::ClaimPayload& p, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // The counter keeps the names unique, giving more0, more1 and so on; they satisfy the key
        // rule.
        const std::string name = "more" + std::to_string(i);
        // "walk" is the template because it has no speech file, so one added action means exactly
        // one added download. Copying "idle" would also repeat its speech file and fail as a
        // duplicate.
        p.manifest["actions"][name] = action(p, "walk");
        // The copy still names walk.png, which has to be replaced or the manifest would contain
        // that file twice.
        p.manifest["actions"][name]["file"] = name + ".png";
        // Without a matching entry in the list, the final comparison of file names would refuse
        // the payload.
        p.files.push_back({name + ".png", "https://files.example/" + name + ".png"});
    }
}

// One table row: a label for failure output, an edit applied to a fresh valid payload, and the
// expected error. The acceptance table leaves the error empty and does not read it.
struct Mutation {
    const char* name;
    std::function<void(records::ClaimPayload&)> change;
    std::string error;
};

// The rows follow the order of the checks, and the last ones break two rules at once to pin which
// of them answers.
TEST(ValidateClaimPayload, EachRuleAnswersItsText) {
    const std::string digits = "0123456789abcdef0123456789abcdef";
    const Mutation cases[] = {
        {"pet key of 65", [](auto& p) { p.pet_key = std::string(65, 'a'); }, "服务端返回的桌宠目录键无效"},
        {"empty pet key", [](auto& p) { p.pet_key = ""; }, "服务端返回的桌宠目录键无效"},
        {"pet key with a dot", [](auto& p) { p.pet_key = "cat.01"; }, "服务端返回的桌宠目录键无效"},
        {"pet key with a leading space", [](auto& p) { p.pet_key = " cat"; }, "服务端返回的桌宠目录键无效"},
        {"pet key with ..", [](auto& p) { p.pet_key = ".."; }, "服务端返回的桌宠目录键无效"},
        {"pet key with a slash", [](auto& p) { p.pet_key = "a/b"; }, "服务端返回的桌宠目录键无效"},
        {"pet key with NUL", [](auto& p) { p.pet_key = std::string("a\0b", 3); }, "服务端返回的桌宠目录键无效"},
        // Keys and versions name folders: a Windows device name is none, on any platform.
        {"pet key CON", [](auto& p) { p.pet_key = "CON"; }, "服务端返回的桌宠目录键无效"},
        {"pet key nul", [](auto& p) { p.pet_key = "nul"; }, "服务端返回的桌宠目录键无效"},
        {"pet key Com1", [](auto& p) { p.pet_key = "Com1"; }, "服务端返回的桌宠目录键无效"},
        {"pet key LPT9", [](auto& p) { p.pet_key = "LPT9"; }, "服务端返回的桌宠目录键无效"},
        {"version AUX", [](auto& p) { p.resource_version = "AUX"; }, "桌宠资源版本格式无效"},
        {"version prn", [](auto& p) { p.resource_version = "prn"; }, "桌宠资源版本格式无效"},
        {"version of spaces", [](auto& p) { p.resource_version = "   "; }, "桌宠资源版本缺失或无效"},
        {"version with a leading space", [](auto& p) { p.resource_version = " v3"; }, "桌宠资源版本格式无效"},
        {"version with dots", [](auto& p) { p.resource_version = "1.0.3"; }, "桌宠资源版本格式无效"},
        {"version with backslash", [](auto& p) { p.resource_version = "a\\b"; }, "桌宠资源版本格式无效"},
        {"version 0", [](auto& p) { p.resource_version = parse("0"); }, "桌宠资源版本缺失或无效"},
        {"version -3", [](auto& p) { p.resource_version = parse("-3"); }, "桌宠资源版本缺失或无效"},
        {"version 3.0", [](auto& p) { p.resource_version = parse("3.0"); }, "桌宠资源版本缺失或无效"},
        {"version 1e2", [](auto& p) { p.resource_version = parse("1e2"); }, "桌宠资源版本缺失或无效"},
        {"version true", [](auto& p) { p.resource_version = true; }, "桌宠资源版本缺失或无效"},
        {"version null", [](auto& p) { p.resource_version = nullptr; }, "桌宠资源版本缺失或无效"},
        {"manifest an array", [](auto& p) { p.manifest = parse("[]"); }, "服务端返回的桌宠清单无效"},
        {"format in other case", [](auto& p) { p.manifest["format"] = "Zanther-pet-sprite-multi-v1"; },
         "桌宠资源格式不受支持"},
        {"format missing", [](auto& p) { p.manifest.erase("format"); }, "桌宠资源格式不受支持"},
        {"asset version 2", [](auto& p) { p.manifest["assetVersion"] = parse("2"); }, "桌宠资源清单版本过旧"},
        {"asset version text", [](auto& p) { p.manifest["assetVersion"] = "3"; }, "桌宠资源清单缺少 assetVersion"},
        {"asset version 3.0", [](auto& p) { p.manifest["assetVersion"] = parse("3.0"); },
         "桌宠资源清单缺少 assetVersion"},
        {"asset version null", [](auto& p) { p.manifest["assetVersion"] = nullptr; }, "桌宠资源清单缺少 assetVersion"},
        {"manifest version differs", [](auto& p) { p.manifest["resourceVersion"] = "v4"; }, "桌宠资源版本与清单不一致"},
        {"manifest version null", [](auto& p) { p.manifest["resourceVersion"] = nullptr; }, "桌宠资源版本与清单不一致"},
        {"text 7 against number 7",
         [](auto& p) {
             // Parsed rather than assigned as an int, since a signed 7 would be refused as a
             // version before the comparison is reached.
             p.resource_version = parse("7");
             // Written out, the text keeps its quotes, so it differs from the bare number 7.
             p.manifest["resourceVersion"] = "7";
         },
         "桌宠资源版本与清单不一致"},
        {"7.0 against number 7",
         [](auto& p) {
             p.resource_version = parse("7");
             // Equal in value to 7 but written differently, and the written forms are what is
             // compared.
             p.manifest["resourceVersion"] = parse("7.0");
         },
         "桌宠资源版本与清单不一致"},
        {"default action empty", [](auto& p) { p.manifest["defaultAction"] = ""; }, "桌宠资源清单缺少默认动作"},
        {"default action a number", [](auto& p) { p.manifest["defaultAction"] = parse("1"); },
         "桌宠资源清单缺少默认动作"},
        {"actions empty", [](auto& p) { p.manifest["actions"] = json::object(); }, "桌宠资源清单没有可用动作"},
        {"actions an array", [](auto& p) { p.manifest["actions"] = json::array(); }, "桌宠资源清单没有可用动作"},
        {"action name with a dot", [](auto& p) { p.manifest["actions"]["a.b"] = action(p, "walk"); },
         "桌宠资源包含无效动作名称"},
        {"action name of 65", [](auto& p) { p.manifest["actions"][std::string(65, 'a')] = action(p, "walk"); },
         "桌宠资源包含无效动作名称"},
        {"action not an object", [](auto& p) { p.manifest["actions"]["walk"] = "walk.png"; },
         "动作 walk 的 PNG 路径无效"},
        {"file with a slash", [](auto& p) { action(p, "walk")["file"] = "a/walk.png"; }, "动作 walk 的 PNG 路径无效"},
        {"file with ..", [](auto& p) { action(p, "walk")["file"] = "../walk.png"; }, "动作 walk 的 PNG 路径无效"},
        {"file with a backslash", [](auto& p) { action(p, "walk")["file"] = "..\\walk.png"; },
         "动作 walk 的 PNG 路径无效"},
        {"file with a drive", [](auto& p) { action(p, "walk")["file"] = "C:walk.png"; }, "动作 walk 的 PNG 路径无效"},
        {"file with NUL", [](auto& p) { action(p, "walk")["file"] = std::string("walk\0.png", 9); },
         "动作 walk 的 PNG 路径无效"},
        {"file a gif", [](auto& p) { action(p, "walk")["file"] = "walk.gif"; }, "动作 walk 的 PNG 路径无效"},
        {"same file twice", [](auto& p) { action(p, "walk")["file"] = testing::IDLE_SPRITE; },
         "桌宠资源清单包含重复 PNG 文件"},
        {"speech with asset version 3",
         [](auto& p) {
             // The speech file is broken as well, being a number. The expected text shows that the
             // version is tested before the type.
             p.manifest["assetVersion"] = parse("3");
             action(p, "idle")["speechFile"] = parse("5");
         },
         "动作 idle 的话语需要 assetVersion 4"},
        {"speech file a number", [](auto& p) { action(p, "idle")["speechFile"] = parse("5"); },
         "动作 idle 的话语路径无效"},
        {"speech file a txt", [](auto& p) { action(p, "idle")["speechFile"] = "idle.txt"; },
         "动作 idle 的话语路径无效"},
        {"speech file same as a png",
         [](auto& p) {
             // Both actions end up naming x.jsonl. "idle" is checked first and claims the name, so
             // "walk" fails at its insert, before its probability and cooldown are read.
             action(p, "walk")["speechFile"] = "x.jsonl";
             action(p, "walk")["speechTriggerProbability"] = 0.5;
             action(p, "walk")["speechCooldownMs"] = parse("1");
             action(p, "idle")["speechFile"] = "x.jsonl";
         },
         "桌宠资源清单包含重复话语文件"},
        {"probability 1.01", [](auto& p) { action(p, "idle")["speechTriggerProbability"] = 1.01; },
         "动作 idle 的话语触发概率无效"},
        {"probability not a number", [](auto& p) { action(p, "idle")["speechTriggerProbability"] = "often"; },
         "动作 idle 的话语触发概率无效"},
        {"probability NaN text", [](auto& p) { action(p, "idle")["speechTriggerProbability"] = "NaN"; },
         "动作 idle 的话语触发概率无效"},
        {"probability inf text", [](auto& p) { action(p, "idle")["speechTriggerProbability"] = "-Infinity"; },
         "动作 idle 的话语触发概率无效"},
        {"probability missing", [](auto& p) { action(p, "idle").erase("speechTriggerProbability"); },
         "动作 idle 的话语触发概率无效"},
        {"probability true", [](auto& p) { action(p, "idle")["speechTriggerProbability"] = true; },
         "动作 idle 的话语触发概率无效"},
        {"cooldown 1.5", [](auto& p) { action(p, "idle")["speechCooldownMs"] = 1.5; }, "动作 idle 的话语冷却时间无效"},
        {"cooldown missing", [](auto& p) { action(p, "idle").erase("speechCooldownMs"); },
         "动作 idle 的话语冷却时间无效"},
        {"name empty", [](auto& p) { action(p, "idle")["name"] = ""; }, "动作 idle 的显示名称无效"},
        {"name of spaces", [](auto& p) { action(p, "idle")["name"] = "   "; }, "动作 idle 的显示名称无效"},
        {"name null", [](auto& p) { action(p, "idle")["name"] = nullptr; }, "动作 idle 的显示名称无效"},
        {"name of 33", [](auto& p) { action(p, "idle")["name"] = std::string(33, 'n'); }, "动作 idle 的显示名称无效"},
        {"name with a tab", [](auto& p) { action(p, "idle")["name"] = "a\tb"; }, "动作 idle 的显示名称无效"},
        {"frame count 0", [](auto& p) { action(p, "idle")["frameCount"] = parse("0"); },
         "动作 idle 的 frameCount 无效"},
        {"frame width 0", [](auto& p) { action(p, "idle")["frameWidth"] = parse("0"); },
         "动作 idle 的 frameWidth 无效"},
        {"frame height text", [](auto& p) { action(p, "idle")["frameHeight"] = "32"; },
         "动作 idle 的 frameHeight 无效"},
        {"duration 100.0", [](auto& p) { action(p, "idle")["frameDurationMs"] = parse("100.0"); },
         "动作 idle 的 frameDurationMs 无效"},
        {"duration negative", [](auto& p) { action(p, "idle")["frameDurationMs"] = parse("-1"); },
         "动作 idle 的 frameDurationMs 无效"},
        {"loop a text", [](auto& p) { action(p, "idle")["loop"] = "true"; }, "动作 idle 缺少 loop"},
        {"loop missing", [](auto& p) { action(p, "walk").erase("loop"); }, "动作 walk 缺少 loop"},
        {"unknown default", [](auto& p) { p.manifest["defaultAction"] = "sleep"; }, "桌宠默认动作不存在"},
        {"default with a space", [](auto& p) { p.manifest["defaultAction"] = " idle"; }, "桌宠默认动作不存在"},
        {"download path with ..", [](auto& p) { p.files[2].path = "../walk.png"; }, "待下载资源包含无效路径或文件类型"},
        {"download path a txt", [](auto& p) { p.files[2].path = "walk.txt"; }, "待下载资源包含无效路径或文件类型"},
        {"download path with NUL", [](auto& p) { p.files[2].path = std::string("walk.png\0", 9); },
         "待下载资源包含无效路径或文件类型"},
        {"url scheme upper case", [](auto& p) { p.files[2].url = "HTTPS://files.example/walk.png"; },
         "资源 walk.png 的下载地址无效"},
        {"url of another scheme", [](auto& p) { p.files[2].url = "file:///etc/passwd"; },
         "资源 walk.png 的下载地址无效"},
        {"path listed twice", [](auto& p) { p.files.push_back(p.files[2]); }, "待下载资源包含重复文件"},
        {"list misses a file", [](auto& p) { p.files.pop_back(); }, "桌宠资源清单与待下载文件不一致"},
        {"list adds a file",
         [](auto& p) {
             // The entry is well formed by itself, so nothing but the final comparison with the
             // manifest's files can refuse it.
             p.files.push_back({"sleep.png", "https://f/sleep.png"});
         },
         "桌宠资源清单与待下载文件不一致"},
        {"list empty", [](auto& p) { p.files.clear(); }, "桌宠资源清单与待下载文件不一致"},
        {"1025 files", [](auto& p) { add_actions(p, 1025 - p.files.size()); }, "待下载资源文件过多（最多 1024 个）"},
        {"1025 files, one of them bad",
         [](auto& p) {
             // The valid payload lists 3 files, so 1022 actions are added. They are all valid,
             // which lets the check get as far as the size of the list.
             add_actions(p, 1025 - p.files.size());
             // This name would fail the path rule, but the size is checked before any entry is
             // looked at.
             p.files.back().path = "bad.txt";
         },
         "待下载资源文件过多（最多 1024 个）"},
        {"bad pet key hides a bad manifest",
         [](auto& p) {
             // With the key already refused, the null manifest is never examined.
             p.pet_key = "";
             p.manifest = nullptr;
         },
         "服务端返回的桌宠目录键无效"},
        {"first action by bytes reports",
         [](auto& p) {
             // Both actions are broken, and "walk" stands first in the source text of the payload.
             // "idle" still reports, because the JSON object yields its keys in byte order.
             action(p, "walk")["loop"] = nullptr;
             action(p, "idle")["frameCount"] = nullptr;
         },
         "动作 idle 的 frameCount 无效"},
    };
    for (const auto& row : cases) {
        // Adds the row's label to a failure message, since all rows share the same assertions.
        SCOPED_TRACE(row.name);
        // Built anew for each row so that one row's edits cannot leak into the next.
        auto payload = valid_payload();
        row.change(payload);
        auto result = validate_claim_payload(payload);
        // Has to stop the test here, because reading the error of a successful result is not
        // allowed.
        ASSERT_FALSE(result.has_value());
        // The whole text is compared, including the action, key or file name filled into it.
        EXPECT_EQ(result.error(), row.error);
    }
}

// The counterpart of the table above: values that sit just inside a limit or look like a forbidden
// one. 64 characters pass where 65 fail, and COM10 passes where Com1 fails.
TEST(ValidateClaimPayload, AcceptsTheEdgesOfEachRule) {
    const Mutation cases[] = {
        {"pet key of 64", [](auto& p) { p.pet_key = std::string(64, 'K'); }, ""},
        {"pet key only beginning like a device", [](auto& p) { p.pet_key = "CONSOLE"; }, ""},
        {"pet key COM10", [](auto& p) { p.pet_key = "COM10"; }, ""},
        {"pet key COM", [](auto& p) { p.pet_key = "COM"; }, ""},
        {"pet key LPT1 with a suffix", [](auto& p) { p.pet_key = "LPT1-cat"; }, ""},
        {"version NUL_2",
         [](auto& p) {
             // Contains a device name but is not equal to one, so it may name a folder.
             p.resource_version = "NUL_2";
             // The manifest still says "v3", which would be reported as a mismatch. Without the
             // key the comparison is skipped and the version rule is tested alone.
             p.manifest.erase("resourceVersion");
         },
         ""},
        {"version of letters, digits and _",
         [](auto& p) {
             p.resource_version = "Beta_2";
             // Removed for the same reason: the old "v3" would not match the new version.
             p.manifest.erase("resourceVersion");
         },
         ""},
        {"number version matches",
         [](auto& p) {
             // Number against number: both sides are written as 7, so they match.
             p.resource_version = parse("7");
             p.manifest["resourceVersion"] = parse("7");
         },
         ""},
        {"asset version 99", [](auto& p) { p.manifest["assetVersion"] = parse("99"); }, ""},
        {"speech null with asset version 3",
         [](auto& p) {
             // The lowest accepted version, which allows no speech file; the null below counts as
             // none. The probability and cooldown left in "idle" are then ignored.
             p.manifest["assetVersion"] = parse("3");
             action(p, "idle")["speechFile"] = nullptr;
             // Index 1 is idle.jsonl. No action uses it any more, so leaving it in the list would
             // fail the final comparison.
             p.files.erase(p.files.begin() + 1);
         },
         ""},
        {"probability text with spaces", [](auto& p) { action(p, "idle")["speechTriggerProbability"] = " 0.25 "; }, ""},
        {"probability negative zero", [](auto& p) { action(p, "idle")["speechTriggerProbability"] = parse("-0.0"); },
         ""},
        {"probability 1 as integer", [](auto& p) { action(p, "idle")["speechTriggerProbability"] = parse("1"); }, ""},
        {"cooldown 0", [](auto& p) { action(p, "idle")["speechCooldownMs"] = parse("0"); }, ""},
        {"name of 32", [](auto& p) { action(p, "idle")["name"] = std::string(32, 'n'); }, ""},
        {"speech keys ignored without speech",
         [](auto& p) {
             // "walk" has no speech file, so neither of these unusable values is read.
             action(p, "walk")["speechTriggerProbability"] = "junk";
             action(p, "walk")["speechCooldownMs"] = nullptr;
         },
         ""},
        {"1024 files", [](auto& p) { add_actions(p, 1024 - p.files.size()); }, ""},
        {"an action named like a device, which names no file",
         [](auto& p) {
             // A pet key or version of this name is refused, but an action name creates no folder
             // and needs to pass the key rule alone.
             p.manifest["actions"]["CON"] = action(p, "walk");
             // The copied action needs a file of its own, or walk.png would be a duplicate.
             p.manifest["actions"]["CON"]["file"] = "console.png";
             // The scheme prefix is all that validation looks at in a URL, so this short one is
             // enough for the test.
             p.files.push_back({"console.png", "http://"});
         },
         ""},
        {"names differing in case",
         [](auto& p) {
             // Action names and file names are compared byte by byte, so "Walk" and "walk" are two
             // actions and their files two files.
             p.manifest["actions"]["Walk"] = action(p, "walk");
             p.manifest["actions"]["Walk"]["file"] = "Walk.png";
             p.files.push_back({"Walk.png", "http://"});
         },
         ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto payload = valid_payload();
        row.change(payload);
        auto result = validate_claim_payload(payload);
        // A failure does not end the loop, so the remaining rows still run. The error is read just
        // when the check fails, as gtest evaluates the message only then.
        EXPECT_TRUE(result.has_value()) << result.error();
    }
}

// Checks the values that come out, where the tables above look at nothing but success or the error
// text.
TEST(ValidateClaimPayload, AnswersTheTypedManifest) {
    auto payload = valid_payload();
    // Not a boolean, so it is expected to come out as false rather than as an error.
    action(payload, "walk")["mirrorForLeft"] = "yes";
    // Given as text here, and expected as the same number that the payload normally holds.
    action(payload, "idle")["speechTriggerProbability"] = "0.25";
    auto result = validate_claim_payload(payload);
    ASSERT_TRUE(result.has_value()) << result.error();

    ValidatedManifest expected;
    expected.format = "zanther-pet-sprite-multi-v1";
    expected.default_action = "idle";
    expected.resource_version = "v3";
    // The display name is " 发呆 " in the payload and loses its spaces. The numbers after the
    // cooldown of 5000 are frame count, width, height and duration, followed by looped and
    // mirror_for_left.
    expected.actions["idle"] = {"发呆", testing::IDLE_SPRITE, "idle.jsonl", 0.25, 5000, 8, 64, 32, 120, false, true};
    // The empty values are the display name, speech file, probability and cooldown, which "walk"
    // does not have.
    expected.actions["walk"] = {std::nullopt, "walk.png", std::nullopt, std::nullopt, std::nullopt, 6,
                                48,           40,         90,           true,         false};
    EXPECT_EQ(*result, expected);

    // The same payload is used again with a numeric version, which must come out as text because
    // it names a folder.
    payload.resource_version = parse("12");
    // Otherwise the manifest's "v3" would be compared with 12 and refused.
    payload.manifest.erase("resourceVersion");
    auto numbered = validate_claim_payload(payload);
    ASSERT_TRUE(numbered.has_value()) << numbered.error();
    EXPECT_EQ(numbered->resource_version, "12");
}

}  // namespace
}  // namespace petpacks
