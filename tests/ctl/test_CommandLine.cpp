// The command line's refusals: every value is checked before anything is
// sent, and a refusal names the value's fault and what is allowed.

#include "CtlRig.h"

#include "cli/ShownValue.h"
#include "ctl/cli/CommandLine.h"
#include "ctl/cli/LineReaders.h"

#include <climits>

namespace tq80::ctl::test {
namespace {

// A plain substring test, which lets the tables below give only the telling part of a long
// message. An empty part would match anything, so a row must not leave its message empty.
bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// Values are checked before anything is sent: the port is not even opened.
TEST(CtlCommandLine, RefusedValuesNameTheAllowedRange) {
    // Each row holds the arguments and the text its refusal must begin with. Some rows carry two
    // faults to fix which one is told: an unknown option comes before a missing value (--colour
    // before a bare --port), and of two options that don't belong, --dry-run comes before --to
    // because it sorts first, though --to stands first on the line. Rate 56000 appears twice
    // because the device can run at it while the serial port can't be set to it, so --baud and
    // write baud word their refusals differently.
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
        {{"write", "offset", "1", "12.8"}, "offset 12.8 is out of range: allowed -12.8 to 12.7"},
        {{"write", "offset", "1", "-12.9"}, "offset -12.9 is out of range: allowed -12.8 to 12.7"},
        {{"write", "offset", "1", "0.25"}, "offset 0.25 has more than one decimal"},
        {{"write", "offset", "1", "warm"}, "offset 'warm' is not a number: allowed -12.8 to 12.7"},
        {{"write", "offset", "9", "1"}, "channel 9 is out of range: allowed 1 to 8"},
        {{"read", "temp", "0"}, "channel 0 is out of range: allowed 1 to 8"},
        {{"write", "offsets", "1", "2", "3"}, "write offsets needs eight values"},
        {{"write", "offsets", "0", "0", "0", "0", "0", "0", "0", "13"},
         "offset 13 is out of range: allowed -12.8 to 12.7"},
        {{"write", "station", "0"}, "station 0 is out of range: allowed 1 to 247"},
        {{"write", "station", "248"}, "station 248 is out of range: allowed 1 to 247"},
        {{"write", "baud", "43000"},
         "rate 43000 is not one the device can run at: allowed 1200, 2400, 4800, 9600, 19200, "
         "38400, 56000, 57600, 115200"},
        {{"write", "baud", "300"}, "rate 300 is not one the device can run at"},
        {{"write", "stop", "3"}, "stop bits '3' are not allowed: allowed 1.0, 1.5, 2.0"},
        {{"write", "parity", "mark"}, "parity 'mark' is not allowed: allowed none, odd, even"},
        {{"write", "sensor", "PT500"}, "sensor 'PT500' is not allowed: allowed PT100, PT1000"},
        {{"--station", "248", "read", "id"},
         "--station 248 is out of range: allowed 0 (broadcast) to 247"},
        {{"--baud", "56000", "read", "id"},
         "--baud 56000 is not a rate the serial port can be set to: allowed 50, 75,"},
        {{"--parity", "space", "read", "id"}, "--parity 'space' is not allowed"},
        {{"--stop", "1.5", "read", "id"}, "--stop '1.5' is not a whole number: allowed 1, 2"},
        {{"--timeout", "0", "read", "id"}, "--timeout 0 is out of range: allowed 1 to 600000"},
        {{"--restart-code", "70000", "restart"}, "--restart-code 70000 is out of range"},
        // One sign at most, digits after 0x, and nothing rounded into the range.
        {{"--restart-code", "0x+5", "restart"}, "--restart-code '0x+5' is not a whole number"},
        {{"--restart-code", "0x", "restart"}, "--restart-code '0x' is not a whole number"},
        {{"--station", "+-0", "read", "id"}, "--station '+-0' is not a whole number"},
        {{"--retries", "-+1", "read", "id"}, "--retries '-+1' is not a whole number"},
        {{"--timeout", "99999999999999999999", "read", "id"},
         "--timeout 99999999999999999999 is out of range"},
        {{"write", "offset", "1", "12.70000001"},
         "offset 12.70000001 is out of range: allowed -12.8 to 12.7"},
        {{"write", "offset", "1", "-12.80000001"},
         "offset -12.80000001 is out of range: allowed -12.8 to 12.7"},
        {{"write", "offset", "1", "0.10000001"}, "offset 0.10000001 has more than one decimal"},
        {{"write", "baud", "56000"},
         "rate 56000 is one the device can run at, but no serial port here can be set to it "
         "(allowed 50, 75,"},
        {{"read", "id", "--force"}, "--force belongs to apply and write, not to read"},
        {{"write", "offset", "1", "1", "--force"}, "--force belongs to write baud"},
        {{"watch", "--overwrite"}, "--overwrite needs --csv FILE"},
        {{"scan", "--from", "10", "--to", "5"}, "--from 10 is above --to 5"},
        {{"read", "id", "--csv", "x.csv"}, "--csv belongs to watch, not to read"},
        // Of several, the first by name, flag or value alike.
        {{"read", "id", "--to", "5", "--dry-run"}, "--dry-run belongs to apply, not to read"},
        {{"read", "humidity"}, "cannot read 'humidity'"},
        {{"read", "temp", "1", "2"}, "unexpected argument '2'"},
        {{"fly"}, "unknown command 'fly'"},
        {{"--colour", "read", "id"}, "unknown option --colour"},
        {{"read", "id", "--port"}, "--port needs a value"},
        // Station lists, short options and hex.
        {{"--station", "1,,3", "read", "id"}, "--station '1,,3' has an empty entry"},
        {{"--station", "9-3", "read", "id"}, "station range 9-3 runs backwards"},
        {{"--station", "3-", "read", "id"},
         "station range '3-' needs a station on each side of '-'"},
        {{"--station", "0,1", "read", "id"}, "--station 0,1: the broadcast, 0, stands only alone"},
        {{"--station", "1,2-4,3", "read", "id"}, "--station 1,2-4,3 names station 3 twice"},
        {{"--station", "1,248", "read", "id"}, "--station 248 is out of range"},
        {{"--station", "1,x", "read", "id"}, "--station 'x' is not a whole number"},
        {{"--station", "1,2", "write", "station", "5"},
         "--station takes a list only for read and watch; write talks to one station"},
        {{"--station", "1,2", "dump"},
         "--station takes a list only for read and watch; dump talks to one station"},
        {{"-x", "read", "id"}, "unknown option -x"},
        {{"read", "id", "-a"}, "-a (--station) needs a value"},
        {{"--timeout", "0x", "read", "id"}, "--timeout '0x' is not a whole number"},
        {{"--timeout", "0xG", "read", "id"}, "--timeout '0xG' is not a whole number"},
        {{"--station", "0xF8", "read", "id"}, "--station 0xF8 is out of range"},
        // The new commands and their options.
        {{"apply"}, "incomplete command: apply FILE"},
        {{"apply", "a.json", "b.json"}, "unexpected argument 'b.json' after apply FILE"},
        {{"dump", "--dry-run"}, "--dry-run belongs to apply, not to dump"},
        {{"apply", "a.json", "--restart-code", "1"}, "--restart-code needs --restart"},
        {{"read", "id", "--all-line-settings"}, "--all-line-settings belongs to detect"},
        {{"watch", "--restart"}, "--restart belongs to apply, not to watch"},
        {{}, "no command given"},
        // How words are told from options and values.
        {{"read", "id", "--json=1"}, "--json takes no value"},
        {{"watch", "--csv="}, "--csv needs a file name (or - for standard output)"},
        {{"--timeout", "--csv=", "read", "id"}, "--timeout '--csv=' is not a whole number"},
        {{"-h5"}, "-h takes no value"},
        {{"read", "--", "-a", "7"}, "cannot read '-a'"},
        {{"--colour", "read", "id", "--port"}, "unknown option --colour"},
    };
    for (const auto& [args, message] : rows) {
        SCOPED_TRACE(testing::PrintToString(args));
        // A fresh Rig for each row, so that the empty call record checked below speaks for this
        // row alone.
        Rig rig;
        std::vector<std::string> full{"--port", "1"};
        // Rows that end in a bare --port go without the prefix, so that the only --port on the
        // line is the one lacking its value. The size test comes first because the row with no
        // arguments has no last element to look at.
        if (args.size() >= 2 && args[args.size() - 1] == "--port") {
            full.clear();
        }
        full.insert(full.end(), args.begin(), args.end());
        const Result r = rig.run(full);
        EXPECT_EQ(r.code, kExitUsage);
        // The program's name in front ties the row's text to the start of the message. Its end is
        // left open, so a row can stop early, as the one ending in "allowed 50, 75," does.
        EXPECT_TRUE(contains(r.err, "tq80ctl: " + message)) << r.err;
        EXPECT_TRUE(contains(r.err, "Try 'tq80ctl --help'."));
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(rig.lib.calls().empty());
    }
    Rig rig;
    // The line is good apart from the port, since the loop's --port 1 is not put in front here.
    Result r = rig.run({"read", "id"});
    EXPECT_EQ(r.code, kExitUsage);
    EXPECT_TRUE(contains(r.err, "no port: give --port N or --device PATH"));

