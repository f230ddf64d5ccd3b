#include "ctl/System.h"

#include <windows.h>

#include <timeapi.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace tq80::ctl::sys {

namespace {

std::atomic<bool> gInterrupted{false};
// The console's output code page before this program set UTF-8; 0 when it was
// left alone.
std::atomic<UINT> gCodePageBefore{0};

void restoreCodePage() {
    if (const UINT before = gCodePageBefore.exchange(0)) {
        SetConsoleOutputCP(before);
    }
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (gInterrupted.exchange(true)) {
            restoreCodePage();
            TerminateProcess(GetCurrentProcess(), 130);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void holdClosedStandardStreams() {
    // A Windows program's closed standard handle stays empty: no file that it
    // opens later takes its place.
}

void catchInterrupts() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool interrupted() {
    return gInterrupted.load();
}

int interruptExitCode() {
    // A console has only its Ctrl-C, Ctrl-Break and close events.
    return 130;
}

std::optional<long> utcOffsetSeconds(std::int64_t secondsSince1970) {
    // The local calendar read back as if it were UTC is ahead of the moment
    // by the offset. The C runtime follows TZ when it is set, else the zone of
    // Windows' own settings.
    const __time64_t secs = secondsSince1970;
    std::tm local{};
    if (_localtime64_s(&local, &secs) != 0) {
        return std::nullopt;
    }
    const __time64_t asUtc = _mkgmtime64(&local);
    if (asUtc == -1) {
        return std::nullopt;
    }
    return static_cast<long>(asUtc - secs);
}

void useUtf8Console() {
    // The code page belongs to the console, not to the program: the one that
    // the console had comes back when the program ends.
    const UINT before = GetConsoleOutputCP();
    if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        gCodePageBefore = before;
        std::atexit(restoreCodePage);
    }
}

void useFineSleeps() {
    // Holds for this process until it ends.
    timeBeginPeriod(1);
}

} // namespace tq80::ctl::sys
