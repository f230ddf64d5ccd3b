// tq80sim: serves the TQ80 device model on a pseudo-terminal, or behind a
// simulated RS-485 gateway on TCP.

#include "sim/SimOptions.h"
#include "sim/Simulator.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

// Reads the arguments after the program's name and ends in one of four ways: a usage error, the
// version, the help, or serving. The version wins when help is asked for as well. A standard
// exception that leaves serve becomes an error line and kExitServeFailed.
int main(int argc, char** argv) {
    using namespace tq80::sim;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = parseOptions(args);
    if (!parsed.options) {
        std::fprintf(stderr, "tq80sim: %s\nTry 'tq80sim --help'.\n", parsed.error.c_str());
        return kExitUsage;
    }
    if (parsed.options->version) {
        std::fputs("tq80sim " TQ80_VERSION "\n", stdout);
        return kExitDone;
    }
    if (parsed.options->help) {
        std::fputs(usageText().c_str(), stdout);
        return kExitDone;
    }
    try {
        return serve(*parsed.options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tq80sim: %s\n", e.what());
        return kExitServeFailed;
    }
}
