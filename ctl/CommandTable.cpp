#include "ctl/CommandTable.h"

#include "ctl/commands/Commands.h"

namespace tq80::ctl {

const std::vector<CommandRow>& commandTable() {
    static const std::vector<CommandRow> rows = {
        {"read", Action::Device, {}, runDevice},
        {"write", Action::Device, {"force"}, runDevice},
        {"restart", Action::Device, {"restart-code"}, runDevice},
        {"detect", Action::Detect, {"ports", "rates", "all-line-settings"}, runDetect},
        {"scan", Action::Scan, {"from", "to"}, runScan},
        {"watch", Action::Watch, {"interval", "count", "csv", "overwrite", "plot"}, runWatch},
        {"dump", Action::Dump, {}, runDump},
        {"apply", Action::Apply, {"force", "restart-code", "dry-run", "restart"}, runApply},
        {"ports", Action::Ports, {}, runPorts},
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

const CommandRow* commandRow(Action action) {
    for (const CommandRow& row : commandTable()) {
        if (row.action == action) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace tq80::ctl
