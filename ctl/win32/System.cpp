#include "ctl/System.h"

#include <windows.h>

#include <timeapi.h>

#include <atomic>

namespace tq80::ctl::sys {

namespace {

std::atomic<bool> gInterrupted{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (gInterrupted.exchange(true)) {
            TerminateProcess(GetCurrentProcess(), 130);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void catchInterrupts() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool interrupted() {
    return gInterrupted.load();
}

void useUtf8Console() {
    SetConsoleOutputCP(CP_UTF8);
}

void useFineSleeps() {
    // Holds for this process until it ends.
    timeBeginPeriod(1);
}

} // namespace tq80::ctl::sys
