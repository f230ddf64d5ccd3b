#pragma once

#include "platform/SerialLibrary.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq80 {

// Which device of the operating system each port number stands for (1 is the
// first port). Taken once, at construction, so that a number keeps its device for
// the whole run, and the same devices give the same numbers at the next start:
// the window remembers the port by its list position.
//
// Paths are kept as the bytes they were given in, from TQ80_PORTS to the open
// call: they need not be UTF-8.
//
// - TQ80_PORTS set: port n is its nth ':'-separated piece. An empty piece keeps its
//   number without a device (so "::/dev/pts/3" makes the pseudo-terminal port 3);
//   empty pieces at the end add no numbers; a set but empty variable means no ports.
//   Outside Windows a piece without '/' names a device in /dev ("ttyUSB0"), and a
//   relative path is taken from the working directory at start.
// - Otherwise, on Windows: port n is COMn (n from 1 to 256).
// - Otherwise: the serial devices that QSerialPortInfo lists, in natural order of
//   their paths (ttyS2 before ttyS10, ttyUSB0 before ttyUSB1).
class PortMap {
public:
    static constexpr const char* kEnvironmentVariable = "TQ80_PORTS";
    static constexpr int kWindowsComPorts = SerialLibrary::kComPorts;

    // From TQ80_PORTS or, without it, from the system (QSerialPortInfo).
    PortMap();
    // From TQ80_PORTS or, without it, from the list systemPorts gives.
    explicit PortMap(const std::function<std::vector<std::string>()>& systemPorts);
    // Port n is paths[n - 1]; an empty path is a number without a device.
    explicit PortMap(std::vector<std::string> paths);

    // The device path of a port number, or nothing for a number without a device.
    std::optional<std::string> devicePath(int port) const;
    // The highest port number that may have a device.
    int count() const { return static_cast<int>(paths_.size()); }
    // Whether the numbers came from TQ80_PORTS.
    bool fromEnvironment() const { return fromEnvironment_; }
    // Why a port number has no device, and what to do about it.
    std::string whyNoDevice(int port) const;

    // The pieces of a TQ80_PORTS value, empty ones kept, trailing empty ones dropped.
    static std::vector<std::string> parseList(std::string_view text);
    // The absolute path a piece stands for (outside Windows): "ttyUSB0" is
    // /dev/ttyUSB0, "sim/a" is workingDir/sim/a; empty stays empty.
    static std::string resolvePath(std::string_view piece, std::string_view workingDir);
    // The working directory as the system names it, in bytes ("." when it has
    // no name that can be had).
    static std::string workingDirectory();
    // Natural order: runs of digits compare by their value, everything else by
    // character; a strict weak order (names equal but for leading zeros fall back
    // to plain comparison).
    static bool naturalLess(std::string_view a, std::string_view b);
    // The serial devices of the system in natural order, without duplicates,
    // as QSerialPortInfo lists them.
    static std::vector<std::string> systemPorts();

private:
    std::vector<std::string> paths_;
    bool fromEnvironment_ = false;
};

} // namespace tq80
