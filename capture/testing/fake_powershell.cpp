// Stands in for powershell.exe in the tests: it checks that it got "-NoProfile",
// "-STA", "-Command", a script and an empty standard input, then answers as
// NIMB_FAKE_ANSWER says: "copied", "saved" (a padded path follows), "cancelled", "fail" (an error text,
// exit 1), "fail-quietly" (exit 1, nothing said), "name" (the file name the script
// was given, found after the script's run call) or "gate" ("copied" once the named event
// NIMB_FAKE_GATE is set: the user's selection, ended when the test says).
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 5 || std::wstring(argv[1]) != L"-NoProfile" || std::wstring(argv[2]) != L"-STA" ||
        std::wstring(argv[3]) != L"-Command") {
        std::fputs("unexpected arguments", stderr);
        return 2;
    }
    // Started with nothing to read on standard input.
    if (std::getchar() != EOF) {
        std::fputs("standard input is open", stderr);
        return 5;
    }
    wchar_t answer[64];
    const DWORD length = GetEnvironmentVariableW(L"NIMB_FAKE_ANSWER", answer, 64);
    const std::wstring mode = length && length < 64 ? std::wstring(answer, length) : L"";
    if (mode == L"gate") {
        wchar_t gate[128];
        const DWORD n = GetEnvironmentVariableW(L"NIMB_FAKE_GATE", gate, 128);
        HANDLE event = n && n < 128 ? OpenEventW(SYNCHRONIZE, FALSE, gate) : nullptr;
        // Bounded only against a test that hangs.
        if (!event || WaitForSingleObject(event, 120000) != WAIT_OBJECT_0) {
            std::fputs("the gate was never opened", stderr);
            return 6;
        }
        CloseHandle(event);
        std::fputs("copied\r\n", stdout);
    }
    if (mode == L"copied") std::fputs("copied\r\n", stdout);
    if (mode == L"saved") std::fputs("saved\n  C:\\Users\\pet\\截图 1.png  \r\n", stdout);
    if (mode == L"cancelled") std::fputs("cancelled\r\n", stdout);
    if (mode == L"fail") {
        std::fputs("无法写入剪贴板，请关闭正在占用剪贴板的程序后重试。\r\n", stderr);
        return 1;
    }
    if (mode == L"fail-quietly") return 1;
    if (mode == L"name") {
        const std::wstring script = argv[4];
        const std::wstring call = L"::Run(\"";
        const std::size_t start = script.find(call);
        if (start == std::wstring::npos) return 3;
        const std::size_t end = script.find(L'"', start + call.size());
        const std::wstring name = script.substr(start + call.size(), end - start - call.size());
        std::string text(static_cast<std::size_t>(WideCharToMultiByte(
                             CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr)),
                         '\0');
        WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), text.data(),
                            static_cast<int>(text.size()), nullptr, nullptr);
        std::printf("saved\n%s\n", text.c_str());
    }
    return 0;
}
