/*
 * Pins the exact text GroupedHelpFormatter gives an app's help, and where wrapHelpWords breaks a
 * list of words. The first test compares the whole help output, so a lost blank line or a shifted
 * column fails it; the second calls the wrapping function directly with small widths.
 */
#include "cli/GroupedHelpFormatter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tq80::cli {
namespace {

TEST(GroupedHelpFormatter, UsageDescriptionGroupsInOrderThenNotes) {
    CLI::App app;
    // The descriptions start at column 16: "  --rate RATE" is 13 characters long and gets three
    // spaces.
    app.formatter(std::make_shared<GroupedHelpFormatter>("Usage: demo [options]", 16));
    app.description("Does a thing.\n");
    app.footer("Exit status: 0.\n");
    app.add_option("--rate", "bit rate")->option_text("RATE")->group("Line");
    app.add_flag_callback(
           "--quiet", [] {}, "say less")
        ->group("Output");
    app.set_help_flag("--help", "show this text")->group("Output");
    EXPECT_EQ(app.help(), "Usage: demo [options]\n"
                          "Does a thing.\n"
                          "\n"
                          "Line:\n"
                          "  --rate RATE   bit rate\n"
                          "\n"
                          "Output:\n"
                          "  --quiet       say less\n"
                          "  --help        show this text\n"
                          "\n"
                          "Exit status: 0.\n");
}

TEST(GroupedHelpFormatter, WrapsWordsAtTheWidthOntoTheTextColumn) {
    const std::vector<std::string> words = {"1200", "2400", "4800", "9600"};
    EXPECT_EQ(wrapHelpWords(words, 0, 4, 72), " 1200 2400 4800 9600");
    // A word that would end past the width starts the next line at the column.
    EXPECT_EQ(wrapHelpWords(words, 5, 4, 15), " 1200 2400\n4800 9600");
    // One that ends just at the width stays; one past it goes.
    EXPECT_EQ(wrapHelpWords({"abcd"}, 10, 4, 15), " abcd");
    // From column 10 the space and five letters would end at 16, one past 15, so a line break
    // takes the place of the space.
    EXPECT_EQ(wrapHelpWords({"abcde"}, 10, 4, 15), "\nabcde");
    EXPECT_EQ(wrapHelpWords({}, 10, 4, 15), "");
}

} // namespace
} // namespace tq80::cli