    // A port list names what was given.
    for (const auto& [list, message] : std::vector<std::pair<std::string, std::string>>{
             {"-3", "port range '-3' needs a port number on each side of '-'"},
             {"2-", "port range '2-' needs a port number on each side of '-'"},
             {"1,,3", "--ports '1,,3' has an empty entry"},
             {"+-3", "port range '+-3' needs a port number on each side of '-'"},
             {"1,x", "port 'x' is not a whole number"}}) {
        // A list that starts with '-' is still taken as the value of --ports. In "-3" the dash is
        // read as a range without its start, and in "+-3" it leaves a lone '+' on the left, which
        // is no number. One Rig serves all the lists, because the check after the loop asks that
        // none of them made a call.
        r = rig.run({"detect", "--ports", list});
        EXPECT_EQ(r.code, kExitUsage);
        EXPECT_TRUE(contains(r.err, "tq80ctl: " + message)) << r.err;
    }
    EXPECT_TRUE(rig.lib.calls().empty());
}

// In a list or a range only a device's own stations count, and the fault
// named is the one the value has.
TEST(CtlCommandLine, StationListsAndRangesNameTheirOwnFault) {
    // The tail shared by the refusals of a list's entry. A single station gets another tail, as
    // the last row shows, because alone it may also be 0.
    const std::string listAllowed =
        "a list's stations are 1 to 247, such as 1,3,5-9 (the broadcast, 0, stands only alone)";
    // The order of a range's ends is judged before their limits: 300-2 runs backwards although 300
    // is no station, and 1-0 runs backwards although 0 is the broadcast. Only a range in order,
    // such as 5-300, is told that an end is out of range. Both '-' and ':' join a range. In "1,-4"
    // the dash is a sign, so the fault is the number -4 and not a missing start, unlike in a port
    // list.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"0-3", "--station 0-3: the broadcast, 0, stands only alone, never in a list or a range"},
        {"1,0:2",
         "--station 1,0:2: the broadcast, 0, stands only alone, never in a list or a range"},
        {"1-0", "station range 1-0 runs backwards: its end, 0, is before its start, 1"},
        {"9:3", "station range 9:3 runs backwards: its end, 3, is before its start, 9"},
        {"300-2", "station range 300-2 runs backwards: its end, 2, is before its start, 300"},
        {"5-300", "--station 300 is out of range: " + listAllowed},
        {"1,248", "--station 248 is out of range: " + listAllowed},
        {"1,-4", "--station -4 is out of range: " + listAllowed},
        {"1,x", "--station 'x' is not a whole number: " + listAllowed},
        // Alone, a station may be the broadcast.
        {"248", "--station 248 is out of range: allowed 0 (broadcast) to 247, or a list of "
                "stations 1 to 247 such as 1,3,5-9"},
    };
    for (const auto& [value, message] : rows) {
        SCOPED_TRACE(value);
        // Parsed without a Rig, since nothing needs to run. The message is compared whole here, so
        // any change of wording must be made in the table too.
        const ParsedCommandLine p = parseCommandLine({"--port", "1", "-a", value, "read", "id"});
        EXPECT_FALSE(p.ok());
        EXPECT_EQ(usageMessage(p), message);
    }
    const ParsedCommandLine alone = parseCommandLine({"--port", "1", "-a", "0", "read", "id"});
    // Stops the test on a refusal, because the next line reads through the result, which holds
    // options only when the parse succeeded.
    ASSERT_TRUE(alone.ok()) << usageMessage(alone);
    EXPECT_EQ(alone->options.stations, std::vector<int>{0});
}

