// The stand-in's renderer process: it does nothing but stay until it is ended, or until
// the program whose process id it was given has gone, so none outlives its program.
#include <windows.h>

#include <cstdlib>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR command_line, int) {
    const DWORD program = static_cast<DWORD>(std::strtoul(command_line, nullptr, 10));
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, program);
    if (process == nullptr) return 0;
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    return 0;
}
