#include "cli/OptionReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq80::cli {
namespace {

// A small program: --name takes one value of at most three letters, --count
// a digit, --quiet takes none. What it took, in the order it took it.
struct Reader {
    CLI::App app;
    std::vector<std::string> taken;

    Reader() {
        addValueOption(app, "--name", "WORD", "a name", "Values",
                       [this](const std::string& v, const std::string& bad) {
                           if (v.size() > 3) {
                               refuse(bad, "at most three letters");
                           }
                           taken.push_back("name=" + v);
                       });
        addValueOption(app, "--count", "N", "a count", "Values",
                       [this](const std::string& v, const std::string& bad) {
                           if (v.size() != 1 || v[0] < '0' || v[0] > '9') {
                               refuse(bad, "a digit");
                           }
                           taken.push_back("count=" + v);
                       });
        addFlag(app, "--quiet", "say less", "Flags", [this] { taken.push_back("quiet"); });
    }

    ReadOutcome read(const std::vector<std::string>& args) { return readOptions(app, args); }
};

TEST(OptionReader, TakesEveryValueInTheLinesOrder) {
    Reader r;
    const ReadOutcome out =
        r.read({"--name", "ab", "--quiet", "--count=3", "--name=", "--name", "-x", "--count", "4"});
    EXPECT_EQ(out.refusal, std::nullopt);
    EXPECT_FALSE(out.help);
    // An inline value may be empty, and the value after an option is its own
    // whatever it looks like.
    EXPECT_EQ(r.taken, (std::vector<std::string>{"name=ab", "quiet", "count=3", "name=", "name=-x",
                                                 "count=4"}));
}

TEST(OptionReader, TellsOfOneMistake) {
    const std::string longValue(100, 'a');
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
        {{"--name", "abcd"}, "bad value 'abcd' for --name: expected at most three letters"},
        // The first bad value is the one told.
        {{"--count", "x", "--name", "abcd"}, "bad value 'x' for --count: expected a digit"},
        {{"--name", longValue},
         "bad value '" + std::string(40, 'a') +
             "... (100 characters)' for --name: expected at most three letters"},
        {{"--quiet", "--count"}, "option --count needs a value"},
        // One value to each use: what follows it is an argument of its own.
        {{"--name", "ab", "cd"}, "unknown option 'cd'"},
        {{"--quiet=yes"}, "option '--quiet=yes': --quiet takes no value"},
        // A bad value before a flag given a value is the earlier mistake.
        {{"--count", "x", "--quiet=1"}, "bad value 'x' for --count: expected a digit"},
        // What is no option is named first, whatever comes wrong after it.
        {{"--count", "x", "--loud"}, "bad value 'x' for --count: expected a digit"},
        {{"--quiet=1", "stray"}, "option '--quiet=1': --quiet takes no value"},
        {{"stray", "--count", "x"}, "unknown option 'stray'"},
        {{"--help", "--name", "abcd"},
         "bad value 'abcd' for --name: expected at most three letters"},
    };
    for (const auto& [args, refusal] : rows) {
        SCOPED_TRACE(testing::PrintToString(args));
        Reader r;
        const ReadOutcome out = r.read(args);
        EXPECT_EQ(out.refusal, refusal);
        EXPECT_FALSE(out.help);
    }
}

TEST(OptionReader, HelpOnlyForAGoodLine) {
    Reader r;
    EXPECT_TRUE(r.read({"--name", "ab", "--help"}).help);
    Reader bad;
    const ReadOutcome out = bad.read({"--help", "--count=x"});
    EXPECT_FALSE(out.help);
    EXPECT_EQ(out.refusal, "bad value 'x' for --count: expected a digit");
}

TEST(OptionReader, SplitsInlineValuesUpToTheFirstStranger) {
    Reader r;
    const SplitArguments split =
        splitInlineValues(r.app, {"--name=a=b", "--count", "--quiet", "stray", "--name=c"});
    EXPECT_EQ(split.tokens, (std::vector<std::string>{"--name", "a=b", "--count", "--quiet",
                                                      "stray", "--name=c"}));
    EXPECT_EQ(split.refusal, std::nullopt);
}

} // namespace
} // namespace tq80::cli