// A refusal quotes a value of any length by its first 40 characters and
// says how long it was; a value of 40 stands whole.
TEST(CtlCommandLine, LongValuesAreQuotedByTheirStart) {
    // One "1" and 9,999 times ",1" make 1 + 2 * 9,999 = 19,999 characters, the length the first
    // row expects to be told.
    std::string list = "1";
    for (int i = 0; i < 9'999; ++i) {
        list += ",1";
    }
    const std::string start = list.substr(0, 40);
    const std::string huge(100'000, 'x');
    // The 40 characters are counted over the whole value as given, with any dashes or colon in
    // front. "--" takes two of them and leaves 38 letters, with a length of 100,002; ":" takes one
    // and leaves 39, with a length of 100,001.
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
        {{"-a", list, "read", "id"},
         "--station " + start + "... (19999 characters) names station 1 twice"},
        {{"--timeout", huge, "read", "id"},
         "--timeout '" + huge.substr(0, 40) + "... (100000 characters)' is not a whole number"},
        {{"read", "id", huge},
         "unexpected argument '" + huge.substr(0, 40) + "... (100000 characters)'"},
        {{"--" + huge, "read", "id"},
         "unknown option --" + huge.substr(0, 38) + "... (100002 characters)"},
        {{huge}, "unknown command '" + huge.substr(0, 40) + "... (100000 characters)'"},
        {{"detect", "--ports", huge}, "port '" + huge.substr(0, 40) + "... (100000 characters)'"},
        {{"--tcp", ":" + huge, "scan"},
         "--tcp ':" + huge.substr(0, 39) + "... (100001 characters)'"},
    };
    for (const auto& [args, message] : rows) {
        // Traced by the start of the message and not by the arguments, which run to 100,000
        // characters.
        SCOPED_TRACE(message.substr(0, 30));
        std::vector<std::string> full{"--port", "1"};
        // These rows go without a serial port in front: --tcp reaches the device another way, and
        // detect brings its own list of ports.
        if (args[0] == "--tcp" || args[0] == "detect") {
            full.clear();
        }
        full.insert(full.end(), args.begin(), args.end());
        const ParsedCommandLine p = parseCommandLine(full);
        EXPECT_TRUE(contains(usageMessage(p), message)) << usageMessage(p).substr(0, 300);
        // Guards against a second, uncut copy of the value elsewhere in the message: the fixed
        // wording and 40 quoted characters fit in 400, a whole value of these would not.
        EXPECT_LT(usageMessage(p).size(), 400u);
    }

    const std::string forty(40, '7');
    EXPECT_EQ(cli::shownValue(forty), forty);
    // One character over the limit is enough for the cut, even though the shortened form with its
    // note is longer than the value was.
    EXPECT_EQ(cli::shownValue(forty + "7"), forty + "... (41 characters)");
    // Counted and cut by characters, never inside one.
    std::string wide;
    for (int i = 0; i < 41; ++i) {
        // This character takes three bytes in UTF-8, so the 41 characters are 123 bytes and the
        // cut must come after 120. A cut at 40 bytes would fall inside the fourteenth character.
        wide += "\u4e32";
    }
    EXPECT_EQ(cli::shownValue(wide.substr(0, 40 * 3)), wide.substr(0, 40 * 3));
    EXPECT_EQ(cli::shownValue(wide), wide.substr(0, 40 * 3) + "... (41 characters)");
    // Bytes that are no character's each count as one.
    const std::string stray(100, '\x80');
    // 0x80 only continues a UTF-8 character and cannot start one, so here each byte is a stray:
    // 100 bytes count as 100 characters and the cut falls after 40 bytes.
    EXPECT_EQ(cli::shownValue(stray), stray.substr(0, 40) + "... (100 characters)");
}

