// Holds wine's desktop open while the tests run: without a process that uses it, each
// test that opens a program through the shell starts the desktop anew and waits for
// it to wind down at exit (about 40 s under wine 8). Bounded; the test script ends it.
#include <windows.h>

int main() {
    GetDesktopWindow();
    Sleep(60 * 60 * 1000);
    return 0;
}
