#pragma once

// CLI11 without the standard streams' start-up. CLI11's headers include
// <iostream>, whose static object builds std::cout and the seven other
// standard streams, and with them the iostreams' locale, before main in every
// run: more than the whole of one reading costs tq80ctl otherwise. CLI11
// writes to those streams only from App::exit and for deprecated options,
// neither of which tq80ctl uses, so here <iostream> is declared as far as
// CLI11 needs it, without that object. Include this only where no standard
// stream is used. With a library other than libstdc++ this is the ordinary
// include.

#include <istream>
#include <ostream>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
} // namespace std
#endif

#include <CLI/CLI.hpp>
