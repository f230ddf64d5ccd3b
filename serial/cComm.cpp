#include "serial/cComm.h"

#include "serial/Global.h"

#include <algorithm>
#include <cmath>

namespace tq80 {

namespace {

// The port's rate as a positive number. A library that cannot tell the rate
// (0 or less) would make the time-outs divide by zero; such a line is taken
// as the slowest of the rate table, which bounds a write at 10.24 s.
double positiveRate(long rate) {
    constexpr double kSlowestRate = 50.0;
    return rate > 0 ? static_cast<double>(rate) : kSlowestRate;
}

} // namespace

cComm::cComm(SerialLibrary& library, Clock& clock)
    : library_(library)
    , clock_(clock)
    , readChunk_(kReadChunkSize)
    , recvBuffer_(kRecvBufferSize) {
    Global::InitLineTables();
}

cComm::~cComm() {
    if (oTimer_ != nullptr) {
        oTimer_->stop();
        oTimer_->tick.disconnect(tickConnection_);
    }
    CloseComm();
}

void cComm::InitObject(Timer& oFrmTimer) {
    if (oTimer_ != nullptr) {
        oTimer_->tick.disconnect(tickConnection_);
    }
    oFrmTimer.stop();
    oFrmTimer.setInterval(kPollIntervalMs);
    oTimer_ = &oFrmTimer;
    tickConnection_ = oTimer_->tick.connect([this] { onTimerTick(); });
}

std::int32_t cComm::GetComPortList(std::vector<std::int32_t>& outComPortList) {
    outComPortList.assign(100, 0);
    std::int32_t count = 0;
    for (int p = 1; p <= 100; ++p) {
        if (library_.sio_open(p) == 0) {
            outComPortList[static_cast<std::size_t>(count)] = p;
            ++count;
        }
        library_.sio_close(p);
    }
    return count;
}

std::int32_t cComm::OpenComm(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit,
                             std::int32_t Parity) {
    if (portOpen_) {
        return 2;
    }
    portNo_ = ComPort;
    const std::int32_t code = Global::BaudToCode(Baudrate);
    rateCode_ = static_cast<std::int16_t>(code);
    if (StopBit == 0) {
        stopBits_ = SerialLibrary::kStopBits1;
    } else if (StopBit == 1) {
        stopBits_ = SerialLibrary::kStopBits2;
    }
    if (Parity == 0) {
        parityBits_ = SerialLibrary::kParityNone;
    } else if (Parity == 1) {
        parityBits_ = SerialLibrary::kParityOdd;
    } else if (Parity == 2) {
        parityBits_ = SerialLibrary::kParityEven;
    }
    if (code == -1) {
        return 3;
    }
    if (oTimer_ != nullptr) {
        oTimer_->stop();
    }
    if (library_.sio_open(portNo_) != 0) {
        library_.sio_close(portNo_);
        return 1;
    }
    if (!ConfigurePort()) {
        library_.sio_close(portNo_);
        return 1;
    }
    portOpen_ = true;
    if (oTimer_ != nullptr) {
        oTimer_->start();
    }
    return 0;
}

bool cComm::ConfigurePort() {
    const int mode = parityBits_ | dataBits_ | stopBits_;
    const int flowMode = (hwFlow_ == 1 ? SerialLibrary::kFlowHardware : 0) |
                         (swFlow_ == 1 ? SerialLibrary::kFlowSoftware : 0);
    if (library_.sio_ioctl(portNo_, rateCode_, mode) != 0) {
        return false;
    }
    if (library_.sio_flowctrl(portNo_, flowMode) != 0) {
        return false;
    }
    if (library_.sio_DTR(portNo_, dtrState_) != 0) {
        return false;
    }
    if (hwFlow_ == 0 && library_.sio_RTS(portNo_, rtsState_) != 0) {
        return false;
    }
    const double rate = positiveRate(library_.sio_getbaud(portNo_));
    double t = RoundHalfEven(1000.0 / rate);
    if (t < 1.0) {
        t = 1.0;
    }
    t *= 3.0;
    if (t < 100.0) {
        t = 100.0;
    }
    library_.sio_SetWriteTimeouts(portNo_, static_cast<std::uint32_t>(t));
    return true;
}

void cComm::CloseComm() {
    library_.sio_close(portNo_);
    portOpen_ = false;
}

void cComm::SendData(const ByteArray& arrData) {
    std::uint32_t remembered = 0;
    library_.sio_GetWriteTimeouts(portNo_, remembered);
    double x = 1000.0 / positiveRate(library_.sio_getbaud(portNo_));
    if (x < 1.0) {
        x = 1.0;
    }
    // 512 bit times, and never less than 512 ms.
    const double sendTimeout = RoundHalfEven(x * 256.0 * 2.0);
    library_.sio_SetWriteTimeouts(portNo_, static_cast<std::uint32_t>(sendTimeout));
    library_.sio_write(portNo_, arrData.data(), static_cast<int>(arrData.size()));
    library_.sio_SetWriteTimeouts(portNo_, remembered);
    OnSend.raise(arrData);
}

ByteArray cComm::GetData() {
    ByteArray copy;
    if (dataLen_ == 0) {
        // Callers always get at least one element: the first byte of an
        // earlier burst, or 0 when nothing ever came.
        copy.push_back(recvBuffer_[0]);
    } else {
        copy.assign(recvBuffer_.begin(), recvBuffer_.begin() + dataLen_);
    }
    dataLen_ = 0;
    droppedLen_ = 0;
    return copy;
}

void cComm::onTimerTick() {
    readCount_ = library_.sio_read(portNo_, readChunk_.data(), kReadChunkSize);
    if (readCount_ < 0 && portOpen_) {
        // The library gives an error for a read only when the port is not
        // usable any more (unplugged, or the far end closed); writes would
        // go nowhere from now on, so the port is closed as the user would.
        // The burst in progress still ends below, as after any close.
        CloseComm();
        OnDeviceGone.raise();
    }
    if (readCount_ > 0) {
        // A library that claims more than the chunk holds is not trusted
        // beyond the chunk.
        const std::int32_t n = std::min(readCount_, kReadChunkSize);
        const std::int32_t room = kRecvBufferSize - dataLen_;
        const std::int32_t kept = std::min(n, room);
        std::copy_n(readChunk_.begin(), kept, recvBuffer_.begin() + dataLen_);
        dataLen_ += kept;
        droppedLen_ += static_cast<std::uint64_t>(n - kept);
        isIdle_ = false;
        lastRecvTick_ = clock_.tickCount();
    }
    // Unsigned subtraction keeps the gap right across the wrap of the tick count.
    if (!isIdle_ && clock_.tickCount() - lastRecvTick_ > static_cast<std::uint32_t>(gapMs_)) {
        isIdle_ = true;
        OnComm.raise();
    }
}

} // namespace tq80
