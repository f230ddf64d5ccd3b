#pragma once

// tq80ctl's commands, one file each; the command table lists them.

namespace tq80::ctl {

struct CommandContext;

int runDevice(CommandContext& ctx); // read, write, restart
int runPorts(CommandContext& ctx);
int runDetect(CommandContext& ctx);
int runScan(CommandContext& ctx);
int runWatch(CommandContext& ctx);
int runDump(CommandContext& ctx);
int runApply(CommandContext& ctx);

} // namespace tq80::ctl
