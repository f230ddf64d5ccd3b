/*
 * Gives a test its own surroundings for ctl::run: a recording serial library, a device model
 * attached to one of its ports, and clocks that follow virtual time. Rig hands the ports and the
 * waiter to the command through Environment, and run() returns the exit code with both output
 * streams as text. Runs on one Rig share its time, its device and its record of writes, so a later
 * run starts where the earlier one ended.
 */
#pragma once

// tq80ctl run in-process against the device model in virtual time.

#include "ctl/Run.h"
#include "ctl/link/Waiter.h"
#include "ctl/output/Format.h"
#include "modbus/Codec.h"
#include "sim/DeviceModel.h"
#include "testkit/AttachedDevice.h"
#include "testkit/HexFrames.h"
#include "testkit/RecordingSerialLibrary.h"
#include "testkit/TempDir.h"
#include "testkit/VirtualTime.h"
#include "testkit/VirtualWaiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tq80::ctl::test {

using testkit::privateTempPath;
using testkit::VirtualWaiter;

// Ports of the recording library; a path names one of them.
class FakePorts final : public SerialPorts {
public:
    explicit FakePorts(SerialLibrary& library)
        : library_(library) {}
    SerialLibrary& numbered() override { return library_; }
    SerialLibrary& forDevice(const std::string& path, int& port) override {
        const auto it = paths.find(path);
        port = it == paths.end() ? kNoSuchPort : it->second;
        return library_;
    }
    std::string deviceName(SerialLibrary&, int port) override {
        // The map goes by path, so when two paths name one port the alphabetically first is given.
        // With no match the name is empty, and Rig's constructor then takes the library's
        // description.
        for (const auto& [path, p] : paths) {
            if (p == port) {
                return path;
            }
        }
        return {};
    }
    std::string openFailure(SerialLibrary&, int port) override {
        const auto it = failures.find(port);
        return it == failures.end() ? std::string() : it->second;
    }
    std::vector<PortInfo> list() override { return listed; }
    bool numberedByEnvironment() override { return fromEnvironment; }

    // Given for a path the test did not list. It must stay out of a test's present ports, or an
    // unknown path would reach a device.
    static constexpr int kNoSuchPort = 99;
    std::map<std::string, int> paths{{"/dev/ttyUSB0", 1}};
    std::map<int, std::string> failures;
    // What the ports command and detect see.
    std::vector<PortInfo> listed;
    // The numbers come from TQ80_PORTS, not from the system.
    bool fromEnvironment = false;

private:
    SerialLibrary& library_;
};

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// 2024-05-01T10:00:00.000Z plus the virtual milliseconds.
constexpr std::int64_t kWallBaseMs = 1714557600000;

struct Rig {
    explicit Rig(std::set<int> presentPorts = {1}, int devicePort = 1)
        : lib(time, presentPorts)
        , device(lib, time, devicePort, model)
        , ports(lib)
        , waiter(time)
        , env{ports, waiter} {
        // The system lists the ports there are, numbered up to the last.
        for (int n = 1; !presentPorts.empty() && n <= *presentPorts.rbegin(); ++n) {
            // Gaps are listed too, marked as not present: ports {1, 3} give three entries, the
            // second with false. The names are taken here once, so a test that changes paths later
            // must change listed as well.
            const std::string name = ports.deviceName(lib, n);
            ports.listed.push_back({n,
                                    name.empty() ? lib.portDescription(n) : name,
                                    presentPorts.contains(n),
                                    {},
                                    {},
                                    {}});
        }
        // This closure and the next hold the Rig's address, so a copied or moved Rig would go on
        // reading the old one's time and writes.
        env.wallClock = [this] {
            return WallTime(
                std::chrono::milliseconds(kWallBaseMs + static_cast<std::int64_t>(time.now())));
        };
        env.interrupted = [this] {
            // Zero turns this off. With 3 it is true from the third recorded write on, counted
            // over all runs of the Rig and not for each run.
            return stopAfterWrites > 0 && lib.writes().size() >= stopAfterWrites;
        };
    }

    Result run(const std::vector<std::string>& args) {
        std::ostringstream out;
        std::ostringstream err;
        Result r;
        r.code = ctl::run(args, out, err, env);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    // The frames written, as hex frame text.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& w : lib.writes()) {
            out.push_back(GetHEXString(w.bytes));
        }
        return out;
    }

    // Members are built in this order, and later ones are constructed from earlier ones: lib from
    // time, device from lib, time and model, env from ports and waiter. Moving one above what it
    // needs would hand it an object not yet built.
    testkit::VirtualTime time;
    testkit::RecordingSerialLibrary lib;
    sim::DeviceModel model{42};
    testkit::AttachedDevice device;
    FakePorts ports;
    VirtualWaiter waiter;
    Environment env;
    std::size_t stopAfterWrites = 0;
};

inline ByteArray hexBytes(const std::string& hex) {
    return testkit::bytesOf(hex);
}
using testkit::withCrc;

} // namespace tq80::ctl::test
