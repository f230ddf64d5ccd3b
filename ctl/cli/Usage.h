#pragma once

// The command line's error vocabulary: a line, or a document given on it,
// is either taken as a value or refused with a usage error that says why.
//
// Outside the reading, a refusal is a value: parseCommandLine and
// parseProfile give Parsed<T>, and every caller reads it. Inside one reading
// the parsers of a value (values::, a command row's words and options, a
// profile's keys) throw the UsageError instead, so that the first fault ends
// the reading wherever it is found; the two entry points catch it, and no
// other exception type carries a refusal.

#include "ctl/Result.h"

#include <string>

namespace tq80::ctl {

// A command line (or a document it names) refused, and why.
struct UsageError {
    std::string message;
    // The user stopped the reading of a document before it was whole.
    bool interrupted = false;
};

template <typename T> using Parsed = Result<T, UsageError>;

template <typename T> Parsed<T> refused(std::string message, bool interrupted = false) {
    return Parsed<T>::failure(UsageError{std::move(message), interrupted});
}

// The usage error's message; empty for a value.
template <typename T> std::string usageMessage(const Parsed<T>& p) {
    return p ? std::string() : p.error().message;
}

} // namespace tq80::ctl
