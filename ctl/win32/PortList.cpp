/*
 * Turns raw Windows names and adapter records into an ordered list of COM ports. Matching goes by
 * port number: names and adapters alike pass through the same parser, and zero marks whatever is
 * no COM port. Each number found takes its texts from the first adapter with that number, and the
 * serial number is cut out of that adapter's instance id.
 */
#include "ctl/win32/PortList.h"

#include "modbus/NumberText.h"
#include "serial/win32/Win32SerialLibrary.h"

#include <algorithm>
#include <set>

namespace tq80::ctl {

namespace {

bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
               return upper(x) == upper(y);
           });
}

// The parts are views into s, whose text must outlive them. Empty parts are kept, and a text
// without the separator comes back as one part.
std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = s.find(by, start);
        parts.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

} // namespace

int comNumber(std::string_view name) {
    // COM and one to three digits make four to six characters. A leading zero is refused, so COM05
    // does not pass for COM5.
    if (name.size() < 4 || name.size() > 6 || !sameLetters(name.substr(0, 3), "COM") ||
        name[3] == '0') {
        return 0;
    }
    const auto n = ReadInteger(name.substr(3), {});
    return n && *n <= Win32SerialLibrary::kComPorts ? static_cast<int>(*n) : 0;
}

std::string serialNumberOf(std::string_view instanceId) {
    const std::vector<std::string_view> parts = split(instanceId, '\\');
    if (parts.size() != 3) {
        return {};
    }
    if (sameLetters(parts[0], "USB")) {
        return parts[2].find('&') == std::string_view::npos ? std::string(parts[2]) : "";
    }
    if (sameLetters(parts[0], "FTDIBUS")) {
        // VID_0403+PID_6001+A50285BIA: the serial number and the channel's letter.
        const std::vector<std::string_view> ids = split(parts[1], '+');
        // Dropping the last letter turns A50285BIA into A50285BI; a part of one letter would leave
        // nothing.
        if (ids.size() == 3 && ids[2].size() > 1) {
            return std::string(ids[2].substr(0, ids[2].size() - 1));
        }
    }
    return {};
}

std::vector<PortInfo> comPortList(const std::vector<std::string>& names,
                                  const std::vector<ComAdapter>& adapters) {
    // The set drops repeats and sorts by value: COM10, com3, COM3 and LPT1 give 3, 10.
    std::set<int> numbers;
    for (const std::string& name : names) {
        if (const int n = comNumber(name)) {
            numbers.insert(n);
        }
    }
    std::vector<PortInfo> list;
    for (const int n : numbers) {
        PortInfo info;
        info.number = n;
        info.path = "COM" + std::to_string(n);
        // Windows names only the ports that are there.
        info.present = true;
        for (const ComAdapter& a : adapters) {
            if (comNumber(a.portName) == n) {
                info.description = a.description;
                info.manufacturer = a.manufacturer;
                info.serialNumber = serialNumberOf(a.instanceId);
                break;
            }
        }
        list.push_back(info);
    }
    return list;
}

} // namespace tq80::ctl
