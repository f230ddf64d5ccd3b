#include "ctl/output/WatchLog.h"

#include "ctl/output/Format.h"
#include "serial/PathText.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tq80::ctl {

// The watch log as tq80ctl writes it itself: unbuffered, so that what a
// failed write leaves behind is in the file, where it can be cut off, and not
// in a buffer that would write it out again on closing. Bytes as they are,
// also on Windows: the same log, byte for byte, on every system, whichever of
// them wrote its earlier rows.
std::unique_ptr<std::ostream> openLogFile(const std::string& path, bool overwrite) {
    auto file = std::make_unique<std::ofstream>();
    file->rdbuf()->pubsetbuf(nullptr, 0);
    file->open(path,
               std::ios::out | std::ios::binary | (overwrite ? std::ios::trunc : std::ios::app));
    return file;
}

CsvTarget inspectCsv(const std::string& path, bool overwrite) {
    CsvTarget t;
    namespace fs = std::filesystem;
    // Only a regular file with something in it has a header to keep; a FIFO
    // or a device is written as it is, and never read.
    std::error_code error;
    if (overwrite || !fs::is_regular_file(fs::status(path, error)) || error) {
        return t;
    }
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size == 0) {
        return t;
    }
    std::ifstream in(path, std::ios::binary);
    std::string first;
    if (!in || !std::getline(in, first)) {
        t.refusal = "cannot read " + printablePath(path) +
                    " to check that it is a watch log: " + std::strerror(errno);
        return t;
    }
    if (!first.empty() && first.back() == '\r') {
        first.pop_back();
    }
    std::string header = csvHeader();
    header.pop_back();
    std::string older = csvHeaderWithoutStation();
    older.pop_back();
    if (first == older) {
        t.refusal = printablePath(path) +
                    " is a watch log of an earlier tq80ctl, without the station column; "
                    "rows with one would not fit under its header. It is left as it is. "
                    "Name another file, or give --overwrite to replace it";
        return t;
    }
    if (first != header) {
        t.refusal = printablePath(path) +
                    " is not a watch log of tq80ctl (its first line is not \"" + header +
                    "\"); it is left as it is. Name another file, or give --overwrite to "
                    "replace it";
        return t;
    }
    in.clear();
    in.seekg(-1, std::ios::end);
    char last = '\n';
    in.get(last);
    t.writeHeader = false;
    t.endLineFirst = last != '\n';
    return t;
}

} // namespace tq80::ctl
