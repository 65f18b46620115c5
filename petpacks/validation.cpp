/*
 * Checks a claim payload and turns it into a typed manifest, or answers the text of the first rule
 * it breaks. Control runs from the pet key and version through the manifest's head fields to its
 * actions, and ends with the download list. While the actions are checked, the file names they use
 * gather in one shared set, which must finally equal the set of names in the download list. The
 * order of the checks is part of the behaviour, since it decides which text a payload with several
 * faults gets.
 */
#include <charconv>
#include <cmath>
#include <set>

#include "petpacks/detail/pack_files.hpp"
#include "petpacks/detail/text.hpp"
#include "petpacks/petpacks.hpp"
#include "records/text.hpp"

namespace petpacks {
namespace {

using nlohmann::json;

constexpr std::string_view MANIFEST_FORMAT = "zanther-pet-sprite-multi-v1";
// A lower bound without an upper one: 3 passes, and so does 99.
constexpr std::uint64_t MIN_ASSET_VERSION = 3;
// Needed just by actions that carry a speech file; a version 3 pack without speech is valid.
constexpr std::uint64_t SPEECH_ASSET_VERSION = 4;
constexpr std::size_t KEY_LIMIT = 64;
// Counted with records::char_count on the trimmed name, so surrounding spaces do not use up the
// limit.
constexpr std::size_t DISPLAY_NAME_LIMIT = 32;

// A JSON number held as an unsigned 64-bit integer: no sign, fraction or exponent.
bool is_integer(const json& value) { return value.is_number_unsigned(); }

// The value under `key` of an object; null when the key is absent or `object` is no object.
const json* member(const json& object, std::string_view key) {
    // A value that is no object acts like an object without keys. An action given as the text
    // "walk.png" therefore fails later for its missing "file".
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    // The pointer leads into the caller's JSON and lasts as long as that value is left alone. A
    // key holding JSON null gives a non-null pointer, so callers can tell null from absent.
    return found == object.end() ? nullptr : &*found;
}

// Keeps ASCII letters, digits, '-' and '_' of the text, at most `limit` of them.
std::string key_char_filter(std::string_view text, std::size_t limit) {
    std::string kept;
    for (char c : text) {
        // Stopping at the limit is what makes overlong keys fail: 65 letters come back as 64,
        // which no longer equals the input in passes_key_rule.
        if (kept.size() == limit) break;
        // The ranges are spelled out so that the result does not depend on the locale; bytes of
        // non-ASCII characters fall outside them and are dropped.
        const bool allowed =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (allowed) kept.push_back(c);
    }
    return kept;
}

std::string sanitize_key(std::string_view text) { return key_char_filter(text, KEY_LIMIT); }

// The key rule: 1 to 64 of A-Z, a-z, 0-9, '-', '_', nothing trimmed.
bool passes_key_rule(std::string_view text) { return !text.empty() && sanitize_key(text) == text; }

std::string action_error(std::string_view text, std::string_view action_name) {
    return detail::fill(text, {action_name});
}

constexpr std::string_view DISPLAY_NAME_INVALID = "动作 {} 的显示名称无效";

// Gives three answers: no value when the key is absent, the trimmed name when it is usable, and an
// error for anything else, including JSON null and text made up of spaces.
records::Result<std::optional<std::string>> read_action_display_name(const json& action, std::string_view action_name) {
    const json* name = member(action, "name");
    if (name == nullptr) return std::nullopt;
    if (name->is_string()) {
        const std::string_view trimmed = records::trim_white_space(name->get_ref<const std::string&>());
        // Length and control characters are judged after trimming, so a tab between two letters is
        // refused while " 发呆 " passes as "发呆".
        if (!trimmed.empty() && records::char_count(trimmed) <= DISPLAY_NAME_LIMIT &&
            !records::has_control_char(trimmed)) {
            return std::string(trimmed);
        }
    }
    return std::unexpected(action_error(DISPLAY_NAME_INVALID, action_name));
}

// A decimal floating-point text: sign, digits with an optional point (at least one
// digit), optional exponent; or the words for infinity and not-a-number in any case.
std::optional<double> parse_decimal(std::string_view text) {
    // std::from_chars accepts no leading '+', so the sign is taken off here and put back on
    // return.
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // These words parse successfully; it is the caller's finite check that refuses them as a
    // probability.
    if (records::ascii_equal_ignoring_case(text, "inf") || records::ascii_equal_ignoring_case(text, "infinity")) {
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (records::ascii_equal_ignoring_case(text, "nan")) return std::nan("");
    // The scan below fixes the accepted grammar before std::from_chars runs, which by itself would
    // allow more. For "+-1" the plus is removed, the scan finds no digit at the minus, and the
    // text is refused, though from_chars would read "-1".
    std::size_t at = 0;
    // Digits on both sides of the point are added up, so ".5" and "5." pass and "." does not.
    std::size_t digits = 0;
    const auto skip_digits = [&] {
        std::size_t n = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++n;
        return n;
    };
    digits += skip_digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        digits += skip_digits();
    }
    if (digits == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (skip_digits() == 0) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Beyond the range of a double: a negative exponent underflows to zero, anything
        // else overflows to infinity (which then fails the range check).
        const std::size_t exponent = text.find_first_of("eE");
        // Reading the character after the exponent mark stays within the text because the scan
        // required a digit there. "1e-400" becomes 0.0 and "1e400" becomes infinity.
        value = exponent != std::string_view::npos && text[exponent + 1] == '-' ? 0.0 : HUGE_VAL;
    } else if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<double> read_speech_trigger_probability(const json& action) {
    const json* value = member(action, "speechTriggerProbability");
    if (value == nullptr) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return parse_decimal(records::trim_white_space(value->get_ref<const std::string&>()));
    return std::nullopt;
}

constexpr std::string_view ACTION_NUMBER_INVALID = "动作 {} 的 {} 无效";

records::Result<std::uint64_t> read_action_number(const json& action, std::string_view action_name,
                                                  std::string_view key) {
    const json* value = member(action, key);
    // Zero, a negative number, 100.0 and the text "32" all end in the same error as an absent key.
    // The type test has to stand before the reads, since get would convert a floating-point number
    // without complaint.
    if (value != nullptr && is_integer(*value) && value->get<std::uint64_t>() >= 1) return value->get<std::uint64_t>();
    return std::unexpected(detail::fill(ACTION_NUMBER_INVALID, {action_name, key}));
}

// The tests compare these texts in full, so a change of wording has to be made there too. Texts
// with {} go through detail::fill, the others are returned as they are.
constexpr std::string_view ACTION_NAME_INVALID = "桌宠资源包含无效动作名称";
constexpr std::string_view ACTION_PNG_INVALID = "动作 {} 的 PNG 路径无效";
constexpr std::string_view DUPLICATE_PNG = "桌宠资源清单包含重复 PNG 文件";
constexpr std::string_view SPEECH_NEEDS_VERSION_4 = "动作 {} 的话语需要 assetVersion 4";
constexpr std::string_view SPEECH_PATH_INVALID = "动作 {} 的话语路径无效";
constexpr std::string_view DUPLICATE_SPEECH = "桌宠资源清单包含重复话语文件";
constexpr std::string_view SPEECH_PROBABILITY_INVALID = "动作 {} 的话语触发概率无效";
constexpr std::string_view SPEECH_COOLDOWN_INVALID = "动作 {} 的话语冷却时间无效";
constexpr std::string_view LOOP_MISSING = "动作 {} 缺少 loop";

// Step 9 for one action; the file names it uses join `file_names`.
records::Result<ValidatedAction> validate_action(const std::string& name, const json& action,
                                                 std::uint64_t asset_version, std::set<std::string>& file_names) {
    // The plain key rule is enough here because an action name does not become a folder or file
    // name, so "CON" is allowed. Checking it first also means the messages below contain only
    // names that passed.
    if (!passes_key_rule(name)) return std::unexpected(std::string(ACTION_NAME_INVALID));

    ValidatedAction validated;
    const json* file = member(action, "file");
    if (file == nullptr || !file->is_string() || !is_valid_png_file_name(file->get_ref<const std::string&>())) {
        return std::unexpected(action_error(ACTION_PNG_INVALID, name));
    }
    validated.file = file->get<std::string>();
    // The set is shared by all actions, so a failed insert means that an earlier action already
    // uses this file.
    if (!file_names.insert(validated.file).second) return std::unexpected(std::string(DUPLICATE_PNG));

    const json* speech = member(action, "speechFile");
    // JSON null counts as no speech. The probability and cooldown are then never read, so junk in
    // them does no harm.
    if (speech != nullptr && !speech->is_null()) {
        // Comes before the type check: in a version 3 pack, a speechFile of 5 is answered with the
        // version text, not the path text.
        if (asset_version < SPEECH_ASSET_VERSION) return std::unexpected(action_error(SPEECH_NEEDS_VERSION_4, name));
        if (!speech->is_string() || !is_safe_file_name(speech->get_ref<const std::string&>(), "jsonl")) {
            return std::unexpected(action_error(SPEECH_PATH_INVALID, name));
        }
        validated.speech_file = speech->get<std::string>();
        if (!file_names.insert(*validated.speech_file).second) return std::unexpected(std::string(DUPLICATE_SPEECH));

        // The finite test is needed beside the range test because NaN is neither below 0 nor above
        // 1 and would slip through the comparisons.
        const auto probability = read_speech_trigger_probability(action);
        // Negative zero compares equal to 0 and passes.
        if (!probability || !std::isfinite(*probability) || *probability < 0.0 || *probability > 1.0) {
            return std::unexpected(action_error(SPEECH_PROBABILITY_INVALID, name));
        }
        validated.speech_trigger_probability = *probability;
        const json* cooldown = member(action, "speechCooldownMs");
        // Unlike the frame numbers, a cooldown of 0 is allowed; 1.5 is not, as it is no integer.
        if (cooldown == nullptr || !is_integer(*cooldown)) {
            return std::unexpected(action_error(SPEECH_COOLDOWN_INVALID, name));
        }
        validated.speech_cooldown_ms = cooldown->get<std::uint64_t>();
    }

    auto display_name = read_action_display_name(action, name);
    if (!display_name) return std::unexpected(std::move(display_name.error()));
    validated.display_name = std::move(*display_name);

    // Runs parallel to NUMBER_KEYS: entry i receives the value of key i, so both lists must change
    // together. Their order also decides which bad number is reported first.
    std::uint64_t* const numbers[] = {&validated.frame_count, &validated.frame_width, &validated.frame_height,
                                      &validated.frame_duration_ms};
    constexpr std::string_view NUMBER_KEYS[] = {"frameCount", "frameWidth", "frameHeight", "frameDurationMs"};
    for (std::size_t i = 0; i < std::size(NUMBER_KEYS); ++i) {
        auto number = read_action_number(action, name, NUMBER_KEYS[i]);
        if (!number) return std::unexpected(std::move(number.error()));
        *numbers[i] = *number;
    }

    const json* loop = member(action, "loop");
    // Required and strictly boolean, so the text "true" is refused.
    if (loop == nullptr || !loop->is_boolean()) return std::unexpected(action_error(LOOP_MISSING, name));
    validated.looped = loop->get<bool>();
    const json* mirror = member(action, "mirrorForLeft");
    // Optional and lenient: an absent key or a value of another type, such as "yes", means false
    // and raises no error.
    validated.mirror_for_left = mirror != nullptr && mirror->is_boolean() && mirror->get<bool>();
    return validated;
}

constexpr std::string_view PET_KEY_INVALID = "服务端返回的桌宠目录键无效";
constexpr std::string_view VERSION_MISSING = "桌宠资源版本缺失或无效";
constexpr std::string_view VERSION_FORMAT_INVALID = "桌宠资源版本格式无效";

// Step 2: the version text that names the pack's version directory.
records::Result<std::string> resource_version_text(const json& version) {
    if (version.is_string()) {
        const auto& text = version.get_ref<const std::string&>();
        // Trimming serves just to pick the message. Three spaces count as missing, while " v3"
        // goes on untrimmed and fails the key rule because of its space.
        if (records::trim_white_space(text).empty()) return std::unexpected(std::string(VERSION_MISSING));
        if (!detail::passes_folder_key_rule(text)) return std::unexpected(std::string(VERSION_FORMAT_INVALID));
        return text;
    }
    // The number 7 becomes the text "7". Zero, -3, 3.0 and 1e2 fall through to the missing text.
    if (is_integer(version) && version.get<std::uint64_t>() >= 1) return std::to_string(version.get<std::uint64_t>());
    return std::unexpected(std::string(VERSION_MISSING));
}

constexpr std::string_view MANIFEST_INVALID = "服务端返回的桌宠清单无效";
constexpr std::string_view FORMAT_UNSUPPORTED = "桌宠资源格式不受支持";
constexpr std::string_view ASSET_VERSION_MISSING = "桌宠资源清单缺少 assetVersion";
constexpr std::string_view ASSET_VERSION_TOO_OLD = "桌宠资源清单版本过旧";
constexpr std::string_view VERSION_MISMATCH = "桌宠资源版本与清单不一致";
constexpr std::string_view DEFAULT_ACTION_MISSING = "桌宠资源清单缺少默认动作";
constexpr std::string_view NO_ACTIONS = "桌宠资源清单没有可用动作";
constexpr std::string_view DEFAULT_ACTION_UNKNOWN = "桌宠默认动作不存在";
constexpr std::string_view DOWNLOAD_PATH_INVALID = "待下载资源包含无效路径或文件类型";
constexpr std::string_view DOWNLOAD_URL_INVALID = "资源 {} 的下载地址无效";
constexpr std::string_view DUPLICATE_DOWNLOAD = "待下载资源包含重复文件";
constexpr std::string_view TOO_MANY_DOWNLOADS = "待下载资源文件过多（最多 {} 个）";
constexpr std::string_view FILES_MISMATCH = "桌宠资源清单与待下载文件不一致";

}  // namespace

// Pet keys and version texts become folder names under pets/, so they also follow the
// pack's file-name rule against device names: a folder named CON cannot exist on Windows.
bool detail::passes_folder_key_rule(std::string_view text) {
    // The device-name test is kept apart from the key rule because action names need the latter
    // alone.
    return passes_key_rule(text) && !detail::is_reserved_device_name(text);
}

// Returns at the first failure, so the order of the steps below is visible to callers and pinned
// by tests. The payload is left unchanged and the result holds its own copies.
records::Result<ValidatedManifest> validate_claim_payload(const records::ClaimPayload& payload) {
    const auto fail = [](std::string_view text) { return std::unexpected(std::string(text)); };
    if (!detail::passes_folder_key_rule(payload.pet_key)) return fail(PET_KEY_INVALID);
    auto version = resource_version_text(payload.resource_version);
    if (!version) return std::unexpected(std::move(version.error()));

    const json& manifest = payload.manifest;
    if (!manifest.is_object()) return fail(MANIFEST_INVALID);
    const json* format = member(manifest, "format");
    // The type is tested before get_ref, which throws when the value is no string.
    if (format == nullptr || !format->is_string() || format->get_ref<const std::string&>() != MANIFEST_FORMAT) {
        return fail(FORMAT_UNSUPPORTED);
    }
    const json* asset_version = member(manifest, "assetVersion");
    // A version written as "3" or 3.0 is no integer and gets the same answer as an absent one.
    if (asset_version == nullptr || !is_integer(*asset_version)) return fail(ASSET_VERSION_MISSING);
    if (asset_version->get<std::uint64_t>() < MIN_ASSET_VERSION) return fail(ASSET_VERSION_TOO_OLD);
    // Compared as written, so the number 7, the text "7" and 7.0 are three versions.
    if (const json* manifest_version = member(manifest, "resourceVersion");
        manifest_version != nullptr &&
        records::write_json(*manifest_version) != records::write_json(payload.resource_version)) {
        // A manifest without the key skips the comparison, but one holding null is compared and
        // does not match, since a null payload version was refused above.
        return fail(VERSION_MISMATCH);
    }
    const json* default_action = member(manifest, "defaultAction");
    // Checks just that there is a non-empty text. Whether it names an action can be told only
    // after the loop below.
    if (default_action == nullptr || !default_action->is_string() ||
        default_action->get_ref<const std::string&>().empty()) {
        return fail(DEFAULT_ACTION_MISSING);
    }
    const json* actions = member(manifest, "actions");
    if (actions == nullptr || !actions->is_object() || actions->empty()) return fail(NO_ACTIONS);

    ValidatedManifest validated;
    validated.format = std::string(MANIFEST_FORMAT);
    validated.default_action = default_action->get<std::string>();
    validated.resource_version = std::move(*version);
    // Filled by validate_action and compared with the download list at the end.
    std::set<std::string> manifest_files;
    // The JSON object keeps its keys in byte order, the order the checks run in.
    for (const auto& [name, action] : actions->items()) {
        auto checked = validate_action(name, action, asset_version->get<std::uint64_t>(), manifest_files);
        if (!checked) return std::unexpected(std::move(checked.error()));
        validated.actions.emplace(name, std::move(*checked));
    }
    // Names are compared exactly and untrimmed, so " idle" does not find "idle".
    if (!validated.actions.contains(validated.default_action)) return fail(DEFAULT_ACTION_UNKNOWN);

    // The size is checked before the entries, so an overlong list gets this answer even when it
    // contains a bad name. Exactly MAX_PACK_FILES entries pass.
    if (payload.files.size() > MAX_PACK_FILES) {
        return std::unexpected(detail::fill(TOO_MANY_DOWNLOADS, {std::to_string(MAX_PACK_FILES)}));
    }
    std::set<std::string> listed_files;
    for (const auto& file : payload.files) {
        // Stands before the URL check, so that a path put into the URL message has already passed
        // the file-name rule.
        if (!detail::is_pack_file_name(file.path)) return fail(DOWNLOAD_PATH_INVALID);
        if (!file.url.starts_with("https://") && !file.url.starts_with("http://")) {
            return std::unexpected(detail::fill(DOWNLOAD_URL_INVALID, {file.path}));
        }
        // Repeats must be caught here because a set would swallow them and the comparison below
        // would still succeed.
        if (!listed_files.insert(file.path).second) return fail(DUPLICATE_DOWNLOAD);
    }
    // Set equality works both ways: a file the manifest uses but the list lacks fails, and so does
    // a listed file that no action uses. The order of the list does not matter.
    if (listed_files != manifest_files) return fail(FILES_MISMATCH);
    return validated;
}

}  // namespace petpacks
