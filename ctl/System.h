#pragma once

// What tq80ctl needs of the operating system. One implementation per
// system: posix/System.cpp, win32/System.cpp.

#include "ctl/Result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tq80::ctl::sys {

// A standard stream closed by the caller (>&-) is held by something that
// fails every write, so that the next file opened (the serial port itself)
// does not take its place and receive what was meant for it.
void holdClosedStandardStreams();

// From now on the first Ctrl-C (or a request to terminate) only makes
// interrupted() true, so that watch and scan end after the exchange under way;
// a second one ends the program at once with exit code 130.
void catchInterrupts();
bool interrupted();
// The exit code of the request that made interrupted() true, as a shell
// gives it for the signal: 130 for Ctrl-C (SIGINT), 143 for SIGTERM.
int interruptionExitCode();
// Written to standard error should a second Ctrl-C end the program at once,
// for a command that must not leave unsaid what it has done to the device;
// empty says nothing. Safe to call again at any time.
void setLastWords(const std::string& text);

// A write to a pipe or socket whose reader has left fails with EPIPE, to be
// reported as any failed write is, instead of ending the program silently.
void reportBrokenPipes();

// The console shows the program's UTF-8 text as such (°C, not two odd
// characters); the bytes written to a pipe or a file are the same everywhere.
void useUtf8Console();

// Sleeps as short as a millisecond, where the system would otherwise round
// them up to a coarse tick of its own (15.6 ms on Windows): a reply is noticed
// soon after it has come.
void useFineSleeps();

// How far local time is ahead of UTC, in seconds (negative west of
// Greenwich), at the moment that many seconds after 1970 began; with summer
// time where it applies then. nullopt when the system cannot tell.
std::optional<long> utcOffsetSeconds(std::int64_t secondsSince1970);

// Only for a build with the chart, which lives in a module of its own:

// The folder of the running executable; "." when it cannot be told.
std::string executableDirectory();
// A shared module, loaded for good: code of it may run until the program ends.
// Its handle, or the system's reason why it cannot be loaded.
OrReason<void*> loadModule(const std::string& path);
// A symbol of a loaded module, or nullptr.
void* moduleSymbol(void* module, const char* name);

// How attempt fared in a child process of its own, where it may abort (as Qt
// does when its platform cannot start) without taking the program along.
struct ChildOutcome {
    bool succeeded = false; // it returned true; also when no child could be made
    bool late = false;      // it had not ended within the patience, and was killed
    std::string said;       // what it wrote on standard error, at most 4 KiB
};
ChildOutcome tryInChild(const std::function<bool()>& attempt, int patienceMs);

} // namespace tq80::ctl::sys