// What a line gave, to compare and to show.
std::string givenText(const GivenLine& g) {
    // Two lines give the same text when they hold the same values, flags and words in the same
    // order. Comparing text makes a failure show which option differs.
    std::string text;
    for (const auto& [name, value] : g.values) {
        text += "value " + name + "=" + value + "\n";
    }
    for (const std::string& flag : g.flags) {
        text += "flag " + flag + "\n";
    }
    for (const std::string& word : g.words) {
        // Quoted so that an empty word is still seen: the line read, "", temp gives word '' in the
        // middle.
        text += "word '" + word + "'\n";
    }
    return text + (g.asksHelp ? "help\n" : "") + (g.asksVersion ? "version\n" : "");
}

// A plain line is read without CLI11, and must give what CLI11 gives; every
// other line is left to CLI11.
TEST(CtlCommandLine, PlainLinesReadAsCli11ReadsThem) {
    // Only the split into values, flags and words is tested, so a value may be nonsense for its
    // option. In the fourth row --baud and -b are one option and the last value, 57600, stands.
    // "--retries==2" gives the value "=2", since only the first '=' separates. "--device read
    // temp" takes "read" as the device and leaves "temp" as the only word.
    const std::vector<std::vector<std::string>> plain = {
        {},
        {"--device", "/dev/pts/3", "--baud", "115200", "read", "temp", "all"},
        {"read", "temp", "all", "--device=/dev/ttyUSB0", "-b", "9600"},
        // The last value wins, in either form and by either name.
        {"--baud", "9600", "-b", "19200", "--baud=38400", "read", "id", "-b", "57600"},
        {"--station=4", "-a", "1,3,5-9", "-P", "even", "-s", "2", "--parity=odd", "read", "temp"},
        {"--json", "--verbose", "--json", "watch", "--plot", "--csv", "out.csv", "--overwrite",
         "--interval", "0", "--count=3", "--local-time"},
        {"--tcp", "[::1]:502", "--framing=rtu", "--connect-timeout", "100", "scan", "--from", "3",
         "--to=9"},
        // After '=' a value may start with '-' or '=', and a word may look like a verb.
        {"--timeout=-5", "--retries==2", "--device", "read", "temp"},
        {"detect", "--ports", "1,3", "--rates=9600,19200", "--all-line-settings", "--port", "2"},
        {"apply", "a.json", "--dry-run", "--restart", "--restart-code", "0x1234", "--force"},
        {"write", "offset", "1", "12.5", "--device", "COM5 and a space"},
        {"read", "", "temp", "x=y"},
    };
    for (const std::vector<std::string>& line : plain) {
        SCOPED_TRACE(testing::PrintToString(line));
        const std::optional<GivenLine> fast = plainLine(line);
        // An empty answer means the line was left to CLI11; the test stops there because the next
        // line reads the result.
        ASSERT_TRUE(fast.has_value());
        EXPECT_EQ(givenText(*fast), givenText(cli11Line(line)));
        // readLine is the way in that picks between the two readers, so it must give the same for
        // a plain line.
        EXPECT_EQ(givenText(readLine(line)), givenText(*fast));
    }

    // Being here does not make a line wrong: "--csv -" asks for standard output, and "-1.5" is a
    // fair offset. What they share is a form the plain reader leaves alone: help or version, a
    // bare "--" or "-", a value joined to a short option, an unknown or shortened name, a missing
    // or empty value, a value given to a flag, or a separate word starting with '-'.
    // "--timeout=-5" is plain while "--timeout -5" is not, because only the '=' settles that -5 is
    // the value.
    const std::vector<std::vector<std::string>> unusual = {
        {"-h"},
        {"read", "--help"},
        {"--version"},
        {"read", "--", "-a", "7"},
        {"--"},
        {"-b9600", "read", "id"},
        {"-P=none", "read", "id"},
        {"--colour", "read", "id"},
        {"-x", "read", "id"},
        {"--bau", "9600", "read", "id"},
        {"--timeout", "-5", "read", "id"},
        {"write", "offset", "1", "-1.5"},
        {"--device", "", "read", "id"},
        {"--device=", "read", "id"},
        {"read", "id", "--port"},
        {"--port", "--json", "read", "id"},
        {"read", "id", "--json=1"},
        {"read", "id", "--json="},
        {"watch", "--csv", "-"},
        {"apply", "-"},
    };
    for (const std::vector<std::string>& line : unusual) {
        SCOPED_TRACE(testing::PrintToString(line));
        EXPECT_FALSE(plainLine(line).has_value());
    }
}

