// In-memory window, monitor and application for tests of system code: no display,
// every fact settable, every operation recorded and each one able to fail.
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "webshell/app.hpp"
#include "webshell/invoke.hpp"
#include "webshell/window.hpp"

namespace webshell::testing {

// A window made of plain fields. A test sets them to choose what the getters answer and reads them
// to see what the setters did. Apart from label, each operation first goes through fail, which
// records the call and may end it with an error before a field changes.
class FakeWindow : public Window {
public:
    explicit FakeWindow(std::string label = "main") : m_label(std::move(label)) {}

    // Facts, in physical pixels like the real window's.
    std::optional<Monitor> monitor = Monitor{{0, 0, 1920, 1040}, 1.0};
    // Answered by scale_factor; set_size uses it only when there is no monitor.
    double window_scale = 1.0;
    PhysicalPosition position{100, 100};
    PhysicalSize size{280, 350};
    bool ignores_cursor = false;
    bool visible = true;
    bool focused = false;

    // Operation names ("current_monitor", "hide", ...) that answer this error.
    std::map<std::string, std::string> failures;
    // Every operation in the order asked, with its arguments.
    std::vector<std::string> calls;

    std::string label() const override { return m_label; }

    Result<std::optional<Monitor>> current_monitor() override {
        if (auto e = fail("current_monitor")) return std::unexpected(*e);
        return monitor;
    }
    Result<double> scale_factor() override {
        if (auto e = fail("scale_factor")) return std::unexpected(*e);
        return window_scale;
    }
    Result<PhysicalPosition> outer_position() override {
        if (auto e = fail("outer_position")) return std::unexpected(*e);
        return position;
    }
    Result<PhysicalSize> outer_size() override {
        if (auto e = fail("outer_size")) return std::unexpected(*e);
        return size;
    }
    // Takes logical units and stores physical pixels, as outer_size reports them. With a monitor
    // scale of 1.5, 280 by 350 is stored as 420 by 525, while logical_size keeps the numbers asked
    // for.
    Result<void> set_size(double w, double h) override {
        if (auto e = fail("set_size", fmt(w) + "x" + fmt(h))) return std::unexpected(*e);
        const double f = monitor ? monitor->scale_factor : window_scale;
        size = {static_cast<std::uint32_t>(std::lround(w * f)), static_cast<std::uint32_t>(std::lround(h * f))};
        logical_size = {w, h};
        return {};
    }
    Result<void> set_position(PhysicalPosition p) override {
        if (auto e = fail("set_position", std::to_string(p.x) + "," + std::to_string(p.y))) return std::unexpected(*e);
        position = p;
        return {};
    }
    Result<void> set_ignore_cursor_events(bool ignore) override {
        if (auto e = fail("set_ignore_cursor_events", ignore ? "true" : "false")) return std::unexpected(*e);
        ignores_cursor = ignore;
        return {};
    }
    Result<void> hide() override {
        if (auto e = fail("hide")) return std::unexpected(*e);
        visible = false;
        return {};
    }
    Result<void> show() override {
        if (auto e = fail("show")) return std::unexpected(*e);
        visible = true;
        return {};
    }
    Result<void> set_focus() override {
        if (auto e = fail("set_focus")) return std::unexpected(*e);
        focused = true;
        return {};
    }
    // Changes no field; the entry in calls is the only trace of a drag.
    Result<void> start_dragging() override {
        if (auto e = fail("start_dragging")) return std::unexpected(*e);
        return {};
    }
    Result<void> close() override {
        if (auto e = fail("close")) return std::unexpected(*e);
        // Only marks the window: visible stays as it was, and the window is still found through
        // FakeApp.
        closed = true;
        return {};
    }

