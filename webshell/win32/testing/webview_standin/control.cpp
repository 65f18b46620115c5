// Winsock's headers go before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "webshell/win32/testing/webview_standin/control.hpp"

#include <cstdlib>
#include <memory>
#include <thread>

namespace standin {
namespace {

// Carries a pointer to a heap-allocated closure in its LPARAM; post gives it away and
// window_procedure frees it.
constexpr UINT RUN_WORK = WM_APP + 1;
constexpr wchar_t WINDOW_CLASS[] = L"NimbWebViewStandIn";

}  // namespace

Control& Control::get() {
    static Control control;
    return control;
}

// Call it on the thread that is to run the requests: the window belongs to its creator, whose
// message loop must run for posted work to be done. The address is split at its last colon into a
// numeric IPv4 address, since inet_pton resolves no names, and a port. Once the window exists,
// further calls just return true.
bool Control::start() {
    if (m_window != nullptr) return true;
    const char* address = std::getenv("NIMB_WEBVIEW_STANDIN");
    if (address == nullptr) return false;
    const std::string text(address);
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;

    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    const SOCKET connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connection == INVALID_SOCKET) return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<u_short>(std::atoi(text.c_str() + colon + 1)));
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &peer.sin_addr) != 1 ||
        connect(connection, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        closesocket(connection);
        return false;
    }
    m_socket = connection;

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = WINDOW_CLASS;
    RegisterClassExW(&window_class);
    m_window =
        CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, window_class.hInstance, nullptr);
    m_ui_thread = GetCurrentThreadId();
    // Started after the window is made, because the reader posts each request to it.
    std::thread([this] { read_requests(); }).detach();
    return m_window != nullptr;
}

void Control::send(const json& message) {
    // Without indentation the JSON stays on one line, as line breaks inside strings are escaped,
    // so the newline added here ends the message. Invalid UTF-8 is replaced instead of throwing.
    const std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    // Held for the whole loop: send may take only part of a line, and another thread's message
    // must not land in the middle.
    std::lock_guard lock(m_send_mutex);
    std::size_t sent = 0;
    while (sent < line.size()) {
        const int n = ::send(static_cast<SOCKET>(m_socket), line.data() + sent,
                             static_cast<int>(std::min<std::size_t>(line.size() - sent, 1 << 20)), 0);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void Control::post(std::function<void()> work) {
    auto held = std::make_unique<std::function<void()>>(std::move(work));
    // Ownership passes to the message only if it was posted; otherwise the closure is freed here
    // and never runs.
    if (PostMessageW(m_window, RUN_WORK, 0, reinterpret_cast<LPARAM>(held.get()))) held.release();
}

void Control::handle(const std::string& op, Operation operation) { m_operations[op] = std::move(operation); }

// Uses up one planned failure per call: with a count of 2, two calls return true and the third
// false.
bool Control::take_failure(const std::string& call) {
    const auto found = m_failures.find(call);
    if (found == m_failures.end() || found->second <= 0) return false;
    --found->second;
    return true;
}

// Runs on its own thread and leaves the handling to the window's thread. One recv may bring part
// of a line or several lines, so the unfinished tail waits in pending for the next one. It ends
// when the connection closes or fails.
void Control::read_requests() {
    std::string pending;
    char buffer[64 * 1024];
    for (;;) {
        const int n = recv(static_cast<SOCKET>(m_socket), buffer, sizeof buffer, 0);
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            post([this, line = pending.substr(0, end)] { run(line); });
            pending.erase(0, end + 1);
        }
    }
}

void Control::run(const std::string& line) {
    // Parsing without exceptions turns bad JSON into a discarded value, which is not an object, so
    // it is answered with an error and a null id.
    const json request = json::parse(line, nullptr, false);
    const json id = request.is_object() ? request.value("id", json()) : json();
    // Holds its own copy of the id, so an operation may keep the reply and answer after run has
    // returned.
    Reply reply = [this, id](json answer) {
        answer["reply"] = id;
        send(answer);
    };
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
        reply({{"error", "a request needs an op"}});
        return;
    }
    // {"op": "fail", "call": name, "times"?: n}: the next n calls of that API fail, as
    // the runtime's calls may.
    if (request["op"] == "fail") {
        // A new count replaces what was left of the old one; without "times" a single call fails.
        m_failures[request.value("call", std::string())] = request.value("times", 1);
        reply(json::object());
        return;
    }
    const auto found = m_operations.find(request["op"].get<std::string>());
    if (found == m_operations.end()) {
        reply({{"error", "nothing answers " + request["op"].get<std::string>() + " yet"}});
        return;
    }
    found->second(request, std::move(reply));
}

LRESULT CALLBACK Control::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == RUN_WORK) {
        // Takes back the closure that post released, so it is freed once it has run.
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        (*work)();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace standin
