// A program that tests start: it writes its command line to the file named by
// NIMB_PROBE_REPORT, sets the event NIMB_PROBE_READY, then holds on until the event
// NIMB_PROBE_GATE is set, so a test can see that its starter did not wait for it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

}  // namespace

int wmain() {
    const std::wstring report = variable(L"NIMB_PROBE_REPORT");
    if (report.empty()) return 2;
    const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, variable(L"NIMB_PROBE_READY").c_str());
    const HANDLE gate = OpenEventW(SYNCHRONIZE, FALSE, variable(L"NIMB_PROBE_GATE").c_str());
    const std::wstring line = GetCommandLineW();
    std::string text(static_cast<std::size_t>(WideCharToMultiByte(
                         CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(),
                        static_cast<int>(text.size()), nullptr, nullptr);
    FILE* out = _wfopen(report.c_str(), L"wb");
    if (!out) return 3;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    if (ready) SetEvent(ready);
    // Bounded, so a failed test leaves nothing running for long.
    if (gate) WaitForSingleObject(gate, 60000);
    return 0;
}
