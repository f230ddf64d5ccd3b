// cComm's receive polling against a line that may give any read result at
// any tick time: bursts of any size (more than the receive buffer holds),
// reads that claim more than the chunk, errors, a tick count that jumps and
// wraps. A small model of the burst rules runs beside it; they must agree
// after every step, and nothing may be written past the buffer.
//
// Input: [start tick, 4 bytes] then steps of [op] [arguments]; see Op.

#include "fuzz/Harness.h"
#include "fuzz/Input.h"
#include "platform/Clock.h"
#include "platform/SerialLibrary.h"
#include "platform/Timer.h"
#include "serial/cComm.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

namespace tq80::fuzz {

namespace {

class ManualClock final : public Clock {
public:
    std::uint32_t tickCount() override { return now; }
    std::uint32_t now = 0;
};

// Ticks only when told to, and only while started, as a stopped timer must.
class ManualTimer final : public Timer {
public:
    void start() override { active_ = true; }
    void stop() override { active_ = false; }
    void setInterval(int ms) override { interval_ = ms; }
    int interval() const override { return interval_; }
    bool isActive() const override { return active_; }
    void fire() {
        if (active_) {
            tick.raise();
        }
    }

private:
    bool active_ = false;
    int interval_ = 0;
};

// Gives each read the result the script sets: a byte count (possibly more
// than asked, as a faulty library might claim), zero, or an error. It never
// writes more than the caller's buffer holds.
class ScriptedLine final : public SerialLibrary {
public:
    int sio_open(int) override { return openResult; }
    int sio_close(int) override { return 0; }
    int sio_ioctl(int, int, int) override { return 0; }
    int sio_flowctrl(int, int) override { return 0; }
    int sio_DTR(int, int) override { return 0; }
    int sio_RTS(int, int) override { return 0; }
    long sio_getbaud(int) override { return baud; }
    int sio_read(int, std::uint8_t* buf, int len) override {
        const int claimed = nextRead;
        nextRead = 0;
        const int written = std::clamp(claimed, 0, len);
        for (int i = 0; i < written; ++i) {
            buf[i] = static_cast<std::uint8_t>(nextByte + static_cast<std::uint32_t>(i));
        }
        return claimed;
    }
    int sio_write(int, const std::uint8_t*, int len) override { return len; }
    int sio_SetWriteTimeouts(int, std::uint32_t ms) override {
        timeout = ms;
        return 0;
    }
    int sio_GetWriteTimeouts(int, std::uint32_t& ms) override {
        ms = timeout;
        return 0;
    }

