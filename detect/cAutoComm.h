#pragma once

#include "modbus/Codec.h"
#include "platform/Event.h"
#include "platform/EventPump.h"
#include "platform/Timer.h"
#include "serial/cComm.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tq80 {

// Scans the ports and, on each, the rates of RateList from the slowest up
// (device/Detection.h) for a device that answers the probe frame. It owns
// neither port nor timer: for one run it borrows the owner's cComm and a
// timer of the owner, and is driven by that timer's ticks and the port's
// OnComm.
//
// The owner may release the detector from inside one of its events (AllOK
// above all) or while it lets window events run, that is while the
// detector's tick is still on the stack. Releasing it disconnects it from the
// borrowed port and timer at once, while both are surely alive; the run's
// state and the events stay alive until that tick has returned, and the
// tick then touches nothing borrowed any more.
class cAutoComm {
    struct Machine;

public:
    // Values of DetectState.
    static constexpr std::int32_t kIdle = 0;
    static constexpr std::int32_t kProbeNext = 1;
    static constexpr std::int32_t kWaitingForReply = 2;
    static constexpr std::int32_t kReplyArrived = 3;

    // Before the first probe, and between a reported burst and taking it.
    static constexpr int kSettleMs = 300;
    // From a finished probe to the next one.
    static constexpr int kNextProbeMs = 10;
    // How long a wait that ran out while an answer was arriving is stretched:
    // a burst ends at most 150 ms after its last bytes were drained.
    static constexpr int kAnswerGraceMs = 200;

    // events: lets pending window events run twice per probe.
    explicit cAutoComm(EventPump& events);
    ~cAutoComm();
    cAutoComm(const cAutoComm&) = delete;
    cAutoComm& operator=(const cAutoComm&) = delete;

    void InitComm(cComm& oFrmComm, Timer& oFrmTimer, const ByteArray& arrSendBuff);
    void StartAutoDetect();
    std::string GetHEXString(const ByteArray& bData) const;
    // The port under test: 0 before the first probe, 17 once past port 16.
    std::int32_t ComPort() const;
    // The rate under test; 0 while there is none (RateIndex -1).
    std::int32_t Baudrate() const;

    std::int32_t detectState() const;
    std::int32_t rateIndex() const;
    const std::vector<std::int32_t>& rateList() const;
    const ByteArray& probeFrame() const;

private:
    std::shared_ptr<Machine> machine_;
    ScopedConnection commConnection_;
    ScopedConnection tickConnection_;

public:
    // An answer arrived at ComPort and Baudrate; a handler sets isContinue to
    // true to have the scan go on with the next rate of the port.
    Event<ByteArray&, bool&>& RecvData;
    // A probe at this port and rate begins.
    Event<std::int32_t, std::int32_t>& StartDetect;
    // The probe at this port and rate has ended, with an answer or without.
    Event<std::int32_t, std::int32_t, bool>& EndDetect;
    // The run is over.
    Event<>& AllOK;
};

} // namespace tq80
