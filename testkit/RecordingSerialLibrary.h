#pragma once

#include "modbus/Codec.h"
#include "platform/SerialLibrary.h"
#include "testkit/VirtualTime.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tq80::testkit {

// A serial library in virtual time: it logs every call with its arguments,
// fails any call on demand, and makes scripted bytes readable at given
// virtual times. Bytes that become readable while their port is closed are
// lost, as on a real line.
class RecordingSerialLibrary final : public SerialLibrary {
public:
    struct Write {
        int port;
        ByteArray bytes;
        std::uint32_t timeoutMs; // the write time-out in force during the write
        std::uint64_t at;
    };
    // Sees every successful write on its port; may schedule a reply with deliver().
    using Responder = std::function<void(const ByteArray& bytes)>;

    explicit RecordingSerialLibrary(VirtualTime& time, std::set<int> presentPorts = {1});

    // --- script ---
    void setPresent(int port, bool present);
    // Every later call of that name (on that port, or any port with 0) gives result.
    void failCall(const std::string& name, int result, int port = 0);
    void clearFailures() { failures_.clear(); }
    void deliver(int port, std::uint64_t at, const ByteArray& bytes);
    // Byte i becomes readable at start + (i + 1) * msPerByte.
    void deliverPaced(int port, double start, const ByteArray& bytes, double msPerByte);
    // The line's bit rate and parity code (0 none, 1 odd, 2 even) as last set.
    long lineRate(int port) const;
    int lineParity(int port) const;
    void setResponder(int port, Responder responder) { responders_[port] = std::move(responder); }
    // At most this many bytes per read, whatever the caller's buffer holds.
    void setReadLimit(int limit) { readLimit_ = limit; }
    // sio_getbaud gives this instead of the configured rate (e.g. 0); nullopt
    // goes back to the configured rate.
    void overrideBaud(std::optional<long> baud) { baudOverride_ = baud; }

    // --- record ---
    const std::vector<std::string>& calls() const { return calls_; }
    // The log without the calls of one name (the polling reads, usually).
    std::vector<std::string> callsWithout(const std::string& name) const;
    void clearCalls() { calls_.clear(); }
    const std::vector<Write>& writes() const { return writes_; }
    bool isOpen(int port) const { return open_.contains(port); }
    int rateCode(int port) const;
    int mode(int port) const;
    std::uint32_t writeTimeout(int port) const;
    // Bytes scripted for the port, and those of them readable by now.
    std::size_t pendingBytes(int port) const;
    std::size_t readableBytes(int port) const;

    // --- SerialLibrary ---
    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int rateCode, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int state) override;
    int sio_RTS(int port, int state) override;
    long sio_getbaud(int port) override;
    int sio_read(int port, std::uint8_t* buf, int len) override;
    int sio_write(int port, const std::uint8_t* buf, int len) override;
    int sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs) override;
    int sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs) override;
    std::string portDescription(int port) const override {
        return "/dev/virtual" + std::to_string(port);
    }

private:
    struct PortState {
        int rateCode = 12;
        int mode = 3;
        std::uint32_t writeTimeout = 0;
    };
    struct Arrival {
        double at;
        std::uint8_t byte;
    };

    void log(std::string entry) { calls_.push_back(std::move(entry)); }
    // The scripted failure for this call, if any.
    const int* failure(const std::string& name, int port) const;
    void dropArrived(int port);

    VirtualTime& time_;
    std::set<int> present_;
    std::set<int> open_;
    std::map<int, PortState> ports_;
    std::map<int, std::deque<Arrival>> arrivals_;
    std::map<std::pair<std::string, int>, int> failures_;
    std::vector<std::string> calls_;
    std::vector<Write> writes_;
    std::map<int, Responder> responders_;
    int readLimit_ = 0;
    std::optional<long> baudOverride_;
};

} // namespace tq80::testkit
