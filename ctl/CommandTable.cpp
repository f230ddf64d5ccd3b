#include "ctl/CommandTable.h"

#include "ctl/cli/ValueParsers.h"
#include "ctl/commands/Commands.h"

namespace tq80::ctl {

namespace {

bool noPortNeeded(const Invocation&) {
    return false;
}

} // namespace

const std::vector<CommandRow>& commandTable() {
    using values::onlyTheVerb;
    static const std::vector<CommandRow> rows = {
        {.verb = "read",
         .words = readWords,
         .options = {},
         .readOptions = nullptr,
         .run = runDevice,
         .help = readHelp,
         .helpPlace = 1,
         .takesStationList = true},
        {.verb = "write",
         .words = writeWords,
         .options = {"force"},
         .readOptions = nullptr,
         .run = runDevice,
         .help = writeHelp,
         .helpPlace = 2},
        {.verb = "restart",
         .words = restartWords,
         .options = {"restart-code"},
         .readOptions = restartOptions,
         .run = runDevice,
         .help = restartHelp,
         .helpPlace = 3},
        {.verb = "detect",
         .words = onlyTheVerb,
         .options = {"ports", "rates", "all-line-settings"},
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
         .options = {"from", "to"},
         .readOptions = scanOptions,
         .run = runScan,
         .help = scanHelp,
         .helpPlace = 7},
        {.verb = "watch",
         .words = onlyTheVerb,
         .options = {"interval", "count", "csv", "overwrite", "plot"},
         .readOptions = watchOptions,
         .run = runWatch,
         .help = watchHelp,
         .helpPlace = 8,
         .takesStationList = true},
        {.verb = "dump",
         .words = onlyTheVerb,
         .options = {},
         .readOptions = nullptr,
         .run = runDump,
         .help = dumpHelp,
         .helpPlace = 4},
        {.verb = "apply",
         .words = applyWords,
         .options = {"force", "restart-code", "dry-run", "restart"},
         .readOptions = applyOptions,
         .run = runApply,
         .help = applyHelp,
         .helpPlace = 5,
         .needsPort = applyNeedsPort},
        {.verb = "ports",
         .words = onlyTheVerb,
         .options = {},
         .readOptions = nullptr,
         .run = runPorts,
         .help = portsHelp,
         .helpPlace = 9,
         .notOverGateway = "ports lists this computer's serial ports; --tcp names a gateway, "
                           "which has none to list",
         .needsPort = noPortNeeded},
        {.verb = "help",
         .words = nullptr,
         .options = {},
         .readOptions = nullptr,
         .run = runHelp,
         .help = helpHelp,
         .helpPlace = 10},
    };
    return rows;
}

const CommandRow* commandRow(std::string_view verb) {
    for (const CommandRow& row : commandTable()) {
        if (row.verb == verb) {
            return &row;
        }
    }
    return nullptr;
}

const CommandRow& versionRow() {
    static const CommandRow row{.verb = "--version",
                                .words = nullptr,
                                .options = {},
                                .readOptions = nullptr,
                                .run = runVersion,
                                .help = nullptr,
                                .helpPlace = 0,
                                .needsPort = noPortNeeded};
    return row;
}

} // namespace tq80::ctl
