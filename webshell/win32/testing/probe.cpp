// A program that tests start: it writes its command line to the file named by
// NIMB_PROBE_REPORT (and its environment, an entry a line, to the one named by
// NIMB_PROBE_ENVIRONMENT where that is set), sets the event NIMB_PROBE_READY, then holds
// on until the event NIMB_PROBE_GATE is set, so a test can see that its starter did not
// wait for it.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

std::wstring variable(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

std::string utf8(std::wstring_view wide) {
    std::string text(static_cast<std::size_t>(WideCharToMultiByte(
                         CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                        static_cast<int>(text.size()), nullptr, nullptr);
    return text;
}

bool write_file(const std::wstring& path, const std::string& text) {
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (!out) return false;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return true;
}

}  // namespace

int wmain() {
    const std::wstring report = variable(L"NIMB_PROBE_REPORT");
    if (report.empty()) return 2;
    const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, variable(L"NIMB_PROBE_READY").c_str());
    const HANDLE gate = OpenEventW(SYNCHRONIZE, FALSE, variable(L"NIMB_PROBE_GATE").c_str());
    if (const std::wstring environment = variable(L"NIMB_PROBE_ENVIRONMENT"); !environment.empty()) {
        std::string entries;
        LPWCH block = GetEnvironmentStringsW();
        for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) entries += utf8(entry) + "\n";
        FreeEnvironmentStringsW(block);
        if (!write_file(environment, entries)) return 3;
    }
    if (!write_file(report, utf8(GetCommandLineW()))) return 3;
    if (ready) SetEvent(ready);
    // Bounded, so a failed test leaves nothing running for long.
    if (gate) WaitForSingleObject(gate, 60000);
    return 0;
}
