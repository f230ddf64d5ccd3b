#pragma once

// The CSV file of watch: opened by tq80ctl itself, and checked before a row
// is added to it.

#include <memory>
#include <ostream>
#include <string>

namespace tq80::ctl {

// The watch log as tq80ctl writes it itself: unbuffered, bytes as they are.
std::unique_ptr<std::ostream> openLogFile(const std::string& path, bool overwrite);

// What is in the way of appending watch rows to an existing file, if anything.
struct CsvTarget {
    bool writeHeader = true;
    bool endLineFirst = false; // the file's last line has no line break yet
    std::string refusal;
};

CsvTarget inspectCsv(const std::string& path, bool overwrite);

} // namespace tq80::ctl
