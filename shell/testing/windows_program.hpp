// Drives the real Windows program under wine in tests: starts a copy of it that sits
// beside the stand-in web view, plays its page through the stand-in's control channel
// and reads its window with the Win32 calls. Test thread only.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "webshell/win32/testing/webview_standin/browser_marker.hpp"
#include "webshell/win32/testing/webview_standin/page.hpp"
#include "webshell/win32/text.hpp"

namespace shell::testing {

namespace fs = std::filesystem;
using standin::testing::json;
using standin::testing::PageConnection;
using standin::testing::PageListener;

inline constexpr std::string_view PAGE = "http://nimb.localhost/index.html";
inline constexpr std::string_view ORIGIN = "http://nimb.localhost";
// The document token of the page a test plays.
inline constexpr std::string_view DOC = "0123456789abcdef";

inline fs::path this_program() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// The copy of the program beside the stand-in, or beside the SDK's real loader.
inline fs::path program_beside(std::string_view loader) {
    return this_program().parent_path() / loader / L"quorvel-nimb.exe";
}

inline fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR folder = nullptr;
    SHGetKnownFolderPath(id, 0, nullptr, &folder);
    const fs::path dir = fs::path(folder) / L"com.quorvel.nimb";
    CoTaskMemFree(folder);
    return dir;
}

// The program's data folder: the user's roaming application data, which wine takes
// from its prefix (not from the environment), so the tests run one at a time.
inline fs::path data_dir() { return known_folder(FOLDERID_RoamingAppData); }
// The web view's profile, in the local application data.
inline fs::path profile_dir() { return known_folder(FOLDERID_LocalAppData) / L"EBWebView"; }

// Plays the browser process of another program that holds the profile: its marker, as
// the stand-in's browser processes write theirs.
inline fs::path hold_profile(const json& marker) {
    fs::create_directories(profile_dir());
    const fs::path path = profile_dir() / (std::wstring(standin::BROWSER_MARKER_PREFIX) + L"test" +
                                           std::wstring(standin::BROWSER_MARKER_SUFFIX));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << marker.dump();
    return path;
}

struct StartOptions {
    std::vector<std::wstring> args;
    std::vector<std::pair<std::wstring, std::wstring>> env;
    std::string loader = "standin";
    // Each run starts from an empty data folder and profile unless the test keeps them.
    bool fresh_data = true;
};