// How each kind of value reads its number, odd texts included: a whole
// number (decimal or 0x, saturating), an offset judged on its digits, stop
// bits compared as numbers.
TEST(CtlCommandLine, NumbersAreReadByTheirValuesRules) {
    // In front of a 1 the zeros must change nothing. Behind it they make a number of 401 digits,
    // beyond 64 bits and beyond the largest double, which is about 1.8e308.
    const std::string zeros(400, '0');
    // Too large a number gives the nearest limit and not an empty result, so that the caller's
    // range check refuses it: --timeout 99999999999999999999 is told as out of range, not as no
    // whole number. One sign may stand before the digits or before 0x, and none after 0x. The last
    // row is a digit of another script; only 0 to 9 count.
    const std::vector<std::pair<std::string, std::optional<long long>>> wholes = {
        {"5", 5},
        {"+5", 5},
        {"-5", -5},
        {"-0", 0},
        {"007", 7},
        {"0x1F", 31},
        {"0X1f", 31},
        {"-0x10", -16},
        {"+0x10", 16},
        {"0x" + zeros + "1", 1},
        {"9223372036854775807", LLONG_MAX},
        {"-9223372036854775808", LLONG_MIN},
        {"99999999999999999999", LLONG_MAX},
        {"-1" + zeros, LLONG_MIN},
        {"0x" + std::string(400, 'F'), LLONG_MAX},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-0", std::nullopt},
        {"-+1", std::nullopt},
        {"--5", std::nullopt},
        {"0x+5", std::nullopt},
        {"0x-5", std::nullopt},
        {"0x", std::nullopt},
        {"0xG", std::nullopt},
        {"x5", std::nullopt},
        {" 5 ", std::nullopt},
        {"5 ", std::nullopt},
        {"5.", std::nullopt},
        {".5", std::nullopt},
        {"1e3", std::nullopt},
        {"1,5", std::nullopt},
        {"\u0661", std::nullopt},
    };
    for (const auto& [text, value] : wholes) {
        EXPECT_EQ(parseInteger(text), value) << text;
    }

    const auto parsed = [](std::vector<std::string> args) {
        // The arguments come by value, so the port can be put in front without touching the
        // caller's list.
        args.insert(args.begin(), {"--port", "1"});
        return parseCommandLine(args);
    };
    const std::string range = "is out of range: allowed -12.8 to 12.7";
    const std::string nan = "is not a number: allowed -12.8 to 12.7";
    // The range is judged before the decimals, on the digits as written. 12.75 is above 12.7 and
    // so out of range, while -12.75 lies inside -12.8 and is refused only for its second decimal.
    // Zeros at the end are no decimals: 12.70000 is 127 tenths, the same as 12.7.
    const std::string finer = "has more than one decimal: the device holds tenths of a degree";
    // Either the register value written or the end of the message.
    const std::vector<std::pair<std::string, std::variant<std::int16_t, std::string>>> offsets = {
        {"12.7", std::int16_t{127}},
        {"-12.8", std::int16_t{-128}},
        {" 5 ", std::int16_t{50}},
        {"+1.5", std::int16_t{15}},
        {"-0", std::int16_t{0}},
        {".5", std::int16_t{5}},
        {"5.", std::int16_t{50}},
        {"-.5", std::int16_t{-5}},
        {"12.70000", std::int16_t{127}},
        {zeros + "1", std::int16_t{10}},
        {"0.10", std::int16_t{1}},
        {"12.75", range},
        {"-12.85", range},
        {"1234567.0", range},
        {"99999999999999999999", range},
        {"-12.75", finer},
        {"-0.05", finer},
        {"+-0", nan},
        {"0x+5", nan},
        {"1e3", nan},
        {"1,5", nan},
        {"\u0661", nan},
        {"", nan},
        {"1" + zeros, nan}, // no double holds it
    };
    for (const auto& [text, want] : offsets) {
        SCOPED_TRACE(text);
        const ParsedCommandLine p = parsed({"write", "offset", "1", text});
        // Gives null when the row holds a message, which sends the row to the refusal branch.
        if (const auto* tenths = std::get_if<std::int16_t>(&want)) {
            ASSERT_TRUE(p.ok()) << usageMessage(p);
            // A register is an unsigned 16-bit word, so a negative offset goes out in two's
            // complement: -12.8 is -128 tenths and is written as 65408.
            EXPECT_EQ(p->command.values,
                      std::vector<std::uint16_t>{static_cast<std::uint16_t>(*tenths)});
        } else {
            // A long value is quoted by its start.
            const std::string shown = cli::shownValue(text);
            // A value that is a number is quoted bare and one that is not stands in quotes. Either
            // form is accepted, since the row gives only the end of the message.
            EXPECT_TRUE(
                contains(usageMessage(p), "offset " + shown + " " + std::get<std::string>(want)) ||
                contains(usageMessage(p), "offset '" + shown + "' " + std::get<std::string>(want)))
                << usageMessage(p);
        }
    }

    // The value is the code written to the register, not the number of stop bits: 0 for 1.0, 1 for
    // 1.5 and 2 for 2.0. Spaces, a plus sign and extra zeros are allowed, but an exponent is not,
    // so "1e0" is refused although it equals 1.
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> stops = {
        {"1", 0},
        {"1.0", 0},
        {" 1.5 ", 1},
        {"01.50", 1},
        {"1.5000000000000000001", 1}, // the same double as 1.5
        {"+2", 2},
        {"2.", 2},
        {"1,5", std::nullopt},
        {"1e0", std::nullopt},
        {"+-1", std::nullopt},
        {"1.25", std::nullopt},
        {"\u0661", std::nullopt},
    };
    for (const auto& [text, code] : stops) {
        SCOPED_TRACE(text);
        const ParsedCommandLine p = parsed({"write", "stop", text});
        // Fails the test both when a good text is refused and when a bad one is taken. It has to
        // stop there, because the branch below reads the parsed command whenever the row has a
        // code.
        ASSERT_EQ(p.ok(), code.has_value()) << usageMessage(p);
        if (code) {
            EXPECT_EQ(p->command.values, std::vector<std::uint16_t>{*code});
        } else {
            // The same words answer a text that is no number, such as "1,5", and a number that is
            // not on offer, such as 1.25, so the value is in quotes either way.
            EXPECT_TRUE(contains(usageMessage(p),
                                 "stop bits '" + text + "' are not allowed: allowed 1.0, 1.5, 2.0"))
                << usageMessage(p);
        }
    }
}

} // namespace
} // namespace tq80::ctl::test