    int openResult = 0;
    long baud = 9600;
    int nextRead = 0;
    std::uint32_t nextByte = 0;
    std::uint32_t timeout = 0;
};

// The receive rules as stated: a read of n > 0 bytes appends at most the
// chunk, what fits in the buffer is kept; the first tick more than 100 ms
// after the last tick with bytes ends the burst; GetData gives the bytes and
// empties the buffer, or one byte, the buffer's first, when it was empty.
struct Model {
    std::vector<std::uint8_t> bytes;
    std::uint8_t first = 0;
    bool idle = true;
    std::uint32_t lastRecv = 0;
    int bursts = 0;
};

enum class Op : std::uint8_t {
    Tick,       // [dt, 2 bytes] [count, 2 bytes, signed]: a read result, then a tick
    LongTick,   // [dt, 4 bytes] [count, 2 bytes]: a jump of the tick count
    GetData,    // take the bytes
    Open,       // [open result] [rate code] [stop] [parity]
    Close,      //
    Send,       // [length] [baud, 2 bytes]
    TakeOnComm, // from now on, toggles GetData inside the OnComm handler
    Count,
};

std::string where(int step) {
    return " at step " + std::to_string(step);
}

} // namespace

void ReceiveTick(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    ManualClock clock;
    clock.now = in.u32();
    ManualTimer timer;
    ScriptedLine line;
    Model model;
    std::uint32_t byteCounter = 0;
    bool takeOnComm = false;
    bool inTick = false;
    bool tickDrained = false;
    int onComm = 0;
    ByteArray takenOnComm;

    cComm comm(line, clock);
    comm.InitObject(timer);
    FUZZ_CHECK(!timer.isActive() && timer.interval() == 50, "InitObject leaves the timer so");

    auto modelGetData = [&model] {
        ByteArray out;
        if (model.bytes.empty()) {
            out.push_back(model.first);
        } else {
            out = model.bytes;
        }
        model.bytes.clear();
        return out;
    };

    comm.OnComm.connect([&] {
        FUZZ_CHECK(inTick, "OnComm outside a tick");
        FUZZ_CHECK(!tickDrained, "OnComm on a tick that drained bytes");
        ++onComm;
        if (takeOnComm) {
            takenOnComm = comm.GetData();
            FUZZ_CHECK(takenOnComm == modelGetData(), "GetData inside OnComm");
        }
    });

    for (int step = 0; !in.empty() && step < 4096; ++step) {
        const auto op = static_cast<Op>(in.byte() % static_cast<std::uint8_t>(Op::Count));
        switch (op) {
        case Op::Tick:
        case Op::LongTick: {
            const std::uint32_t dt = op == Op::Tick ? in.u16() : in.u32();
            const auto count = static_cast<std::int16_t>(in.u16());
            clock.now += dt;
            line.nextRead = count;
            line.nextByte = byteCounter;
            const bool ticks = timer.isActive();
            if (ticks) {
                const int n = std::min<int>(count, cComm::kReadChunkSize);
                if (n > 0) {
                    for (int i = 0; i < n; ++i) {
                        if (model.bytes.size() < cComm::kRecvBufferSize) {
                            if (model.bytes.empty()) {
                                model.first = static_cast<std::uint8_t>(byteCounter + i);
                            }
                            model.bytes.push_back(static_cast<std::uint8_t>(byteCounter + i));
                        }
                    }
                    byteCounter += static_cast<std::uint32_t>(n);
                    model.idle = false;
                    model.lastRecv = clock.now;
                }
                tickDrained = n > 0;
                if (!model.idle && clock.now - model.lastRecv > 100) {
                    model.idle = true;
                    ++model.bursts;
                }
            }
            inTick = true;
            timer.fire();
            inTick = false;
            tickDrained = false;
            line.nextRead = 0;
            break;
        }
        case Op::GetData: {
            const ByteArray got = comm.GetData();
            FUZZ_CHECK(got == modelGetData(), "GetData gave other bytes" + where(step));
            break;
        }
        case Op::Open: {
            line.openResult = in.byte() % 4 == 0 ? -1 : 0;
            const int rates[] = {300, 9600, 115200, 43000, 50, 921600};
            const int rate = rates[in.byte() % 6];
            const int stop = static_cast<std::int8_t>(in.byte());
            const int parity = static_cast<std::int8_t>(in.byte());
            const bool wasOpen = comm.PortOpen();
            const int r = comm.OpenComm(1, rate, stop, parity);
            const int want = wasOpen ? 2 : rate == 43000 ? 3 : line.openResult != 0 ? 1 : 0;
            FUZZ_CHECK(r == want, "OpenComm gave " + std::to_string(r) + where(step));
            FUZZ_CHECK(comm.PortOpen() == (wasOpen || r == 0), "PortOpen after OpenComm");
            if (r == 0) {
                FUZZ_CHECK(timer.isActive(), "an open port polls");
            } else if (r == 1) {
                FUZZ_CHECK(!timer.isActive(), "a failed open stops the polling");
            }
            break;
        }
        case Op::Close:
            comm.CloseComm();
            FUZZ_CHECK(!comm.PortOpen(), "CloseComm leaves the port open");
            break;
        case Op::Send: {
            const ByteArray frame(in.byte(), 0x55);
            line.baud = static_cast<std::int16_t>(in.u16());
            bool sent = false;
            auto connection = comm.OnSend.connect([&](const ByteArray& b) { sent = b == frame; });
            comm.SendData(frame);
            comm.OnSend.disconnect(connection);
            FUZZ_CHECK(sent, "OnSend did not carry the frame");
            break;
        }
        case Op::TakeOnComm:
            takeOnComm = !takeOnComm;
            break;
        case Op::Count:
            break;
        }
        FUZZ_CHECK(comm.DataLen() >= 0 && comm.DataLen() <= cComm::kRecvBufferSize,
                   "DataLen " + std::to_string(comm.DataLen()) + where(step));
        FUZZ_CHECK(static_cast<std::size_t>(comm.DataLen()) == model.bytes.size(),
                   "DataLen " + std::to_string(comm.DataLen()) + ", model " +
                       std::to_string(model.bytes.size()) + where(step));
        FUZZ_CHECK(comm.Receiving() == !model.idle, "burst state" + where(step));
        FUZZ_CHECK(onComm == model.bursts, "OnComm raised " + std::to_string(onComm) +
                                               " times, model " + std::to_string(model.bursts) +
                                               where(step));
    }
}

} // namespace tq80::fuzz
