// The stand-in's end of the test's control channel: one loopback TCP connection per
// process, to the address the test puts in NIMB_WEBVIEW_STANDIN ("127.0.0.1:<port>"),
// carrying one JSON object per line. The test's requests are run on the UI thread from
// its message loop, through a message-only window made on the thread that created the
// environment, the way WebView2 raises its events.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace standin {

using json = nlohmann::json;

// Answers one request of the test, once; any thread.
using Reply = std::function<void(json)>;
using Operation = std::function<void(const json& request, Reply reply)>;

class Control {
public:
    static Control& get();

    // Connects and makes the window on the calling thread; false when the variable is
    // missing or nothing listens there.
    [[nodiscard]] bool start();
    [[nodiscard]] DWORD ui_thread() const { return m_ui_thread; }

    // Any thread: one line to the test (events and answers keep the order sent).
    void send(const json& message);
    // Any thread: runs the work on the UI thread from its message loop.
    void post(std::function<void()> work);
    // UI thread: what a request of the test named `op` runs.
    void handle(const std::string& op, Operation operation);
    // UI thread: true when the test asked the next call of this API to fail (the
    // "fail" request), counting it off.
    [[nodiscard]] bool take_failure(const std::string& call);

private:
    Control() = default;
    void read_requests();
    void run(const std::string& line);
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    std::mutex m_send_mutex;
    unsigned long long m_socket = ~0ull;
    HWND m_window = nullptr;
    DWORD m_ui_thread = 0;
    std::map<std::string, Operation> m_operations;
    std::map<std::string, int> m_failures;
};

}  // namespace standin
