/*
 * Builds the table that turns a port number into a device path and answers lookups in it. The
 * default constructor fills it from the environment variable, splitting the text first and then
 * making each piece a full path, or else from the system's own devices. Natural ordering settles
 * the numbering of listed devices outside Windows. The constructors here fill the table and
 * lookups only read it, so a number keeps its device.
 */
#include "serial/qt/PortMap.h"

#include <QDir>
#include <QSerialPortInfo>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#if !defined(Q_OS_WIN)
#include <unistd.h>
#endif

namespace tq80 {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Compares two runs of digits by value, however long they are: fewer significant
// digits is smaller, the same number of them compares like text.
int compareDigitRuns(std::string_view a, std::string_view b) {
    const auto significant = [](std::string_view run) {
        const std::size_t first = run.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : run.substr(first);
    };
    // Leading zeros go first, so "007" against "10" becomes "7" against "10" and the shorter is
    // smaller. Runs of zeros become empty and compare equal. No number is computed, so a long run
    // cannot overflow.
    const std::string_view sa = significant(a);
    const std::string_view sb = significant(b);
    if (sa.size() != sb.size()) {
        return sa.size() < sb.size() ? -1 : 1;
    }
    const int c = sa.compare(sb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

PortMap::PortMap() {
    if (const char* list = std::getenv(kEnvironmentVariable)) {
        paths_ = parseList(list);
#if !defined(Q_OS_WIN)
        const std::string workingDir = workingDirectory();
        for (std::string& path : paths_) {
            path = resolvePath(path, workingDir);
        }
#endif
        // Returning here even for an empty list keeps a set variable from falling through to the
        // system's devices.
        fromEnvironment_ = true;
        return;
    }
#if defined(Q_OS_WIN)
    for (int n = 1; n <= kWindowsComPorts; ++n) {
        paths_.push_back("COM" + std::to_string(n));
    }
#else
    paths_ = systemPorts();
#endif
}

std::string PortMap::workingDirectory() {
#if !defined(Q_OS_WIN)
    // getcwd, not QDir: the directory's name need not be UTF-8, and a path
    // made from it must keep its bytes.
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        // Only ERANGE means the buffer was too small. It doubles from 4096 bytes, and the last try
        // is at 2 MiB.
        if (errno != ERANGE || buf.size() > (1u << 20)) {
            return ".";
        }
        buf.resize(buf.size() * 2);
    }
    return buf.data();
#else
    return QDir::currentPath().toStdString();
#endif
}

PortMap::PortMap(std::vector<std::string> paths)
    : paths_(std::move(paths)) {}

std::optional<std::string> PortMap::devicePath(int port) const {
    if (port < 1 || port > count()) {
        return std::nullopt;
    }
    const std::string& path = paths_[static_cast<std::size_t>(port - 1)];
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

std::vector<std::string> PortMap::parseList(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The bound includes text.size(), so the piece after a final ':' is still taken: "a::b" gives
    // "a", "" and "b". Empty text gives one empty piece, which the loop below drops.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(':', start), text.size());
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    while (!pieces.empty() && pieces.back().empty()) {
        pieces.pop_back();
    }
    return pieces;
}

std::string PortMap::resolvePath(std::string_view piece, std::string_view workingDir) {
    if (piece.empty() || piece.front() == '/') {
        return std::string(piece);
    }
    if (piece.find('/') == std::string_view::npos) {
        return "/dev/" + std::string(piece);
    }
    std::string path(workingDir);
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path + std::string(piece);
}

bool PortMap::naturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ie = i;
            while (ie < a.size() && isDigit(a[ie])) {
                ++ie;
            }
            std::size_t je = j;
            while (je < b.size() && isDigit(b[je])) {
                ++je;
            }
            const int c = compareDigitRuns(a.substr(i, ie - i), b.substr(j, je - j));
            if (c != 0) {
                return c < 0;
            }
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) {
            // Compared as unsigned, so that bytes above 127 sort after ASCII whether or not char
            // is signed.
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        }
        ++i;
        ++j;
    }
    if ((i < a.size()) != (j < b.size())) {
        return j < b.size();
    }
    // Reached when both names end together, as with "tty01" and "tty1"; plain comparison puts
    // "tty01" first. Only identical names are therefore equivalent.
    return a < b;
}

std::vector<std::string> PortMap::systemPorts() {
    std::vector<std::string> paths;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
        const QString location = info.systemLocation();
        if (!location.isEmpty()) {
            paths.push_back(location.toStdString());
        }
    }
    std::sort(paths.begin(), paths.end(), naturalLess);
    // unique removes adjacent equals only, so it relies on the sort having brought identical paths
    // together.
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

} // namespace tq80
