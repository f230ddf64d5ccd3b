/*
 * Reads a command line in two steps. readOptions has splitInlineValues bring the arguments into
 * the form CLI11 is to read, then parses them, which runs the takers registered by addValueOption
 * and addFlag. A taker rejects a value by throwing OptionRefusal out of the parse, and readOptions
 * turns that and CLI11's own errors into one ReadOutcome. The options must be on the app first,
 * since the splitting looks up each name there.
 */
#include "cli/OptionReader.h"

#include "cli/ShownValue.h"

namespace tq80::cli {

void refuse(const std::string& bad, const std::string& expected) {
    throw OptionRefusal{bad + expected};
}

CLI::Option* addValueOption(CLI::App& app, const std::string& name, const std::string& valueText,
                            const std::string& help, const std::string& group, ValueTaker take) {
    return app
        .add_option(
            name,
            [name, take = std::move(take)](const CLI::results_t& results) {
                for (const std::string& v : results) {
                    take(v, "bad value '" + cli::shownValue(v) + "' for " + name + ": expected ");
                }
                return true;
            },
            help)
        ->option_text(valueText)
        ->type_size(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->trigger_on_parse()
        ->group(group);
}

CLI::Option* addFlag(CLI::App& app, const std::string& name, const std::string& help,
                     const std::string& group, std::function<void()> take) {
    return app.add_flag_callback(name, std::move(take), help)->trigger_on_parse()->group(group);
}

SplitArguments splitInlineValues(const CLI::App& app, const std::vector<std::string>& args) {
    SplitArguments out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::size_t eq = arg.find('=');
        // Cut at the first '=', so "--temp=1=20" gives the name --temp and the value "1=20". An
        // argument without a leading "--" has no name here and ends the splitting, so "-h" is left
        // for CLI11 to judge.
        const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(0, eq) : std::string();
        const CLI::Option* option = name.empty() ? nullptr : app.get_option_no_throw(name);
        if (!option) {
            out.tokens.insert(out.tokens.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                              args.end());
            break;
        }
        // An option that can take no items is a flag.
        const bool isFlag = option->get_items_expected_max() == 0;
        if (eq == std::string::npos) {
            out.tokens.push_back(arg);
            // The value is the next argument, whatever it looks like: a
            // negative number, or a file named like an option.
            if (!isFlag && i + 1 < args.size()) {
                out.tokens.push_back(args[++i]);
            }
        } else if (isFlag) {
            out.refusal =
                OptionRefusal{"option '" + cli::shownValue(arg) + "': " + name + " takes no value"};
            break;
        } else {
            out.tokens.push_back(name);
            out.tokens.push_back(arg.substr(eq + 1));
        }
    }
    return out;
}

ReadOutcome readOptions(CLI::App& app, const std::vector<std::string>& args) {
    // Unknown arguments are kept and named below, in our words.
    app.allow_extras();
    const SplitArguments split = splitInlineValues(app, args);
    ReadOutcome out;
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(split.tokens.rbegin(), split.tokens.rend());
        // Takers that ran before a refused value are not undone. The handlers for CallForHelp and
        // ArgumentMismatch stand before the one for ParseError, their base class, which would
        // otherwise catch both.
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out.help = true;
    } catch (const OptionRefusal& r) {
        out.refusal = r.message;
    } catch (const CLI::ArgumentMismatch&) {
        // A value can be missing only at the end.
        out.refusal = "option " + split.tokens.back() + " needs a value";
    } catch (const CLI::ParseError& e) {
        out.refusal = e.what();
    }
    // CLI11 stops at the first refusal, so that an argument left over came
    // before it.
    if (const auto unknown = app.remaining(); !unknown.empty()) {
        out.refusal = "unknown option '" + cli::shownValue(unknown.front()) + "'";
    } else if (!out.refusal && split.refusal) {
        out.refusal = split.refusal->message;
    }
    if (out.refusal) {
        out.help = false;
    }
    return out;
}

} // namespace tq80::cli
