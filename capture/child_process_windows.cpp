// Child processes on Windows: CreateProcessW without a console window, both output
// streams on anonymous pipes, only the three standard handles inherited.
#include <windows.h>

#include <string>
#include <thread>

#include "capture/detail/child_process.hpp"
#include "webshell/win32/child_environment.hpp"
#include "webshell/win32/text.hpp"

namespace capture::detail {
namespace {

using webshell::win32::widen;

std::string os_text(DWORD error) { return webshell::win32::error_text(error); }

// Owns one Win32 handle and closes it once; copying is deleted because two owners would close the
// same handle twice.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : m_handle(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    [[nodiscard]] HANDLE get() const { return m_handle; }
    // Lets an API write the handle in place. A handle already held would be overwritten without
    // being closed, so call this only on an empty Handle.
    HANDLE* out() { return &m_handle; }
    void reset() {
        // Both failure values are skipped: CreateFileW reports INVALID_HANDLE_VALUE, while a
        // default Handle holds null. Clearing the member afterwards makes a second reset, or the
        // destructor after a reset, do nothing.
        if (m_handle && m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

// A bare program name is looked up on PATH only: CreateProcessW's own search would try
// the working directory first.
std::wstring resolve(const std::filesystem::path& program) {
    if (program.has_parent_path()) return program.wstring();
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    // The first call's size includes the terminating null and the second call's result does not,
    // so the resize trims it. With PATH unset both are 0 and the loop sees one empty folder.
    std::wstring path(size, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
    std::size_t start = 0;
    // For "a;b" the folders are [0,1) and [2,3); start then becomes 4, past the size of 3, and the
    // loop ends.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(L';', start), path.size());
        const std::wstring folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / program;
        // With an error code, a folder that cannot be examined is passed over instead of throwing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.wstring();
    }
    return program.wstring();
}

void read_all(HANDLE pipe, std::string& into) {
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
}

}  // namespace

records::Result<ChildOutcome> run_child(const std::filesystem::path& program, const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle input(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (input.get() == INVALID_HANDLE_VALUE) return std::unexpected(os_text(GetLastError()));
    Handle out_read, out_write, err_read, err_write;
    if (!CreatePipe(out_read.out(), out_write.out(), &inheritable, 0) ||
        !CreatePipe(err_read.out(), err_write.out(), &inheritable, 0)) {
        return std::unexpected(os_text(GetLastError()));
    }
    // CreatePipe made both ends inheritable; the read ends stay with this process.
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);

    // The attribute list keeps a pointer to this array rather than a copy, so it must live until
    // the list is deleted.
    HANDLE inherited[] = {input.get(), out_write.get(), err_write.get()};
    SIZE_T list_size = 0;
    // This call is expected to fail; it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::string list_memory(list_size, '\0');
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr)) {
        return std::unexpected(os_text(GetLastError()));
    }

    STARTUPINFOEXW startup{};
    // The size of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT below; the
    // attribute list is read only then.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = out_write.get();
    startup.StartupInfo.hStdError = err_write.get();
    startup.lpAttributeList = list;

    const std::wstring application = resolve(program);
    std::vector<std::wstring> wide_args;
    for (const auto& arg : args) wide_args.push_back(widen(arg));
    // Not const, because CreateProcessW may write into the command line buffer.
    std::wstring command_line = webshell::win32::command_line(application, wide_args);

    std::wstring environment = webshell::win32::environment_block(webshell::ChildEnvironment());
    PROCESS_INFORMATION process{};
    // Inheritance must be on for the handle list to apply; the list then narrows it to the three
    // handles.
    const BOOL started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                        environment.data(), nullptr, &startup.StartupInfo, &process);
    // Saved at once, since the cleanup call may change the last error.
    const DWORD start_error = GetLastError();
    DeleteProcThreadAttributeList(list);
    if (!started) return std::unexpected(os_text(start_error));
    Handle process_handle(process.hProcess);
    Handle thread_handle(process.hThread);
    // The child has its own copies now. If the write ends stayed open here, the pipes would never
    // report their end and read_all would block forever.
    input.reset();
    out_write.reset();
    err_write.reset();

    ChildOutcome outcome;
    // Anonymous pipes cannot wait on both at once; standard error gets its own reader.
    std::thread error_reader([&] { read_all(err_read.get(), outcome.standard_error); });
    // Both pipes are drained before the wait: a child blocked on a full pipe would never exit. The
    // join comes before outcome is used or returned, as the reader writes into it.
    read_all(out_read.get(), outcome.standard_output);
    error_reader.join();
    WaitForSingleObject(process_handle.get(), INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(process_handle.get(), &code)) return std::unexpected(os_text(GetLastError()));
    outcome.exit_code = static_cast<int>(code);
    return outcome;
}

}  // namespace capture::detail
