/*
 * Checks how the list in TQ80_PORTS, or the system's own devices when it is unset, becomes port
 * numbers counted from 1 with a device path each. The tests set or clear the variable through an
 * EnvGuard and construct a PortMap after it, because the map reads its source while it is
 * constructed. Path resolution and natural ordering are also tested directly as static functions,
 * without environment or devices. One test changes the working directory of the whole process and
 * has to change it back.
 */
#include "serial/qt/PortMap.h"

#include "testkit/Pty.h"
#include "testkit/TempDir.h"

#include <QSerialPortInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace tq80 {
namespace {

using test::EnvGuard;

struct ListCase {
    const char* value;
    // The highest number in use, not the number of devices: "::/dev/c" gives 3 although 1 and 2
    // have no device.
    int count;
    // Port 1, 2, 3 and 4; nullptr for a number without a device.
    std::vector<const char*> ports;
};

TEST(PortMap, NumbersPortsByTheirPlaceInTq80Ports) {
    const std::vector<ListCase> cases = {
        {"/dev/pts/7", 1, {"/dev/pts/7", nullptr, nullptr, nullptr}},
        {"/dev/pts/7:/dev/ttyUSB0", 2, {"/dev/pts/7", "/dev/ttyUSB0", nullptr, nullptr}},
        // An empty piece keeps its number without a device.
        {"/dev/a::/dev/c", 3, {"/dev/a", nullptr, "/dev/c", nullptr}},
        {"::/dev/c", 3, {nullptr, nullptr, "/dev/c", nullptr}},
        // Empty pieces at the end add no numbers.
        {"/dev/a:/dev/b::", 2, {"/dev/a", "/dev/b", nullptr, nullptr}},
        // Set but empty: no ports at all, and no fall-back to the system's.
        {"", 0, {nullptr, nullptr, nullptr, nullptr}},
        {":", 0, {nullptr, nullptr, nullptr, nullptr}},
        // A bare name is a device in /dev.
        {"ttyUSB0:/dev/a", 2, {"/dev/ttyUSB0", "/dev/a", nullptr, nullptr}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(std::string("TQ80_PORTS=\"") + c.value + "\"");
        EnvGuard env(PortMap::kEnvironmentVariable, std::string(c.value));
        const PortMap map;
        EXPECT_TRUE(map.fromEnvironment());
        EXPECT_EQ(map.count(), c.count);
        for (int port = 1; port <= 4; ++port) {
            // Ports count from 1 and the vector from 0, so each row needs all four entries.
            const char* want = c.ports[static_cast<std::size_t>(port - 1)];
            const std::optional<std::string> path = map.devicePath(port);
            if (want == nullptr) {
                EXPECT_FALSE(path) << "port " << port << " is " << path.value_or("");
            } else {
                // The fallback text turns a missing device into a readable mismatch instead of an
                // access to an empty optional.
                EXPECT_EQ(path.value_or("<none>"), want) << "port " << port;
            }
        }
        // Numbers outside 1 to count give no path. For "/dev/a:/dev/b::" count + 1 is 3, so a
        // trailing empty piece is not reachable either.
        for (int port : {0, -1, c.count + 1, 1000}) {
            EXPECT_FALSE(map.devicePath(port)) << "port " << port;
        }
    }
}

// A leading slash keeps the piece as it is, no slash puts it in /dev, and a slash further on joins
// it to the given directory. The join does not tidy up "./" or "../", and an empty piece stays
// empty.
TEST(PortMap, PiecesStandForAbsolutePaths) {
    struct Case {
        const char* piece;
        const char* path;
    };
    const std::vector<Case> cases = {
        {"/dev/pts/3", "/dev/pts/3"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"serial/by-id/usb-FTDI", "/home/u/serial/by-id/usb-FTDI"},
        {"./tq80.pty", "/home/u/./tq80.pty"},
        {"../sim/a b", "/home/u/../sim/a b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortMap::resolvePath(c.piece, "/home/u"), c.path) << c.piece;
    }
    // The root already ends in a slash, so the join must not add a second one.
    EXPECT_EQ(PortMap::resolvePath("./x", "/"), "/./x");
}

// Paths are bytes: neither a piece nor the working directory it is taken
// from need be UTF-8, and none of their bytes may change on the way.
TEST(PortMap, KeepsTheBytesOfPathsThatAreNotUtf8) {
    const testkit::TempDir folder;
    const std::string dir = folder.path();
    // The bytes ff and fe never occur in UTF-8, and c3 at the end of a path lacks the byte that
    // must follow it.
    const std::string odd = std::string(dir) + "/wd-\xff";
    ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
    // Kept for the way back. The checks made in between are EXPECTs, so a failing one does not
    // leave later tests in this directory.
    const std::string before = PortMap::workingDirectory();
    ASSERT_EQ(::chdir(odd.c_str()), 0);
    {
        EnvGuard env(PortMap::kEnvironmentVariable, std::string("sim/line-\xfe:/dev/pts/\xc3"));
        const PortMap map;
        EXPECT_EQ(PortMap::workingDirectory(), odd);
        EXPECT_EQ(map.devicePath(1).value_or(""), odd + "/sim/line-\xfe");
        EXPECT_EQ(map.devicePath(2).value_or(""), "/dev/pts/\xc3");
    }
    ASSERT_EQ(::chdir(before.c_str()), 0);
    ::rmdir(odd.c_str());
}

TEST(PortMap, IsTakenOnceAtConstruction) {
    EnvGuard env(PortMap::kEnvironmentVariable, std::string("/dev/a:/dev/b"));
    const PortMap map;
    ::setenv(PortMap::kEnvironmentVariable, "/dev/z", 1);
    EXPECT_EQ(map.count(), 2);
    EXPECT_EQ(map.devicePath(1).value_or(""), "/dev/a");
    // A map built after the change sees it, which proves that the older map kept its own copy.
    EXPECT_EQ(PortMap().devicePath(1).value_or(""), "/dev/z");
}

TEST(PortMap, WithoutTq80PortsListsTheSystemsDevicesInNaturalOrder) {
    EnvGuard env(PortMap::kEnvironmentVariable, std::nullopt);
    const PortMap map;
    EXPECT_FALSE(map.fromEnvironment());

    std::vector<std::string> listed;
    // This is a second query of the system, so a device plugged in or removed since the map was
    // built makes the lists differ.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        listed.push_back(info.systemLocation().toStdString());
    }
    std::vector<std::string> mapped;
    for (int port = 1; port <= map.count(); ++port) {
        // System devices are numbered without gaps, and the path is dereferenced next.
        ASSERT_TRUE(map.devicePath(port)) << "port " << port;
        mapped.push_back(*map.devicePath(port));
    }
    EXPECT_TRUE(std::is_sorted(mapped.begin(), mapped.end(), PortMap::naturalLess));
    std::sort(listed.begin(), listed.end());
    // unique drops equal neighbours alone, hence the sort before it. The mapped list is not
    // thinned out, so a device numbered twice fails the comparison.
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    std::vector<std::string> mappedSorted = mapped;
    std::sort(mappedSorted.begin(), mappedSorted.end());
    EXPECT_EQ(mappedSorted, listed);
    // The same devices give the same numbers at the next start.
    const PortMap again;
    ASSERT_EQ(again.count(), map.count());
    for (int port = 1; port <= map.count(); ++port) {
        EXPECT_EQ(again.devicePath(port), map.devicePath(port));
    }
}

TEST(PortMap, NaturalOrderComparesDigitRunsByValue) {
    struct Case {
        const char* a;
        const char* b;
    };
    // In each row a comes strictly before b.
    const std::vector<Case> before = {
        {"/dev/ttyS2", "/dev/ttyS10"},
        {"/dev/ttyS9", "/dev/ttyS10"},
        {"/dev/ttyUSB0", "/dev/ttyUSB1"},
        {"/dev/ttyUSB9", "/dev/ttyUSB10"},
        {"/dev/ttyACM0", "/dev/ttyS0"},
        {"/dev/ttyS31", "/dev/ttyUSB0"},
        {"/dev/ttyS", "/dev/ttyS0"},
        {"/dev/pts/3", "/dev/pts/12"},
        {"x2y9", "x2y10"},
        {"x2y10", "x3y1"},
        // Longer than any integer type.
        {"p99999999999999999999", "p100000000000000000000"},
        // Equal values: leading zeros fall back to plain order, so the order stays strict.
        {"a01", "a1"},
        {"a1", "a01b"},
    };
    // Both directions are checked because a comparison that is true both ways would break
    // std::sort. In the last row 1 and 01 are equal in value, so the end of "a1" decides before
    // the leading zero does.
    for (const Case& c : before) {
        EXPECT_TRUE(PortMap::naturalLess(c.a, c.b)) << c.a << " < " << c.b;
        EXPECT_FALSE(PortMap::naturalLess(c.b, c.a)) << c.b << " < " << c.a;
    }
    for (const char* same : {"/dev/ttyS1", "", "10"}) {
        EXPECT_FALSE(PortMap::naturalLess(same, same)) << same;
    }

    std::vector<std::string> paths = {"/dev/ttyUSB10", "/dev/ttyS10",  "/dev/ttyUSB2",
                                      "/dev/ttyS2",    "/dev/ttyACM0", "/dev/ttyUSB0"};
    // Plain string order would put ttyS10 before ttyS2 and ttyUSB10 before ttyUSB2.
    std::sort(paths.begin(), paths.end(), PortMap::naturalLess);
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS2", "/dev/ttyS10",
                                               "/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10"}));
}

} // namespace
} // namespace tq80
