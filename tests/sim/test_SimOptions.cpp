/*
 * Tests the simulator's command line from the arguments to the configured device. parseOptions()
 * returns either the options or an error text, and the tests look at both: which value an option
 * stores, and which mistake the message names. configure() then carries the settings over to a
 * device model, for one station or for each of several. The help text is checked as well, and the
 * number formats have tables of their own that mark exactly where reading stops being allowed.
 */
#include "sim/SimOptions.h"

#include "cli/ShownValue.h"
#include "device/Registers.h"
#include "sim/OptionValues.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace tq80::sim {
namespace {

namespace reg = device::reg;

// An empty command line is valid: one device at station 1 with no faults. The seed stays unset
// instead of getting a number, so a caller can tell whether one was given.
TEST(SimOptions, Defaults) {
    const auto p = parseOptions({});
    ASSERT_TRUE(p.options.has_value()) << p.error;
    EXPECT_EQ(p.options->stations, std::vector<std::uint8_t>{1});
    EXPECT_EQ(p.options->line, (LineSettings{9600, 0, 1}));
    EXPECT_TRUE(p.options->link.empty());
    EXPECT_FALSE(p.options->noiseAtWrongRate);
    EXPECT_FALSE(p.options->help);
    EXPECT_EQ(p.options->faultRate, 0.0);
    EXPECT_EQ(p.options->faults, defaultFaults());
    EXPECT_FALSE(p.options->seed.has_value());
}

TEST(SimOptions, EveryOptionReachesTheDevice) {
    // Both spellings are mixed here. In --temp=8=-40 the first "=" ends the option's name and the
    // second belongs to the value, channel 8 at -40.
    const auto p = parseOptions({"--link",
                                 "/tmp/x",
                                 "--station",
                                 "17",
                                 "--baud",
                                 "56000",
                                 "--parity",
                                 "even",
                                 "--stop",
                                 "2",
                                 "--temp",
                                 "1=25.3",
                                 "--temp=8=-40",
                                 "--offset",
                                 "2=-1.5",
                                 "--offset",
                                 "3=12.7",
                                 "--sensor-error",
                                 "5",
                                 "--module-temp",
                                 "31.5",
                                 "--noise-at-wrong-rate",
                                 "--log",
                                 "/tmp/log"});
    ASSERT_TRUE(p.options.has_value()) << p.error;
    const auto& o = *p.options;
    EXPECT_EQ(o.link, "/tmp/x");
    EXPECT_EQ(o.logFile, "/tmp/log");
    EXPECT_TRUE(o.noiseAtWrongRate);

    // The options only hold the settings; they are checked here on a device, through the same
    // accessors and registers as in the model's own tests.
    DeviceModel d(1);
    o.configure(d);
    EXPECT_EQ(d.station(), 17);
    EXPECT_EQ(d.lineSettings(), (LineSettings{56000, 2, 2}));
    EXPECT_EQ(d.temperature(1), 253);
    // Degrees on the command line become tenths in the device, so -40 is stored as -400 and 31.5
    // below as 315.
    EXPECT_EQ(d.temperature(8), -400);
    EXPECT_EQ(d.offset(2), -15);
    EXPECT_EQ(d.offset(3), 127);
    EXPECT_TRUE(d.sensorError(5));
    // The sensor error of channel 5 shows in the fifth temperature register as F800.
    EXPECT_EQ(d.registerValue(reg::kTemperature1 + 4), 0xF800);
    EXPECT_EQ(d.registerValue(reg::kModuleTemp), 315);
}

// A setting without a station applies to all devices, one with a "station:" prefix to that device
// alone.
TEST(SimOptions, SeveralStationsEachWithTheirOwnSettings) {
    const auto p =
        parseOptions({"--stations", "3,7-9", "--temp", "1=25.3", "--temp", "8:1=30.0",
                      "--sensor-error", "9:2", "--offset", "7:3=-0.5", "--module-temp", "3:40.0"});
    ASSERT_TRUE(p.options.has_value()) << p.error;
    const auto& o = *p.options;
    // Single numbers and ranges may be mixed; 7-9 includes both of its ends.
    EXPECT_EQ(o.stations, (std::vector<std::uint8_t>{3, 7, 8, 9}));
    struct Row {
        std::uint8_t station;
        std::int16_t ch1;
        bool ch2Error;
        std::int16_t ch3Offset;
        std::int16_t module;
    };
    // Station 8 shows the override: 1=25.3 is meant for all, but 8:1=30.0 gives it 300. The other
    // rows show that a prefixed setting stays with its station, and that a module temperature not
    // set is 300.
    for (const Row& row : std::vector<Row>{{3, 253, false, 0, 400},
                                           {7, 253, false, -5, 300},
                                           {8, 300, false, 0, 300},
                                           {9, 253, true, 0, 300}}) {
        SCOPED_TRACE(int{row.station});
        DeviceModel d(1);
        // The station chooses which prefixed settings are applied, and the device also takes it as
        // its own.
        o.configure(d, row.station);
        EXPECT_EQ(d.station(), row.station);
        EXPECT_EQ(d.temperature(1), row.ch1);
        EXPECT_EQ(d.sensorError(2), row.ch2Error);
        EXPECT_EQ(d.offset(3), row.ch3Offset);
        EXPECT_EQ(d.registerValue(reg::kModuleTemp), row.module);
    }
    // A repeated station, a falling range, station 0 and an empty entry each spoil the whole list.
    // A prefix must name a station that is simulated: without a station option that is only 1, so
    // 4:1=20 is refused.
    for (const auto& [args, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--stations", "3,3"}, "bad value '3,3' for --stations"},
             {{"--stations", "9-3"}, "bad value '9-3' for --stations"},
             {{"--stations", "0,1"}, "bad value '0,1' for --stations"},
             {{"--stations", "1,,2"}, "bad value '1,,2' for --stations"},
             {{"--stations", "1", "--station", "2"}, "give either --station or --stations"},
             {{"--temp", "4:1=20"}, "a setting names station 4, which has no device here"},
             {{"--temp", "x:1=20"}, "bad value 'x:1=20' for --temp"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto bad = parseOptions(args);
        EXPECT_FALSE(bad.options.has_value());
        EXPECT_NE(bad.error.find(message), std::string::npos) << bad.error;
    }
}

TEST(SimOptions, HelpNamesTheTurnaround) {
    const auto p = parseOptions({"--help"});
    ASSERT_TRUE(p.options.has_value());
    EXPECT_TRUE(p.options->help);
    // The space in front keeps a text such as "12 ms" from passing as the turnaround of 2 ms.
    EXPECT_NE(usageText().find(" 2 ms"), std::string::npos);
    EXPECT_NE(usageText().find("--noise-at-wrong-rate"), std::string::npos);
}

TEST(SimOptions, BadCommandLinesSayWhatIsWrong) {
    // Many rows sit just outside a limit: station 248, offsets 12.8 and -12.9, seed 4294967296,
    // which is 2 to the power of 32. A temperature of 4000 would be 40000 tenths, more than a
    // signed 16-bit register holds. 43000 is a rate with a code, yet the device does not accept
    // it. Other rows break the form: 25.34 has two decimals, and names such as NONE must be in
    // small letters.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"stray"},
        {"--station"},
        {"--station", "0"},
        {"--station", "248"},
        {"--station", "1x"},
        {"--station", "-1"},
        {"--baud", "43000"},
        {"--baud", "300"},
        {"--baud", "99999999999999"},
        {"--baud", "fast"},
        {"--parity", "mark"},
        {"--parity", "NONE"},
        {"--stop", "1.5"},
        {"--stop", "0"},
        {"--temp", "1"},
        {"--temp", "0=20"},
        {"--temp", "9=20"},
        {"--temp", "1=abc"},
        {"--temp", "1=25.34"},
        {"--temp", "1=4000"},
        {"--temp", "=20"},
        {"--offset", "1=12.8"},
        {"--offset", "1=-12.9"},
        {"--sensor-error", "0"},
        {"--sensor-error", "x"},
        {"--module-temp", ""},
        {"--module-temp", "1,5"},
        {"--link", ""},
        {"--help=yes"},
        {"--fault-rate", "1.5"},
        {"--fault-rate", "-0.1"},
        {"--fault-rate", "often"},
        {"--fault-rate", ""},
        {"--faults", "bogus"},
        {"--faults", ""},
        {"--faults", "late,"},
        {"--seed", "-1"},
        {"--seed", "4294967296"},
        {"--seed", "x"},
        // One sign at most.
        {"--seed", "+-0"},
        {"--seed", "-+0"},
    };
    for (const auto& args : bad) {
        std::string line;
        // Only for the trace, so that a failure shows the line as it would be typed.
        for (const auto& a : args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        const auto p = parseOptions(args);
        EXPECT_FALSE(p.options.has_value());
        // The message must repeat the first argument as it was typed, which for --help=yes
        // includes the value.
        EXPECT_NE(p.error.find(args[0]), std::string::npos) << p.error;
    }
}

// Each option takes the one argument after it, whatever it looks like, or
// the value after its "="; the first mistake in the line is the one named.
TEST(SimOptions, ReadsTheLineInItsOrder) {
    struct Case {
        std::vector<std::string> args;
        std::string error; // empty: accepted
    };
    // An empty value after "=" is final: --station= does not fetch the next argument. Without "="
    // the next argument is taken even if it looks like an option, so --log --temp logs to a file
    // named "--temp". Names cannot be shortened, and an option takes one value only, which makes
    // 2=30 a stray word. --help and --version do not excuse mistakes elsewhere in the line.
    for (const Case& c : std::vector<Case>{
             {{"--temp="}, "bad value '' for --temp"},
             {{"--station=", "--log=x"}, "bad value '' for --station"},
             {{"--log", "--temp"}, ""},
             {{"--module-temp", "-5"}, ""},
             {{"--help=true"}, "option '--help=true': --help takes no value"},
             {{"--noise-at-wrong-rate=1"}, "--noise-at-wrong-rate takes no value"},
             {{"--station", "0", "--help=x"}, "bad value '0' for --station"},
             {{"--help=x", "--station", "0"}, "--help takes no value"},
             {{"--bogus", "--station", "0"}, "unknown option '--bogus'"},
             {{"--station", "0", "--bogus"}, "bad value '0' for --station"},
             {{"--bogus", "--station"}, "unknown option '--bogus'"},
             {{"--log"}, "option --log needs a value"},
             {{"--temp", "1=20", "2=30"}, "unknown option '2=30'"},
             {{"--"}, "unknown option '--'"},
             {{"--stat", "3"}, "unknown option '--stat'"},
             {{"--help", "--bogus"}, "unknown option '--bogus'"},
             {{"--help", "--framing", "rtu"}, "--framing belongs to --listen"},
             {{"--version", "--station", "0"}, "bad value '0' for --station"},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto p = parseOptions(c.args);
        EXPECT_EQ(p.options.has_value(), c.error.empty()) << p.error;
        // For an accepted line the expected text is empty and is found in any string, so the check
        // above decides those rows.
        EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
    }
    // Repeated options overwrite each other: 4800 replaces 19200 and 1=30 replaces 1=20. The first
    // --temp is no option here, because --log takes it as its value.
    const auto p = parseOptions({"--log", "--temp", "--module-temp", "-5", "--baud", "19200",
                                 "--baud=4800", "--temp", "1=20", "--temp", "1=30", "--help"});
    ASSERT_TRUE(p.options.has_value()) << p.error;
    EXPECT_TRUE(p.options->help);
    EXPECT_EQ(p.options->logFile, "--temp");
    EXPECT_EQ(p.options->line.baud, 4800);
    DeviceModel d(1);
    p.options->configure(d);
    EXPECT_EQ(d.temperature(1), 300);
    // The register is unsigned, so -5.0 appears as 65536 - 50 = 65486; the cast brings the
    // expected value to the same form.
    EXPECT_EQ(d.registerValue(reg::kModuleTemp), static_cast<std::uint16_t>(-50));
}

// The help in its groups, every option's text on the one column.
TEST(SimOptions, HelpListsEveryOptionInItsGroup) {
    const std::string help = usageText();
    // rfind() with position 0 looks only at the very start, so the usage line must come first.
    EXPECT_EQ(help.rfind("Usage: tq80sim [options]\n", 0), 0u) << help;
    // Each heading must follow a blank line and be followed directly by the first option of its
    // group, which fixes the order within the text too.
    for (const char* group :
         {"\n\nWhere it serves:\n  --listen ", "\n\nThe devices and their line:\n  --station ",
          "\n\nWhat the devices report:\n  --temp ", "\n\nFaults:\n  --noise-at-wrong-rate ",
          "\n\nRecords and this program:\n  --log "}) {
        EXPECT_NE(help.find(group), std::string::npos) << group;
    }
    std::vector<std::string> options;
    std::size_t start = 0;
    // Walks through the lines that end in a newline; headings and continuation lines are skipped
    // because they do not start with two spaces and "--".
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = help.substr(start, end - start);
        if (line.rfind("  --", 0) != 0) {
            continue;
        }
        SCOPED_TRACE(line);
        // The name runs from position 2 up to the next space, which leaves out the placeholder for
        // its value.
        options.push_back(line.substr(2, line.find(' ', 2) - 2));
        // Needed first: on a shorter line there would be no text at column 25 to look for.
        ASSERT_GT(line.size(), 25u);
        // Finds the last character in columns 0 to 24 that is not a space, then the next one after
        // it, which must stand at column 25. If the left part ends at column 12, columns 13 to 24
        // have to be blank.
        EXPECT_EQ(line.find_first_not_of(' ', line.find_last_not_of(' ', 24) + 1), 25u);
    }
    // The complete list in the order of the help, so an option that is added, removed or moved has
    // to be changed here as well.
    EXPECT_EQ(options, (std::vector<std::string>{"--listen",
                                                 "--framing",
                                                 "--idle-timeout",
                                                 "--absent-exception",
                                                 "--response-timeout",
                                                 "--link",
                                                 "--station",
                                                 "--stations",
                                                 "--baud",
                                                 "--parity",
                                                 "--stop",
                                                 "--temp",
                                                 "--offset",
                                                 "--sensor-error",
                                                 "--module-temp",
                                                 "--noise-at-wrong-rate",
                                                 "--fault-rate",
                                                 "--faults",
                                                 "--seed",
                                                 "--log",
                                                 "--help",
                                                 "--version"}));
}

TEST(SimOptions, FaultSwitches) {
    const auto p =
        parseOptions({"--fault-rate", "0.25", "--faults=late,bad-crc", "--seed", "4294967295"});
    ASSERT_TRUE(p.options.has_value()) << p.error;
    EXPECT_EQ(p.options->faultRate, 0.25);
    EXPECT_EQ(p.options->faults, (std::vector<FaultKind>{FaultKind::Late, FaultKind::BadCrc}));
    EXPECT_EQ(p.options->seed, 4294967295u);
    // Both ends of the range are allowed, 0 for no faults and 1 for a fault on each reply.
    for (const char* rate : {"0", "1", "1.0", "0.5"}) {
        EXPECT_TRUE(parseOptions({"--fault-rate", rate}).options.has_value()) << rate;
    }

    // The tool can find a line that came back only through the link.
    const auto alone = parseOptions({"--fault-rate", "0.1", "--faults", "vanish"});
    // With a rate above 0, vanish needs --link, and the message must point to that option.
    EXPECT_FALSE(alone.options.has_value());
    EXPECT_NE(alone.error.find("--link"), std::string::npos) << alone.error;
    EXPECT_TRUE(parseOptions({"--fault-rate", "0.1", "--faults", "vanish", "--link", "/tmp/l"})
                    .options.has_value());
    // With no rate given it stays 0, so vanish can never happen and needs no link.
    EXPECT_TRUE(parseOptions({"--faults", "vanish"}).options.has_value());

    // The help must name the fault kinds too, since their names are what --faults expects.
    for (const char* name : {"--fault-rate", "--faults", "--seed", "bad-crc", "truncate",
                             "exception", "noise", "silence", "split", "late", "vanish"}) {
        EXPECT_NE(usageText().find(name), std::string::npos) << name;
    }
}

TEST(SimOptions, ListenTakesAnAddressAndAFraming) {
    struct Case {
        std::vector<std::string> args;
        std::string host;
        std::uint16_t port;
        Framing framing;
    };
    // The brackets around an IPv6 address only separate it from the port and are not part of the
    // host. Port 0 is accepted and kept as it is. Without --framing the choice is Mbap.
    for (const Case& c :
         {Case{{"--listen", "127.0.0.1:1502"}, "127.0.0.1", 1502, Framing::Mbap},
          Case{{"--listen=[::1]:0", "--framing", "rtu"}, "::1", 0, Framing::Rtu},
          Case{{"--listen", "localhost:502", "--framing=mbap"}, "localhost", 502, Framing::Mbap}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto p = parseOptions(c.args);
        ASSERT_TRUE(p.options.has_value()) << p.error;
        EXPECT_EQ(p.options->listenHost, c.host);
        EXPECT_EQ(p.options->listenPort, c.port);
        EXPECT_EQ(p.options->framing, c.framing);
    }
    // Modbus TCP has no CRC to spoil: those faults leave the default list.
    const auto mbap = parseOptions({"--listen", "127.0.0.1:0", "--fault-rate", "1"});
    ASSERT_TRUE(mbap.options.has_value()) << mbap.error;
    // Two of the seven default kinds drop out, which leaves five; bad-crc is checked by name
    // below.
    EXPECT_EQ(mbap.options->faults.size(), defaultFaults().size() - 2);
    EXPECT_EQ(
        std::count(mbap.options->faults.begin(), mbap.options->faults.end(), FaultKind::BadCrc), 0);
    const auto rtu =
        parseOptions({"--listen", "127.0.0.1:0", "--framing", "rtu", "--fault-rate", "1"});
    ASSERT_TRUE(rtu.options.has_value()) << rtu.error;
    // RTU framing over TCP keeps the CRC, so the default list stays complete.
    EXPECT_EQ(rtu.options->faults, defaultFaults());
}

// --station and --stations take their last value, as every option does;
// only the two together contradict each other.
TEST(SimOptions, ARepeatedStationOptionTakesItsLastValue) {
    // The last value replaces the earlier ones instead of adding to them: 1,2 followed by 5-6
    // leaves only 5 and 6.
    for (const auto& [args, stations] :
         std::vector<std::pair<std::vector<std::string>, std::vector<std::uint8_t>>>{
             {{"--station", "3", "--station", "4"}, {4}},
             {{"--station=3", "--station", "4", "--station=9"}, {9}},
             {{"--stations", "1,2", "--stations", "5-6"}, {5, 6}}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto p = parseOptions(args);
        ASSERT_TRUE(p.options.has_value()) << p.error;
        EXPECT_EQ(p.options->stations, stations);
    }
    // The contradiction is reported in either order and however often each option was repeated.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--station", "3", "--station", "4", "--stations", "5"},
             {"--stations", "5", "--station", "3", "--station", "4"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(parseOptions(args).error, "give either --station or --stations, not both");
    }
}

TEST(SimOptions, TheGatewaysTimeOutsAndAbsentStations) {
    // Port 0 and the host "h" are enough here, since parsing the line is all that happens.
    const auto defaults = parseOptions({"--listen", "127.0.0.1:0"});
    ASSERT_TRUE(defaults.options.has_value()) << defaults.error;
    EXPECT_EQ(defaults.options->idleTimeoutS, 60.0);
    EXPECT_FALSE(defaults.options->absentException);
    EXPECT_EQ(defaults.options->responseTimeoutMs, 300);
    const auto p = parseOptions({"--listen", "127.0.0.1:0", "--idle-timeout", "0.5",
                                 "--absent-exception", "--response-timeout=1000"});
    ASSERT_TRUE(p.options.has_value()) << p.error;
    EXPECT_EQ(p.options->idleTimeoutS, 0.5);
    EXPECT_TRUE(p.options->absentException);
    EXPECT_EQ(p.options->responseTimeoutMs, 1000);
    // 0 lies inside the allowed range and is stored as given.
    EXPECT_EQ(parseOptions({"--listen", "h:0", "--idle-timeout", "0"}).options->idleTimeoutS, 0.0);
    // The options build on each other: --idle-timeout and --absent-exception need --listen, and
    // --response-timeout needs --absent-exception as well. The limits are one day in seconds and
    // one minute in milliseconds. Seconds may have a fraction, as 0.5 above, but milliseconds must
    // be whole, so 1.5 is refused.
    for (const auto& [args, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--idle-timeout", "5"}, "--idle-timeout belongs to --listen"},
             {{"--absent-exception"}, "--absent-exception belongs to --listen"},
             {{"--listen", "h:0", "--response-timeout", "100"},
              "--response-timeout belongs to --absent-exception"},
             {{"--listen", "h:0", "--idle-timeout", "-1"},
              "bad value '-1' for --idle-timeout: expected seconds from 0 to 86400"},
             {{"--listen", "h:0", "--idle-timeout", "86401"}, "bad value '86401'"},
             {{"--listen", "h:0", "--idle-timeout", "soon"}, "bad value 'soon'"},
             {{"--listen", "h:0", "--absent-exception", "--response-timeout", "0"},
              "bad value '0' for --response-timeout: expected milliseconds 1..60000"},
             {{"--listen", "h:0", "--absent-exception", "--response-timeout", "60001"},
              "bad value '60001'"},
             {{"--listen", "h:0", "--absent-exception", "--response-timeout", "1.5"},
              "bad value '1.5'"},
             {{"--listen", "h:0", "--absent-exception=1"}, "takes no value"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto bad = parseOptions(args);
        EXPECT_FALSE(bad.options.has_value());
        EXPECT_NE(bad.error.find(message), std::string::npos) << bad.error;
    }
}

TEST(SimOptions, Tenths) {
    // A number here has an optional sign, at least one digit and at most one decimal, which needs
    // a digit on both sides of the point. The result must fit 16 bits: 3276.7 gives 32767, while
    // 3276.8 would give 32768 and is refused, though -3276.8 still fits. Four hundred leading
    // zeros are harmless, as the value counts and not the length. A second decimal is refused even
    // if it is 0, and so are digits outside ASCII.
    const std::vector<std::pair<std::string, std::optional<std::int16_t>>> rows = {
        {"25.3", 253},
        {"25", 250},
        {"-0.5", -5},
        {"+1.2", 12},
        {"0", 0},
        {"-204.8", -2048},
        {"3276.7", 32767},
        {"-3276.8", -32768},
        {"3276.8", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {"1.25", std::nullopt},
        {" 1", std::nullopt},
        {"1e2", std::nullopt},
        {"-0", 0},
        {std::string(400, '0') + "5", 50},
        {"1" + std::string(400, '0'), std::nullopt},
        {"+-0", std::nullopt},
        {"0x+5", std::nullopt},
        {"5 ", std::nullopt},
        {"5.20", std::nullopt},
        {"-.5", std::nullopt},
        {"1,5", std::nullopt},
        {"+", std::nullopt},
        {"\u0661", std::nullopt},
    };
    for (const auto& [text, tenths] : rows) {
        EXPECT_EQ(parseTenths(text), tenths) << text;
    }
}

// Whole numbers as every integer option reads them, seen through --seed,
// whose range is wide enough to show what the reading itself refuses.
TEST(SimOptions, WholeNumbers) {
    // A sign is allowed as long as the value ends up in range, so -0 passes as 0 and -1 does not.
    // 9223372036854775808 is one more than a signed 64-bit number can hold, and a 1 with 400 zeros
    // is far beyond that; both must be refused and not wrap around into the range. A leading 0
    // does not mean octal, and 0x is not read.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> rows = {
        {"5", 5},
        {"+5", 5},
        {"-0", 0},
        {"+0", 0},
        {"007", 7},
        {std::string(400, '0') + "7", 7},
        {"4294967295", 4294967295u},
        {"-1", std::nullopt},
        {"+-0", std::nullopt},
        {"-+0", std::nullopt},
        {"--5", std::nullopt},
        {"0x5", std::nullopt},
        {"0x+5", std::nullopt},
        {" 5 ", std::nullopt},
        {"5 ", std::nullopt},
        {"5.", std::nullopt},
        {".5", std::nullopt},
        {"5.0", std::nullopt},
        {"1e3", std::nullopt},
        {"1,5", std::nullopt},
        {"\u0661", std::nullopt},
        {"1" + std::string(400, '0'), std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& [text, seed] : rows) {
        SCOPED_TRACE(text);
        const auto p = parseOptions({"--seed", text});
        // Stops at a mismatch, because the next step reads the options of an accepted line.
        ASSERT_EQ(p.options.has_value(), seed.has_value()) << p.error;
        if (seed) {
            EXPECT_EQ(p.options->seed, *seed);
        } else {
            // A long value is quoted by its start.
            EXPECT_EQ(p.error, "bad value '" + cli::shownValue(text) +
                                   "' for --seed: expected a number 0..4294967295");
        }
    }
}

// A probability is digits with at most one '.', nothing else.
TEST(SimOptions, FaultRates) {
    // Looser than the tenths about the point, since .5 and 1. are allowed, but stricter about
    // signs: even -0 is refused. The value is rounded to the nearest double before the limit is
    // applied, so 1.0000000000000000000001 becomes exactly 1 and passes. A 1 after 400 zeros
    // behind the point is smaller than the smallest double and becomes 0.
    const std::vector<std::pair<std::string, std::optional<double>>> rows = {
        {"0.3", 0.3},
        {".5", 0.5},
        {"1.", 1.0},
        {"0", 0.0},
        {"00.25", 0.25},
        {"1.0000000000000000000001", 1.0}, // nearest double
        {"0." + std::string(400, '0') + "1", 0.0},
        {"+0.5", std::nullopt},
        {"-0", std::nullopt},
        {" 0.5", std::nullopt},
        {"1e-1", std::nullopt},
        {"0,5", std::nullopt},
        {"..5", std::nullopt},
        {"0.5.", std::nullopt},
        {".", std::nullopt},
        {"0x1", std::nullopt},
        {"1.5", std::nullopt},
        {"1" + std::string(400, '0'), std::nullopt},
        {"\u0661", std::nullopt},
    };
    for (const auto& [text, rate] : rows) {
        SCOPED_TRACE(text);
        const auto p = parseOptions({"--fault-rate", text});
        ASSERT_EQ(p.options.has_value(), rate.has_value()) << p.error;
        if (rate) {
            // Compared exactly and without a tolerance, so the text 0.3 must give the same double
            // as the literal.
            EXPECT_EQ(p.options->faultRate, *rate);
        }
    }
}

} // namespace
} // namespace tq80::sim
