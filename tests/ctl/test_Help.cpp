// The version and the help: where they go, how the help lays out the
// options and the commands, and the refusal of a verb that is not one.

#include "CtlRig.h"

#include "ctl/CommandTable.h"

#include <fstream>
#include <iterator>

namespace tq80::ctl::test {
namespace {

TEST(CtlHelp, VersionNamesTheProgramAndTheProjectVersion) {
    Rig rig;
    const Result r = rig.run({"--version"});
    EXPECT_EQ(r.code, kExitDone);
    EXPECT_EQ(r.out, "tq80ctl " TQ80_VERSION "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(rig.lib.calls().empty());
}

TEST(CtlHelp, HelpGoesToStandardOutput) {
    Rig rig;
    for (const auto& args : {std::vector<std::string>{"--help"}, {"help"}, {"-h"}}) {
        const Result r = rig.run(args);
        EXPECT_EQ(r.code, kExitDone);
        EXPECT_NE(r.out.find("Usage: tq80ctl"), std::string::npos);
    }
    EXPECT_TRUE(rig.lib.calls().empty());
}

// Each group of options under its heading, both names of an option apart by
// ", ", the descriptions on one column; the commands after the options.
TEST(CtlHelp, HelpListsTheOptionsUnderTheirGroups) {
    Rig rig;
    const Result r = rig.run({"--help"});
    ASSERT_EQ(r.code, kExitDone);
    std::size_t at = 0;
    for (const char* text :
         {"Usage: tq80ctl [OPTIONS] COMMAND\n", "\nLine options:\n  --port N             ",
          "\n  -b, --baud RATE      bit rate of the line (default 9600)\n",
          "\n  -P, --parity none|odd|even\n                       parity of the line (default "
          "none)\n",
          "\n  -a, --station LIST   station address, 1 to 247, or 0 to broadcast",
          "\n\nGateway options (instead of a serial port):\n  --tcp HOST:PORT      ",
          "\n  --connect-timeout MS over --tcp:", "\n\nOutput options:\n  --json               ",
          "\n\nAbout tq80ctl:\n  -h, --help           this text",
          "\n  --version            the program's name and version\n",
          "\n\nCommands:\n  read temp [CH|all]          temperature of channel CH (1 to 8)",
          "\n  write offset CH VALUE       offset of one channel, -12.8 to 12.7\n",
          "\n  write baud RATE [--force]   1200 2400 4800 9600 19200 38400 56000 57600 115200;",
          "(1200 to 115200 but 56000)", "\n\nExit status: 0 done,"}) {
        const std::size_t found = r.out.find(text, at);
        EXPECT_NE(found, std::string::npos) << text << "\n" << r.out;
        at = found == std::string::npos ? at : found;
    }
    // The commands' own options stand on their command's line only.
    EXPECT_EQ(r.out.find("\n  --interval"), std::string::npos);
}

// The help is made from the command table's rows, each where the help places
// it: it must still come out as the text pinned here, byte for byte, for the
// help and for every command's own.
TEST(CtlHelp, HelpComesOutByteForByteAsPinned) {
#if defined(_WIN32)
    GTEST_SKIP() << "the pinned text names ports as this system does";
#endif
    std::ifstream file(TQ80_CTL_TEST_DATA "/tq80ctl-help.txt", std::ios::binary);
    ASSERT_TRUE(file);
    const std::string pinned{std::istreambuf_iterator<char>(file), {}};
    std::vector<std::vector<std::string>> lines = {{"--help"}, {"help"}, {"-h"}};
    for (const CommandRow& row : commandTable()) {
        lines.push_back({std::string(row.verb), "--help"});
    }
    Rig rig;
    for (const auto& args : lines) {
        const Result r = rig.run(args);
        EXPECT_EQ(r.code, kExitDone) << args.front();
        EXPECT_EQ(r.out, pinned) << args.front();
    }
}

// The refusal lists the verbs in the table's order, which is not the help's.
TEST(CtlHelp, AnUnknownCommandIsToldEveryVerbInItsOrder) {
    Rig rig;
    const Result r = rig.run({"--port", "1", "fly"});
    EXPECT_EQ(r.code, kExitUsage);
    EXPECT_EQ(r.err, "tq80ctl: unknown command 'fly': allowed read, write, restart, detect, "
                     "scan, watch, dump, apply, ports, help\nTry 'tq80ctl --help'.\n");
    EXPECT_EQ(r.out, "");
}

TEST(CtlHelp, HelpNamesThePortsAndTheChartAsThisBuildHasThem) {
#if defined(_WIN32)
    const char* expected[] = {"--port N             serial port N: COMN", "(COM5, \\\\.\\COM5)",
                              "--plot: this build has no chart"};
    const char* absent = "TQ80_PORTS";
#else
    const char* expected[] = {"(TQ80_PORTS, else the", "--device PATH",
                              "--plot shows a live chart"};
    const char* absent = "COM1";
#endif
    Rig rig;
    const Result r = rig.run({"--help"});
    for (const char* text : expected) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find(absent), std::string::npos) << r.out;
}

} // namespace
} // namespace tq80::ctl::test
