#pragma once

#include "modbus/Codec.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/SerialLibrary.h"
#include "platform/Timer.h"

#include <cstdint>
#include <vector>

namespace tq80 {

// The serial port object: opens a port by number through the serial library,
// writes frames, and gathers received bytes on the ticks of a lent timer into
// bursts that end after more than GapMs of silence.
class cComm {
public:
    static constexpr int kReadChunkSize = 1024;
    static constexpr int kRecvBufferSize = 20480;
    static constexpr int kPollIntervalMs = 50;

    cComm(SerialLibrary& library, Clock& clock);
    ~cComm();
    cComm(const cComm&) = delete;
    cComm& operator=(const cComm&) = delete;

    void InitObject(Timer& oFrmTimer);
    std::int32_t GetComPortList(std::vector<std::int32_t>& outComPortList);
    std::int32_t OpenComm(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit,
                          std::int32_t Parity);
    void CloseComm();
    void SendData(const ByteArray& arrData);
    ByteArray GetData();

    std::int32_t DataLen() const { return dataLen_; }
    bool PortOpen() const { return portOpen_; }
    // A burst is in progress: bytes came and its end has not been reported.
    bool Receiving() const { return !isIdle_; }
    // Bytes that arrived while the receive buffer was full and were dropped,
    // since the last GetData.
    std::uint64_t DroppedLen() const { return droppedLen_; }

    // A burst has ended: more than GapMs without new bytes after bytes came.
    Event<> OnComm;
    // At the end of every SendData, with the frame just written.
    Event<const ByteArray&> OnSend;
    // The serial layer has reported the open port gone (a read gave an error
    // instead of a count): the port is already closed, as by CloseComm, when
    // the listeners run. Raised once per open.
    Event<> OnDeviceGone;

private:
    bool ConfigurePort();
    void onTimerTick();

    SerialLibrary& library_;
    Clock& clock_;

    std::vector<std::uint8_t> readChunk_;
    std::uint32_t lastRecvTick_ = 0;
    bool isIdle_ = true;
    const std::int32_t gapMs_ = 100;
    std::vector<std::uint8_t> recvBuffer_;
    std::int32_t dataLen_ = 0;
    bool portOpen_ = false;
    std::int32_t portNo_ = 1;
    std::int16_t rateCode_ = 12;
    std::int16_t parityBits_ = SerialLibrary::kParityNone;
    const std::int16_t dataBits_ = SerialLibrary::kDataBits8;
    std::int16_t stopBits_ = SerialLibrary::kStopBits1;
    const std::int16_t hwFlow_ = 0;
    const std::int16_t swFlow_ = 0;
    const std::int16_t dtrState_ = 1;
    const std::int16_t rtsState_ = 1;
    std::int32_t readCount_ = 0;
    std::uint64_t droppedLen_ = 0;

    Timer* oTimer_ = nullptr;
    Event<>::Id tickConnection_ = 0;
};

} // namespace tq80
