/*
 * Builds the whole help text from the usage line given at construction and from what the CLI11 app
 * holds, in place of CLI11's own layout.
 */
#include "cli/GroupedHelpFormatter.h"

#include <utility>

namespace tq80::cli {

GroupedHelpFormatter::GroupedHelpFormatter(std::string usage, std::size_t textColumn)
    : usage_(std::move(usage)) {
    column_width(textColumn);
}

std::string GroupedHelpFormatter::make_help(const CLI::App* app, std::string,
                                            CLI::AppFormatMode) const {
    std::string out = usage_ + "\n" + app->get_description();
    for (const std::string& group : app->get_groups()) {
        out += "\n" + group + ":\n";
        for (const CLI::Option* opt :
             app->get_options([&group](const CLI::Option* o) { return o->get_group() == group; })) {
            // false: the option is laid out as a named one, not as a positional.
            out += make_option(opt, false);
        }
    }
    return out + "\n" + app->get_footer();
}

std::string wrapHelpWords(const std::vector<std::string>& words, std::size_t column,
                          std::size_t textColumn, std::size_t width) {
    std::string out;
    for (const std::string& word : words) {
        // The 1 is the space before the word. With width 72 and column 70, a one-letter word still
        // fits (72), a two-letter word wraps (73). A word longer than a line is never split.
        if (column + 1 + word.size() > width) {
            out += '\n';
            column = textColumn;
        } else {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

} // namespace tq80::cli
