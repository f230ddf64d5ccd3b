#pragma once

// What tq80sim's help says around its options: what the program does, the
// notes on timing and exit status, and the texts made from the device's
// lists. The options' own texts are in their table (SimOptions.cpp).

#include <CLI/CLI.hpp>

#include <string>

namespace tq80::sim {

// The program's layout, description and notes on app.
void describeProgram(CLI::App& app);

// What follows "  --baud RATE            bit rate:" in the help.
std::string baudHelp();

} // namespace tq80::sim
