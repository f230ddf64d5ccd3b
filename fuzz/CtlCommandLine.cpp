// tq80ctl's command line on arbitrary words: the parse must end in an
// invocation or a refusal, never abort or throw; a refusal never repeats a
// long word whole; what it accepts keeps the ranges the options promise; and
// a line read without CLI11 is read as CLI11 reads it.
//
// Input: the words, apart by NUL bytes.

#include "ctl/CommandTable.h"
#include "ctl/cli/CommandLine.h"
#include "ctl/cli/LineReaders.h"
#include "ctl/cli/OptionTable.h"
#include "fuzz/Harness.h"
#include "fuzz/Words.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tq80::fuzz {

namespace {

bool within(long long v, long long min, long long max) {
    return v >= min && v <= max;
}

// Holds for accepted lines only. Each check ends the process on failure, so a later one may rely
// on those before it, as the station checks rely on the list not being empty.
void checkAccepted(const ctl::Invocation& inv) {
    FUZZ_CHECK(inv.row != nullptr, "an invocation without its command");
    const std::string_view verb = inv.row->verb;
    // These two return early, so nothing below is required of their options.
    if (verb == "help" || verb == "--version") {
        return;
    }
    const ctl::Options& o = inv.options;
    const std::vector<int>& st = o.stations;
    FUZZ_CHECK(!st.empty(), "no station accepted");
    // Station 0 passes only on its own: {0} is accepted here, while {0, 5} fails below because a
    // list must start at 1 or higher.
    if (st.size() == 1) {
        FUZZ_CHECK(within(st[0], 0, 247), "station " + std::to_string(st[0]) + " accepted");
    } else {
        // The set drops repeats, so {5, 5} shrinks from two entries to one and the sizes differ.
        // Being sorted, it also gives the lowest and highest station at its two ends.
        const std::set<int> distinct(st.begin(), st.end());
        FUZZ_CHECK(distinct.size() == st.size(), "a station list with a station twice");
        FUZZ_CHECK(*distinct.begin() >= 1 && *distinct.rbegin() <= 247,
                   "a station list beyond 1 to 247");
        FUZZ_CHECK(verb == "read" || verb == "watch",
                   "a station list for a command that talks to one station");
    }
    // An absent option passes, and the short circuit keeps it from being dereferenced.
    FUZZ_CHECK(!o.port || within(*o.port, 1, ctl::kLastPort), "port out of range accepted");
    FUZZ_CHECK(!o.device || !o.device->empty(), "an empty --device accepted");
    FUZZ_CHECK(!(o.port && o.device), "--port and --device both accepted");
    FUZZ_CHECK(o.timeoutMs >= 1 && o.timeoutMs <= 600'000, "a time-out out of range accepted");
    FUZZ_CHECK(within(o.retries, 0, 100), "retries out of range accepted");
    FUZZ_CHECK(o.line.stopBits == 1 || o.line.stopBits == 2, "stop bits other than 1, 2");
    for (const int p : inv.detect.ports) {
        FUZZ_CHECK(within(p, 1, ctl::kLastPort), "--ports beyond the port numbers accepted");
    }
    // Checked whatever the verb, so the range carried by an invocation that does not scan must
    // satisfy it too.
    FUZZ_CHECK(within(inv.scan.from, 1, 247) && within(inv.scan.to, 1, 247) &&
                   inv.scan.from <= inv.scan.to,
               "a scan range out of order or range accepted");
    const bool needsPort =
        verb != "detect" && verb != "ports" && !(verb == "apply" && inv.apply.dryRun);
    FUZZ_CHECK(!needsPort || o.port || o.device || o.gateway, "a command without a port accepted");
}

// A line the plain reader takes must be read by CLI11 alike.
void checkPlainReader(const std::vector<std::string>& words) {
    // The comparison runs one way: a line the plain reader declines is no failure, even if CLI11
    // would take it.
    const std::optional<ctl::GivenLine> plain = ctl::plainLine(words);
    if (!plain) {
        return;
    }
    ctl::GivenLine full;
    try {
        full = ctl::cli11Line(words);
    } catch (const ctl::UsageError& e) {
        Fail(__FILE__, __LINE__, "the plain reader took a line CLI11 refuses: " + e.message);
    }
    // Equal values are not enough: a line on which CLI11 sees a request for help or the version
    // must have been declined by the plain reader.
    FUZZ_CHECK(plain->values == full.values && plain->flags == full.flags &&
                   plain->words == full.words && !full.asksHelp && !full.asksVersion,
               "the plain reader read a line otherwise than CLI11");
}

} // namespace

void CtlCommandLine(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> words = wordsOf(data, size);
    // A placeholder that lets the result outlive the try block. Either the parse overwrites it or
    // Fail aborts, so it is never examined.
    ctl::ParsedCommandLine parsed = ctl::refused<ctl::Invocation>("not parsed");
    try {
        parsed = ctl::parseCommandLine(words);
    } catch (const std::exception& e) {
        Fail(__FILE__, __LINE__, std::string("the parse threw: ") + e.what());
    } catch (...) {
        Fail(__FILE__, __LINE__, "the parse threw something");
    }
    // Runs before the return for refusals, so the two readers are compared on refused lines as
    // well.
    checkPlainReader(words);
    // Success must go with an empty message and refusal with some text; success with text, or
    // refusal without, makes the two sides differ.
    FUZZ_CHECK(parsed.ok() == usageMessage(parsed).empty(),
               "an invocation and a refusal at once, or neither: " + usageMessage(parsed));
    if (!parsed) {
        if (const std::string* w = wordRepeatedIn(usageMessage(parsed), words)) {
            // The report gives the word's size and at most 300 bytes of the message, which may
            // itself be very long.
            Fail(__FILE__, __LINE__,
                 "a refusal repeats a word of " + std::to_string(w->size()) +
                     " bytes: " + usageMessage(parsed).substr(0, 300));
        }
        return;
    }
    checkAccepted(*parsed);
}

} // namespace tq80::fuzz
