#pragma once

// tq80ctl's commands, one file each; the command table lists them. Each
// command gives the parts of its row: the reading of its words and of the
// options it owns, its lines of the help, and the function that runs it.

#include <string>

namespace tq80::ctl {

struct CommandContext;
struct GivenLine;
struct Invocation;

// ReadWrite.cpp: read, write, restart.
void readWords(const GivenLine& given, Invocation& inv);
void writeWords(const GivenLine& given, Invocation& inv);
void restartWords(const GivenLine& given, Invocation& inv);
void restartOptions(const GivenLine& given, Invocation& inv);
std::string readHelp();
std::string writeHelp();
std::string restartHelp();
int runDevice(CommandContext& ctx);

// Detect.cpp
void detectOptions(const GivenLine& given, Invocation& inv);
std::string detectHelp();
int runDetect(CommandContext& ctx);

// Scan.cpp
void scanOptions(const GivenLine& given, Invocation& inv);
std::string scanHelp();
int runScan(CommandContext& ctx);

// Watch.cpp
void watchOptions(const GivenLine& given, Invocation& inv);
std::string watchHelp();
int runWatch(CommandContext& ctx);

// Dump.cpp
std::string dumpHelp();
int runDump(CommandContext& ctx);

// Apply.cpp
void applyWords(const GivenLine& given, Invocation& inv);
void applyOptions(const GivenLine& given, Invocation& inv);
bool applyNeedsPort(const Invocation& inv);
std::string applyHelp();
int runApply(CommandContext& ctx);

// Ports.cpp
std::string portsHelp();
int runPorts(CommandContext& ctx);

// Help.cpp: help, and --version.
std::string helpHelp();
int runHelp(CommandContext& ctx);
int runVersion(CommandContext& ctx);

} // namespace tq80::ctl