    std::pair<double, double> logical_size{0, 0};
    bool closed = false;

private:
    // Gives short numbers for the call log: to_string makes "280.000000", dropping the zeros
    // leaves "280.", and dropping the dot leaves "280". 1.5 becomes "1.5".
    static std::string fmt(double v) {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }
    // Records the call before looking for a failure, so failed operations appear in calls too. The
    // entry carries the arguments, as in "set_size(280x350)", but failures is searched by the bare
    // name, and a failure repeats until the test removes it.
    std::optional<std::string> fail(const std::string& op, const std::string& arg = {}) {
        std::lock_guard lock(m_mutex);
        calls.push_back(arg.empty() ? op : op + "(" + arg + ")");
        auto it = failures.find(op);
        if (it == failures.end()) return std::nullopt;
        return it->second;
    }
    std::string m_label;
    std::mutex m_mutex;
};

// Each operation has its own optional error. While that is set the operation fails and enabled
// keeps its value.
class FakeAutostart : public Autostart {
public:
    bool enabled = false;
    std::optional<std::string> read_error, enable_error, disable_error;
    Result<bool> is_enabled() override {
        if (read_error) return std::unexpected(*read_error);
        return enabled;
    }
    Result<void> enable() override {
        if (enable_error) return std::unexpected(*enable_error);
        enabled = true;
        return {};
    }
    Result<void> disable() override {
        if (disable_error) return std::unexpected(*disable_error);
        enabled = false;
        return {};
    }
};

// An application whose answers are public fields. Spawned tasks run on real threads, so a test
// calls join_tasks before it reads what they changed.
class FakeApp : public App {
public:
    FakeApp() { windows["main"] = std::make_shared<FakeWindow>("main"); }
    // Destroying a std::thread that was not joined ends the process. Joining in the destructor
    // body also lets the tasks finish while the fields they use still exist.
    ~FakeApp() override { join_tasks(); }

    std::map<std::string, std::shared_ptr<FakeWindow>> windows;
    // Holds a Result, so a test can assign an error here to make cursor_position fail.
    Result<CursorPoint> cursor = CursorPoint{0, 0};
    bool button_down = false;
    // No folder until the test gives one: code that reaches for it without one fails.
    Result<std::filesystem::path> data_dir = std::unexpected(std::string("no data folder in this test"));
    FakeAutostart autostart_facility;
    ManagedState states;
    std::vector<std::string> arguments;
    bool restart_flag = false;
    std::optional<std::string> exit_request_error;
    std::vector<int> exit_requests;
    int cleanups = 0;

    // Throws std::out_of_range if the test has removed "main" from windows.
    FakeWindow& main_window() { return *windows.at("main"); }

    // An unknown label gives null. The caller shares ownership, so a window it holds outlives its
    // removal from the map.
    std::shared_ptr<Window> get_window(std::string_view label) override {
        auto it = windows.find(std::string(label));
        return it == windows.end() ? nullptr : it->second;
    }
    Result<CursorPoint> cursor_position() override { return cursor; }
    bool primary_button_down() override { return button_down; }
    Result<std::filesystem::path> app_data_dir() override { return data_dir; }
    std::string version() const override { return "0.1.7"; }
    Autostart& autostart() override { return autostart_facility; }
    const ManagedState& state() const override { return states; }
    const std::vector<std::string>& args() const override { return arguments; }

    // Starts the task at once on its own thread. An exception that leaves the task ends the
    // process, so ExitNow or RestartNow thrown there has to be caught inside it.
    void spawn(std::function<void()> task) override {
        std::lock_guard lock(m_mutex);
        m_tasks.emplace_back(std::move(task));
    }
    // Not among the threads join_tasks waits for; the caller waits on the future. Dropping that
    // future blocks until the work ends, and an exception from the work comes out of its get().
    std::future<void> spawn_blocking(std::function<void()> work) override {
        return std::async(std::launch::async, std::move(work));
    }
    // Waits for every spawned task; tests call it before they look at the answers.
    void join_tasks() {
        std::vector<std::thread> tasks;
        {
            std::lock_guard lock(m_mutex);
            // The threads are moved out under the lock and joined without it, since a running task
            // that calls spawn needs the same mutex and would otherwise never finish.
            tasks.swap(m_tasks);
        }
        for (auto& t : tasks) t.join();
    }

