#pragma once

// A program's help as CLI11 lays it out for us: the usage line and what the
// program does first, then the options under their groups with their texts
// on one column, the notes last.

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace tq80::cli {

class GroupedHelpFormatter : public CLI::Formatter {
public:
    // usage: the first line, "Usage: tq80sim [options]". textColumn: where
    // the options' texts start, after "  --listen ADDR:PORT" and spaces.
    GroupedHelpFormatter(std::string usage, std::size_t textColumn);

    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override;

private:
    std::string usage_;
};

// Words after help text that ends at column, each after a space, and
// continued on a new line (which the help indents to textColumn) where they
// would pass width.
std::string wrapHelpWords(const std::vector<std::string>& words, std::size_t column,
                          std::size_t textColumn, std::size_t width = 72);

} // namespace tq80::cli
