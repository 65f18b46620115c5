// The records the native core exchanges as JSON (with the page, its data files,
// the pet service and pack files), their compact and pretty writers and their
// strict readers, plus the strict parser for free JSON values. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/result.hpp"

namespace records {

// ---------------------------------------------------------------------------
// Records. Fields are in the order their JSON keys are written.

struct TodoItem {
    std::string id;
    std::string title;
    std::uint64_t created_at = 0;         // Unix ms
    std::optional<std::uint64_t> due_at;  // Unix ms
    std::optional<std::uint64_t> reminder_minutes;
    bool reminder_content_hidden = false;
    std::optional<std::uint64_t> reminder_repeat_minutes;
    std::optional<std::uint64_t> reminded_at;   // Unix ms
    std::optional<std::uint64_t> completed_at;  // Unix ms

    friend bool operator==(const TodoItem&, const TodoItem&) = default;
};

struct LocalAction {
    std::optional<std::string> name;  // display name
    std::optional<std::string> preview_path;
    std::optional<std::string> sprite_path;
    std::optional<std::uint64_t> frame_count;
    std::optional<std::uint64_t> frame_width;
    std::optional<std::uint64_t> frame_height;
    std::optional<std::uint64_t> frame_duration_ms;
    std::optional<bool> looped;
    std::optional<bool> mirror_for_left;
    std::optional<std::string> speech_path;
    std::optional<double> speech_trigger_probability;
    std::optional<std::uint64_t> speech_cooldown_ms;

    friend bool operator==(const LocalAction&, const LocalAction&) = default;
};

struct LocalPet {
    std::optional<std::uint64_t> pet_id;
    std::string pet_key;
    std::string name;
    nlohmann::json resource_version;  // free value, null allowed
    std::string format;
    std::string default_action;
    std::optional<std::string> cover_path;
    std::optional<std::string> manifest_path;
    std::optional<std::string> resource_path;
    std::optional<nlohmann::json> manifest;  // free value; a stored null reads as absent
    // Ordered by the bytes of the action names.
    std::map<std::string, LocalAction> actions;
};

// Both fields absent means nothing is claimed.
struct DesktopState {
    std::optional<LocalPet> pet;
    std::optional<std::uint64_t> claimed_at;  // Unix seconds
};

struct SpeechLine {
    std::string text;
    double weight = 0;

    friend bool operator==(const SpeechLine&, const SpeechLine&) = default;
};

// The body of a claim request to the pet service. Only written, compact.
struct ClaimRequest {
    std::string claim_code;  // normalised
};

struct ClaimFile {
    std::string path;
    std::string url;