    void set_restart_flag() override { restart_flag = true; }
    Result<void> request_exit(int code) override {
        // A refused request leaves no entry, so exit_requests lists only the codes that were
        // accepted.
        if (exit_request_error) return std::unexpected(*exit_request_error);
        exit_requests.push_back(code);
        return {};
    }
    void cleanup_before_exit() override { ++cleanups; }
    // Throwing keeps the promise of [[noreturn]] and lets a test catch the end of the process,
    // with the exit code in ExitNow.
    [[noreturn]] void restart_now() override { throw RestartNow{}; }
    [[noreturn]] void exit_now(int code) override { throw ExitNow{code}; }

    // Thrown in place of ending the test process.
    struct RestartNow {};
    struct ExitNow {
        int code;
    };

private:
    std::mutex m_mutex;
    std::vector<std::thread> m_tasks;
};

// Keeps what a command answered so a test can read it after the call (or its task) ended.
class RecordingResponder : public Responder {
public:
    void resolve(std::string json_text) override {
        std::lock_guard lock(m_mutex);
        // Every answer is counted but only the first is kept. After a resolve and then a reject,
        // answers is 2, value is set and error stays empty, so a test can tell that a command
        // answered twice.
        ++answers;
        if (answers == 1) value = std::move(json_text);
    }
    void reject(std::string message) override {
        std::lock_guard lock(m_mutex);
        ++answers;
        if (answers == 1) error = std::move(message);
    }
    int answers = 0;
    std::optional<std::string> value;
    std::optional<std::string> error;

private:
    std::mutex m_mutex;
};

// Keeps every message sent on it; can be told to refuse delivery.
class RecordingChannel : public Channel {
public:
    bool send(std::string json_text) override {
        {
            std::lock_guard lock(m_mutex);
            // A refused message is counted but not kept, and on_message is not called for it.
            if (refuse) {
                ++refused;
                return false;
            }
            messages.push_back(json_text);
        }
        // Called after the lock is released, so the callback may itself call snapshot or send;
        // under the lock that would deadlock.
        if (on_message) on_message(json_text);
        return true;
    }
    // Returns a copy made under the lock, for looking at the messages while other threads may
    // still be sending.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(m_mutex);
        return messages;
    }
    bool refuse = false;
    // Messages turned away while refusing.
    int refused = 0;
    std::vector<std::string> messages;
    // Called on the sender's thread with each message kept, after keeping it; set before use.
    std::function<void(const std::string&)> on_message;

private:
    std::mutex m_mutex;
};

// A request as the shell would hand it over, answered into a RecordingResponder.
inline Invoke make_invoke(FakeApp& app, std::string command, nlohmann::json args = nlohmann::json::object(),
                          std::map<std::string, std::shared_ptr<Channel>> channels = {}) {
    Invoke request;
    request.command = std::move(command);
    request.args = std::move(args);
    request.responder = std::make_shared<RecordingResponder>();
    // A plain pointer: the app must outlive the request and whatever task still uses it.
    request.app = &app;
    // The map is captured by value, so the lookup still works after this function has returned and
    // keeps the channels alive. An unknown id gives null.
    request.channel_by_id = [channels](std::string_view id) -> std::shared_ptr<Channel> {
        auto it = channels.find(std::string(id));
        return it == channels.end() ? nullptr : it->second;
    };
    return request;
}

// The cast is unchecked, so the request must carry a RecordingResponder, as those from make_invoke
// do. The reference is valid only as long as something still holds that responder.
inline RecordingResponder& answer_of(const Invoke& request) {
    return static_cast<RecordingResponder&>(*request.responder);
}

}  // namespace webshell::testing
