#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <termios.h>
#include <vector>

namespace tq80::test {

// A pseudo-terminal whose master end the test holds; the library opens the slave
// by its path, as it would open a serial adapter.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& path() const { return path_; }
    int master() const { return master_; }
    // Makes the device vanish under the library, as an unplugged adapter does.
    void closeMaster();
    // Keeps a descriptor of the slave end until destruction, so that the number of a
    // vanished pseudo-terminal is not handed to another process while the library
    // still holds QSerialPort's lock file for its name (Qt closes the device before
    // it removes the lock). Call it before the library opens the port.
    void holdSlave();

    // All of bytes, or fails the test.
    void write(const std::vector<std::uint8_t>& bytes);
    // What the library wrote: waits until count bytes came or the time is up.
    std::vector<std::uint8_t> read(std::size_t count, std::chrono::milliseconds within);
    // Everything that comes until the line has been quiet for quiet.
    std::vector<std::uint8_t> readUntilQuiet(std::chrono::milliseconds quiet,
                                             std::chrono::milliseconds within);
    // The line as the far end sees it: a pseudo-terminal's master reports the
    // settings made on its slave.
    termios lineSettings() const;

private:
    int master_ = -1;
    int heldSlave_ = -1;
    std::string path_;
};

// The bit rate the master end sees, as a number (termios2), also for rates
// without a B-constant.
std::optional<long> masterRate(int masterFd);

// Sets an environment variable for one scope and puts back what was there.
class EnvGuard {
public:
    EnvGuard(const char* name, const std::optional<std::string>& value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

} // namespace tq80::test