    friend bool operator==(const ClaimFile&, const ClaimFile&) = default;
};

struct ClaimPayload {
    std::string pet_key;
    nlohmann::json resource_version;  // free value, null allowed
    nlohmann::json manifest;          // free value, null allowed
    std::vector<ClaimFile> files;     // in the order given
};

struct ApiEnvelope {
    std::uint64_t code = 0;
    std::string message;  // empty when the key is missing
    std::optional<ClaimPayload> data;
};

struct ClaimProgress {
    std::string phase;
    std::string message;
    std::uint64_t completed_files = 0;
    std::uint64_t total_files = 0;
    std::uint64_t concurrency = 0;
    std::optional<std::uint64_t> attempt;
    std::optional<std::uint64_t> max_attempts;
};

struct AppUpdateStatus {
    bool configured = false;
    bool available = false;
    std::string current_version;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
};

// The three variants of AppUpdateDownloadEvent ("Started", "Progress", "Finished").
struct UpdateDownloadStarted {
    std::optional<std::uint64_t> content_length;
};
struct UpdateDownloadProgress {
    std::uint64_t chunk_length = 0;
};
struct UpdateDownloadFinished {};
using AppUpdateDownloadEvent = std::variant<UpdateDownloadStarted, UpdateDownloadProgress, UpdateDownloadFinished>;

struct CaptureResult {
    bool copied = false;
    bool saved = false;
    std::optional<std::string> path;
};

struct CursorPosition {
    double x = 0;
    double y = 0;
};

struct PetMoveResult {
    bool hit_boundary = false;
    std::int32_t x = 0;
};

// The pet's window: the label the application context gives it, by which the commands
// find it, and their error text when no window has it.
inline constexpr std::string_view PET_WINDOW_LABEL = "main";
[[nodiscard]] std::string pet_window_not_found();

// ---------------------------------------------------------------------------
// Writers. Compact: no white space between tokens. Pretty: two-space indent,
// "key": value, empty containers as [] / {}, no line feed after the last bracket.
// Non-finite f64 values are written as null. Writers never fail.

[[nodiscard]] std::string to_json(const TodoItem& item);
[[nodiscard]] std::string to_json(std::span<const TodoItem> items);
[[nodiscard]] std::string to_json(const LocalAction& action);
[[nodiscard]] std::string to_json(const LocalPet& pet);
[[nodiscard]] std::string to_json(const DesktopState& state);
[[nodiscard]] std::string to_json(const SpeechLine& line);
[[nodiscard]] std::string to_json(std::span<const SpeechLine> lines);
[[nodiscard]] std::string to_json(const ClaimRequest& request);
[[nodiscard]] std::string to_json(const ClaimProgress& progress);
[[nodiscard]] std::string to_json(const AppUpdateStatus& status);
[[nodiscard]] std::string to_json(const AppUpdateDownloadEvent& event);
[[nodiscard]] std::string to_json(const CaptureResult& result);
[[nodiscard]] std::string to_json(const CursorPosition& position);
[[nodiscard]] std::string to_json(const PetMoveResult& result);

[[nodiscard]] std::string to_json_pretty(const TodoItem& item);
[[nodiscard]] std::string to_json_pretty(std::span<const TodoItem> items);
[[nodiscard]] std::string to_json_pretty(const LocalAction& action);
[[nodiscard]] std::string to_json_pretty(const LocalPet& pet);
[[nodiscard]] std::string to_json_pretty(const DesktopState& state);
[[nodiscard]] std::string to_json_pretty(const SpeechLine& line);
[[nodiscard]] std::string to_json_pretty(std::span<const SpeechLine> lines);
[[nodiscard]] std::string to_json_pretty(const ClaimProgress& progress);
[[nodiscard]] std::string to_json_pretty(const AppUpdateStatus& status);
[[nodiscard]] std::string to_json_pretty(const AppUpdateDownloadEvent& event);
[[nodiscard]] std::string to_json_pretty(const CaptureResult& result);
[[nodiscard]] std::string to_json_pretty(const CursorPosition& position);
[[nodiscard]] std::string to_json_pretty(const PetMoveResult& result);

// A free value, objects with keys in byte order; bad UTF-8 in strings is
// replaced rather than thrown on.
[[nodiscard]] std::string write_json(const nlohmann::json& value);
[[nodiscard]] std::string write_json_pretty(const nlohmann::json& value);

// ---------------------------------------------------------------------------
// Readers. Input is raw bytes holding exactly one JSON value (JSON white space
// around it allowed; a byte-order mark or any other byte is a fault). Strings
// must be valid UTF-8; nesting deeper than 128 is a fault. A record key given
// twice is a fault; unknown keys are skipped. The error is a short English
// description naming the key or the kinds, ending in the line and column.

[[nodiscard]] Result<std::vector<TodoItem>> read_todo_list(std::string_view bytes);
[[nodiscard]] Result<DesktopState> read_desktop_state(std::string_view bytes);
[[nodiscard]] Result<SpeechLine> read_speech_line(std::string_view bytes);
[[nodiscard]] Result<ApiEnvelope> read_api_envelope(std::string_view bytes);

// A free JSON document under the same rules; in objects a repeated key keeps
// the later value. Integers 0..2^64-1 are unsigned, negative ones that fit are
// signed, everything else (1.0, 1e3, huge integers) is a float.
[[nodiscard]] Result<nlohmann::json> parse_json_strict(std::string_view bytes);

// Deep equality of free values that tells floats from integers (1 != 1.0);
// unsigned and signed integers compare by value. Objects compare as key sets.
[[nodiscard]] bool same_json(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace records