class WindowsProgram {
public:
    explicit WindowsProgram(StartOptions options = {}) : m_options(std::move(options)) {
        if (m_options.fresh_data) {
            std::error_code ec;
            fs::remove_all(data_dir(), ec);
            fs::remove_all(profile_dir().parent_path(), ec);
        }
        m_output = fs::temp_directory_path() / ("nimb-program-" + std::to_string(GetCurrentProcessId()) + ".txt");
        start();
    }
    WindowsProgram(const WindowsProgram&) = delete;
    WindowsProgram& operator=(const WindowsProgram&) = delete;
    ~WindowsProgram() {
        // A program a test left running is ended by its handle, which this test holds.
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process, 1);
            WaitForSingleObject(m_process, standin::testing::HANG.count());
        }
        CloseHandle(m_process);
        m_page.reset();
        m_listener.reset();
        std::error_code ec;
        fs::remove(m_output, ec);
    }

    // The stand-in connected, the web view made and the page's address asked for.
    void wait_ready() { m_page = ready(0); }
    // The page of the n-th process that loaded the stand-in (0 is this one; a restart
    // makes the next), once its web view is ready.
    std::shared_ptr<PageConnection> ready(std::size_t n) {
        auto page = connection(n);
        const auto script = page->wait_event("script");
        if (!page->wait_event("navigate") || !script) throw std::runtime_error("the web view was not set up");
        if (n == 0) {
            const auto controller = page->wait_event("controller");
            m_window = reinterpret_cast<HWND>(controller->at("parent").get<std::uintptr_t>());
            std::smatch found;
            const std::string text = script->at("script");
            if (std::regex_search(text, found, std::regex(R"re(const key = "([0-9a-f]+)";)re"))) m_key = found[1];
        }
        return page;
    }

    // The stand-in's connection of the n-th process, before its web view is there (or
    // after the process is gone); throws after a hang.
    std::shared_ptr<PageConnection> connection(std::size_t n) {
        auto page = m_listener->connection(n);
        if (!page) throw std::runtime_error("the program never loaded the stand-in web view");
        return page;
    }
    [[nodiscard]] PageConnection& page() { return *m_page; }
    [[nodiscard]] HWND window() const { return m_window; }
    [[nodiscard]] const std::string& key() const { return m_key; }
    [[nodiscard]] DWORD pid() const { return m_pid; }

    // Posts a request as the page's bridge does and waits for its answer: the posted
    // {"doc", "id", "value"} or {"doc", "id", "error"} without the document and the id.
    json invoke(const std::string& command, json args = json::object()) {
        return invoke_raw({{"cmd", command}, {"key", m_key}, {"args", std::move(args)}});
    }
    // The request as given (its key at the head, when it has one), with a number of its own.
    json invoke_raw(json request, std::string_view source = PAGE) {
        const std::size_t from = m_page->event_count();
        const long long id = send_raw(std::move(request), source);
        return answer_to(id, DOC, from);
    }
    // A call sent without waiting for its answer: its number, for answer_to.
    long long send(const std::string& command, json args = json::object()) {
        return send_raw({{"cmd", command}, {"key", m_key}, {"args", std::move(args)}});
    }
    // Posts a call as the bridge of the document `doc` writes it, without waiting.
    void post_call(json request, long long id, std::string_view doc = DOC, std::string_view source = PAGE) {
        m_page->call({{"op", "message"}, {"string", call_text(std::move(request), id, doc)}, {"source", source}});
    }
    // The answer to this document's call `id` posted after the page's event number `from`.
    json answer_to(long long id, std::size_t from = 0) { return answer_to(id, DOC, from); }
    // The answer posted from event `from` on that names the document and the call, without them.
    json answer_to(long long id, std::string_view doc, std::size_t from) {
        auto answer = m_page->wait_event(
            [&](const json& event) {
                return event["event"] == "post" && event.contains("json") && event["json"].is_object() &&
                       event["json"].value("id", -1LL) == id && event["json"].value("doc", "") == doc;
            },
            from);
        if (!answer) throw std::runtime_error("no answer to call " + std::to_string(id) + " of " + std::string(doc));
        json result = answer->at("json");
        result.erase("id");
        result.erase("doc");
        return result;
    }
    // A call's text as the page's bridge writes it: the key at the head (as given, or left
    // out), then the document and the number, then the rest of the request.
    static std::string call_text(json request, long long id, std::string_view doc = DOC) {
        std::string text = "{";
        if (request.contains("key")) {
            text += "\"key\":" + request["key"].dump() + ",";
            request.erase("key");
        }
        text += "\"doc\":" + json(doc).dump() + ",\"id\":" + std::to_string(id);
        request.erase("doc");
        request.erase("id");
        const std::string rest = request.dump();
        return text + (rest.size() > 2 ? "," + rest.substr(1) : "}");
    }

    // What the page gets for a resource: {"raised", "response": {status, headers, body}}.
    json request(const std::string& uri, json headers = json::object()) {
        return m_page->call({{"op", "request"}, {"uri", uri}, {"headers", std::move(headers)}});
    }

    [[nodiscard]] RECT window_rect() const {
        RECT rect{};
        GetWindowRect(m_window, &rect);
        return rect;
    }
    [[nodiscard]] RECT work_area() const {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        GetMonitorInfoW(MonitorFromWindow(m_window, MONITOR_DEFAULTTONEAREST), &info);
        return info.rcWork;
    }
    [[nodiscard]] LONG_PTR style() const { return GetWindowLongPtrW(m_window, GWL_STYLE); }
    [[nodiscard]] LONG_PTR ex_style() const { return GetWindowLongPtrW(m_window, GWL_EXSTYLE); }

    // The exit code once the process is gone; -1 when it hangs.
    int wait_exit_code() {
        if (WaitForSingleObject(m_process, standin::testing::HANG.count()) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        return static_cast<int>(code);
    }
    // What the program wrote to standard output and standard error.
    [[nodiscard]] std::string output() const {
        std::ifstream in(m_output, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    void start() {
        m_listener = std::make_unique<PageListener>();
        std::wstring environment;
        std::vector<std::pair<std::wstring, std::wstring>> overrides = m_options.env;
        overrides.emplace_back(L"NIMB_WEBVIEW_STANDIN", webshell::win32::widen(m_listener->address()));
        // The desktop window manager's stand-in beside the program, before wine's own.
        std::wstring dll_overrides(L"dwmapi=n,b");
        if (const DWORD n = GetEnvironmentVariableW(L"WINEDLLOVERRIDES", nullptr, 0); n > 1) {
            std::wstring inherited(n, L'\0');
            inherited.resize(GetEnvironmentVariableW(L"WINEDLLOVERRIDES", inherited.data(), n));
            dll_overrides = inherited + L";" + dll_overrides;
        }
        overrides.emplace_back(L"WINEDLLOVERRIDES", dll_overrides);
        const auto overridden = [&](std::wstring_view entry) {
            for (const auto& [name, value] : overrides) {
                if (entry.size() > name.size() && entry[name.size()] == L'=' &&
                    CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.c_str(),
                                         static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
                    return true;
                }
            }
            return false;
        };
        LPWCH block = GetEnvironmentStringsW();
        for (LPWCH at = block; *at != L'\0'; at += wcslen(at) + 1) {
            if (!overridden(at)) environment.append(at).push_back(L'\0');
        }
        FreeEnvironmentStringsW(block);
        for (const auto& [name, value] : overrides) environment.append(name + L"=" + value).push_back(L'\0');
        environment.push_back(L'\0');

        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE output = CreateFileW(m_output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only the output file is handed down, not the test's sockets.
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<char> attributes(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        InitializeProcThreadAttributeList(list, 1, 0, &size);
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &output, sizeof output, nullptr, nullptr);
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdOutput = output;
        startup.StartupInfo.hStdError = output;
        startup.lpAttributeList = list;
        const fs::path program = program_beside(m_options.loader);
        std::wstring command = webshell::win32::command_line(program.wstring(), m_options.args);
        PROCESS_INFORMATION started{};
        const BOOL ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                       CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, environment.data(),
                                       program.parent_path().c_str(), &startup.StartupInfo, &started);
        DeleteProcThreadAttributeList(list);
        CloseHandle(output);
        if (!ok) throw std::runtime_error("cannot start " + program.string());
        CloseHandle(started.hThread);
        m_process = started.hProcess;
        m_pid = started.dwProcessId;
    }

    long long send_raw(json request, std::string_view source = PAGE) {
        const long long id = ++m_last_call;
        post_call(std::move(request), id, DOC, source);
        return id;
    }

    StartOptions m_options;
    std::unique_ptr<PageListener> m_listener;
    std::shared_ptr<PageConnection> m_page;
    fs::path m_output;
    HANDLE m_process = nullptr;
    DWORD m_pid = 0;
    HWND m_window = nullptr;
    std::string m_key;
    long long m_last_call = 0;
};

}  // namespace shell::testing
