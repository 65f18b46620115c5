// The capture command, the worker run and the worker's output protocol.
#include "capture/capture.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "capture/detail/child_process.hpp"
#include "capture/detail/worker_protocol.hpp"
#include "records/text.hpp"

namespace capture {

using records::CaptureResult;
using records::Result;

namespace {

constexpr std::string_view SUGGESTED_NAME_PREFIX = "ZorblinNimb截图-";
constexpr std::string_view SUGGESTED_NAME_SUFFIX = ".png";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The first line of text (up to the first line feed, a carriage return before it
// removed), and the rest after that line feed.
std::pair<std::string_view, std::string_view> split_line(std::string_view text) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    const std::string_view rest = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return {line, rest};
}

// The next line of the remaining text, its line end removed and trimmed; empty when
// nothing remains.
std::string_view first_output_line(std::string_view remaining) {
    return records::trim_white_space(split_line(remaining).first);
}

constexpr std::string_view WORKER_NOT_STARTED = "无法启动系统截屏";
constexpr std::string_view WORKER_FAILED = "系统截屏失败";
constexpr std::string_view CAPTURE_CANCELLED = "截屏已取消";
constexpr std::string_view NO_VALID_RESULT = "系统截屏没有返回有效结果";

using detail::ANSWER_CANCELLED;
using detail::ANSWER_COPIED;
using detail::ANSWER_SAVED;

Result<CaptureResult> read_worker_answer(const detail::ChildOutcome& outcome) {
    if (outcome.exit_code != 0) {
        const std::string error = records::decode_utf8_lossy(outcome.standard_error);
        const std::string_view cause = records::trim_white_space(error);
        if (cause.empty()) return std::unexpected(std::string(detail::worker_failed_silently()));
        return std::unexpected(records::with_cause(WORKER_FAILED, cause));
    }
    const std::string output = records::decode_utf8_lossy(outcome.standard_output);
    const std::string_view answer = records::trim_white_space(output);
    if (answer == ANSWER_CANCELLED) return std::unexpected(std::string(CAPTURE_CANCELLED));

    const auto [first, rest] = split_line(answer);
    if (first == ANSWER_COPIED) return CaptureResult{.copied = true, .saved = false, .path = std::nullopt};
    if (first == ANSWER_SAVED) {
        const std::string_view path = first_output_line(rest);
        if (path.empty()) return CaptureResult{.copied = true, .saved = false, .path = std::nullopt};
        return CaptureResult{.copied = true, .saved = true, .path = std::string(path)};
    }
    return std::unexpected(std::string(NO_VALID_RESULT));
}

}  // namespace

std::string suggested_file_name(std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::int64_t unix_seconds = seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
    std::string name(SUGGESTED_NAME_PREFIX);
    name += std::to_string(unix_seconds);
    name += SUGGESTED_NAME_SUFFIX;
    return name;
}

Result<CaptureResult> run_region_capture(const WorkerCommand& worker) {
    const std::string file_name = suggested_file_name(std::chrono::system_clock::now());
    std::vector<std::string> args = worker.args;
    for (auto& arg : args) replace_all(arg, FILE_NAME_PLACEHOLDER, file_name);

    auto outcome = detail::run_child(worker.program, args);
    if (!outcome) return std::unexpected(records::with_cause(WORKER_NOT_STARTED, outcome.error()));
    return read_worker_answer(*outcome);
}

namespace {

constexpr std::string_view PREPARE_FAILED = "无法准备截屏";
constexpr std::string_view HIDE_FAILED = "无法暂时隐藏桌宠";
constexpr std::string_view TASK_ENDED = "截屏任务意外结束";
constexpr std::string_view UNKNOWN_TASK_FAILURE = "未知异常";

// Runs the worker on the blocking pool so no run-time worker is held while the user
// selects. The answer lives in shared storage because a pool that fails us may still
// run the work later.
Result<CaptureResult> run_on_blocking_pool(webshell::App& app, const WorkerCommand& worker) {
    auto answer = std::make_shared<Result<CaptureResult>>(std::unexpected(std::string(NO_VALID_RESULT)));
    try {
        auto done = app.spawn_blocking([answer, worker] { *answer = run_region_capture(worker); });
        done.get();
    } catch (const std::exception& e) {
        return std::unexpected(records::with_cause(TASK_ENDED, e.what()));
    } catch (...) {
        return std::unexpected(records::with_cause(TASK_ENDED, UNKNOWN_TASK_FAILURE));
    }
    return std::move(*answer);
}

}  // namespace

Result<CaptureResult> capture_screen_region(webshell::App& app, const WorkerCommand& worker) {
    const auto window = app.get_window(records::PET_WINDOW_LABEL);
    if (!window) return std::unexpected(records::pet_window_not_found());
    // Click-through stays off afterwards; the page turns it on again when it wants it.
    if (auto r = window->set_ignore_cursor_events(false); !r) {
        return std::unexpected(records::with_cause(PREPARE_FAILED, r.error()));
    }
    if (auto r = window->hide(); !r) return std::unexpected(records::with_cause(HIDE_FAILED, r.error()));

    auto answer = run_on_blocking_pool(app, worker);
    // The pet comes back on every outcome; failing to bring it back must not hide the answer.
    (void)window->show();
    (void)window->set_focus();
    return answer;
}

Result<CaptureResult> capture_screen_region(webshell::App& app) {
    return capture_screen_region(app, platform_worker());
}

}  // namespace capture
