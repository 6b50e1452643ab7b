// hold_open FILE READY RELEASE: a Windows process that keeps FILE open the
// way an editor or a viewer often does, sharing reading alone (no writing,
// no deleting, so no rename over it), until the file RELEASE appears. It
// creates READY once FILE is open, so that a test knows when to go on.
// Gives up after a minute, so a broken test cannot leave it behind.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fputs("usage: hold_open FILE READY RELEASE\n", stderr);
        return 2;
    }
    HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_open: cannot open the file (error %lu)\n", GetLastError());
        return 1;
    }
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) {
        return 1;
    }
    CloseHandle(ready);
    constexpr int STEP_MS = 20;
    for (int waited = 0; waited < 60'000; waited += STEP_MS) {
        if (GetFileAttributesW(argv[3]) != INVALID_FILE_ATTRIBUTES) {
            break;
        }
        Sleep(STEP_MS);
    }
    CloseHandle(held);
    return 0;
}
