/*
 * Builds the help text around the options: usage line, description, closing notes and the list of
 * bit rates. The turnaround, the rates and the default rate are taken from the constants and lists
 * the program itself uses, so a change there shows up in the help; the rest of the notes is fixed
 * text and has to be kept true by hand.
 */
#include "sim/SimHelp.h"

#include "cli/GroupedHelpFormatter.h"
#include "cli/ValueParsers.h"
#include "device/Settings.h"
#include "sim/SimOptions.h"

#include <memory>
#include <sstream>

namespace tq80::sim {

namespace {

// The help's column for the options' texts: "  --listen ADDR:PORT" and the
// spaces after it.
constexpr std::size_t kHelpTextColumn = 25;

} // namespace

void describeProgram(CLI::App& app) {
    app.formatter(
        std::make_shared<cli::GroupedHelpFormatter>("Usage: tq80sim [options]", kHelpTextColumn));
    app.description("Serves a simulated TQ80 temperature transmitter (Modbus RTU slave) on a\n"
                    "pseudo-terminal. The first line on standard output is the pseudo-terminal's\n"
                    "path; the simulator runs until SIGINT or SIGTERM.\n");
    std::ostringstream notes;
    notes << "Replies start " << kTurnaroundMs
          << " ms after the request (turnaround) and are paced at the bit rate.\n"
             "A request is answered only when the bit rate set on the pseudo-terminal equals\n"
             "the simulator's. Behind --listen the request first crosses the gateway's line\n"
             "(its characters at the bit rate, 3.5 characters after the last frame), and the\n"
             "device answers only while its line settings are the gateway's (a written bit\n"
             "rate, parity or stop bits that a restart took into effect ends that).\n"
             "Exit status: 0 after a signal, 1 when the pseudo-terminal, link, listening\n"
             "socket or log cannot be set up, 2 for a bad option or value.\n";
    app.footer(notes.str());
}

std::string baudHelp() {
    std::vector<std::string> words = cli::rateWords(device::acceptedRates());
    // The default is read from a freshly constructed SimOptions. It goes in as two words,
    // "(default" and the number with its bracket, so a line may break between them.
    words.insert(words.end(), {"(default", std::to_string(SimOptions{}.line.baud) + ")"});
    // 34 is the width already taken on the first line: the option padded to column 25, plus the 9
    // characters of "bit rate:". It has to change with that text.
    return cli::wrapHelpWords(words, 34, kHelpTextColumn);
}

} // namespace tq80::sim
