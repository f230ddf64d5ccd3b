/*
 * Runs one command line: it is parsed, refused with a usage error if it is wrong or needs a
 * gateway connection this build lacks, and otherwise run by its command's row, whose exit code
 * passes through the context's finish().
 */
#include "ctl/Run.h"

#include "ctl/CommandTable.h"
#include "ctl/cli/CommandLine.h"
#include "ctl/commands/Context.h"
#include "ctl/output/StreamOut.h"

namespace tq80::ctl {

int run(const std::vector<std::string>& args, TextOut& out, TextOut& err, Environment& env) {
    const ParsedCommandLine parsed = parseCommandLine(args);
    if (!parsed) {
        err << kProgram << parsed.error().message << "\nTry 'tq80ctl --help'.\n";
        return kExitUsage;
    }
    // Refers into parsed, which must therefore live until the command has ended.
    const Invocation& inv = *parsed;
    if (inv.options.gateway && env.socket == nullptr) {
        err << kProgram << "--tcp: this build of tq80ctl cannot reach gateways\n";
        return kExitUsage;
    }
    CommandContext context(inv, out, err, env);
    return context.finish(inv.row->run(context));
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        Environment& env) {
    StreamOut textOut(out);
    StreamOut textErr(err);
    return run(args, textOut, textErr, env);
}

} // namespace tq80::ctl
