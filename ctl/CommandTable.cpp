/*
 * Holds the constant row of each command and finds a row by its verb. A row is made of function
 * pointers, views and plain values, and a field left out takes its default from CommandRow: a row
 * without needsPort always needs a port, and one without options owns none. The row for --version
 * stands apart from the table, so a walk over the table does not meet it.
 */
#include "ctl/CommandTable.h"

#include "ctl/cli/ValueParsers.h"
#include "ctl/commands/Commands.h"

namespace tq80::ctl {

namespace {

// For rows whose command runs without a port given on the line. Leaving needsPort as nullptr would
// mean the opposite, that one is always needed.
bool noPortNeeded(const Invocation&) {
    return false;
}

// These arrays are static data because a row keeps only a span over its array. One name may stand
// in several of them: force is in the lists of write and apply, restart-code in those of restart
// and apply.
constexpr std::string_view kWriteOptions[] = {"force"};
constexpr std::string_view kRestartOptions[] = {"restart-code"};
constexpr std::string_view kDetectOptions[] = {"ports", "rates", "all-line-settings"};
constexpr std::string_view kScanOptions[] = {"from", "to"};
constexpr std::string_view kWatchOptions[] = {"interval", "count", "csv", "overwrite", "plot"};
constexpr std::string_view kApplyOptions[] = {"force", "restart-code", "dry-run", "restart"};

using values::onlyTheVerb;

// Constant data: no command pays at start for the others' rows.
constexpr CommandRow kRows[] = {
    {.verb = "read",
     .words = readWords,
     .readOptions = nullptr,
     .run = runDevice,
     .help = readHelp,
     .helpPlace = 1,
     .takesStationList = true},
    {.verb = "write",
     .words = writeWords,
     .options = kWriteOptions,
     .readOptions = nullptr,
     .run = runDevice,
     .help = writeHelp,
     .helpPlace = 2},
    {.verb = "restart",
     .words = restartWords,
     .options = kRestartOptions,
     .readOptions = restartOptions,
     .run = runDevice,
     .help = restartHelp,
     .helpPlace = 3},
    {.verb = "detect",
     .words = onlyTheVerb,
     .options = kDetectOptions,
     .readOptions = detectOptions,
     .run = runDetect,
     .help = detectHelp,
     .helpPlace = 6,
     .notOverGateway = "detect tries serial ports and bit rates, which a gateway does not "
                       "have: give --port/--device, or use scan to find the stations "
                       "behind the gateway",
     .needsPort = noPortNeeded},
    {.verb = "scan",
     .words = onlyTheVerb,
     .options = kScanOptions,
     .readOptions = scanOptions,
     .run = runScan,
     .help = scanHelp,
     .helpPlace = 7},
    {.verb = "watch",
     .words = onlyTheVerb,
     .options = kWatchOptions,
     .readOptions = watchOptions,
     .run = runWatch,
     .help = watchHelp,
     .helpPlace = 8,
     .takesStationList = true},
    {.verb = "dump",
     .words = onlyTheVerb,
     .readOptions = nullptr,
     .run = runDump,
     .help = dumpHelp,
     .helpPlace = 4},
    {.verb = "apply",
     .words = applyWords,
     .options = kApplyOptions,
     .readOptions = applyOptions,
     .run = runApply,
     .help = applyHelp,
     .helpPlace = 5,
     .needsPort = applyNeedsPort},
    {.verb = "ports",
     .words = onlyTheVerb,
     .readOptions = nullptr,
     .run = runPorts,
     .help = portsHelp,
     .helpPlace = 9,
     .notOverGateway = "ports lists this computer's serial ports; --tcp names a gateway, "
                       "which has none to list",
     .needsPort = noPortNeeded},
    {.verb = "help",
     .words = nullptr,
     .readOptions = nullptr,
     .run = runHelp,
     .help = helpHelp,
     .helpPlace = 10},
};

} // namespace

// The span covers static data, so it and pointers into it stay valid for the whole run. The order
// is that of the rows, not of helpPlace: detect is fourth here and sixth in the help.
std::span<const CommandRow> commandTable() {
    return kRows;
}

// Compares the verb exactly, case included, so "Read" finds nothing. The rows are taken by
// reference, as the address returned must be that of the table's row and not of a copy.
const CommandRow* commandRow(std::string_view verb) {
    for (const CommandRow& row : commandTable()) {
        if (row.verb == verb) {
            return &row;
        }
    }
    return nullptr;
}

const CommandRow& versionRow() {
    // Static, so that the reference returned outlives the call.
    static constexpr CommandRow row{.verb = "--version",
                                    .words = nullptr,
                                    .readOptions = nullptr,
                                    .run = runVersion,
                                    .help = nullptr,
                                    .helpPlace = 0,
                                    .needsPort = noPortNeeded};
    return row;
}

} // namespace tq80::ctl
