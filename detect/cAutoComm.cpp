#include "detect/cAutoComm.h"

#include "device/Detection.h"

namespace tq80 {

// The run itself. Shared between the owner's handle and a tick in progress,
// so that it outlives a release from inside that tick.
struct cAutoComm::Machine {
    explicit Machine(EventPump& pump)
        : events(pump)
        , RateList(device::kDetectionRates.begin(), device::kDetectionRates.end()) {}

    void onTimerTick();
    void onComm();
    void probeNext();
    void replyWaitRanOut();
    void takeReply();
    void restartTimer(int ms);
    std::int32_t rateAt(std::int32_t index) const;
    std::int32_t lastRateIndex() const { return static_cast<std::int32_t>(RateList.size()) - 1; }

    EventPump& events;

    std::int32_t DetectState = kIdle;
    std::vector<std::int32_t> RateList;
    // The field behind ComPort(); a field cannot share the property's name.
    std::int32_t ComPort_ = 0;
    std::int32_t RateIndex = 0;
    ByteArray ProbeFrame;
    ByteArray ReplyData;
    bool ContinueFlag = false;
    // The wait of the probe under test has been stretched once for an
    // answer that had begun to arrive.
    bool graceGiven = false;

    cComm* oComm = nullptr;
    Timer* oTimer = nullptr;
    // Set when the owner lets go: from then on nothing borrowed is touched.
    bool released = false;

    Event<ByteArray&, bool&> RecvData;
    Event<std::int32_t, std::int32_t> StartDetect;
    Event<std::int32_t, std::int32_t, bool> EndDetect;
    Event<> AllOK;
};

cAutoComm::cAutoComm(EventPump& events)
    : machine_(std::make_shared<Machine>(events))
    , RecvData(machine_->RecvData)
    , StartDetect(machine_->StartDetect)
    , EndDetect(machine_->EndDetect)
    , AllOK(machine_->AllOK) {}

cAutoComm::~cAutoComm() {
    commConnection_.reset();
    tickConnection_.reset();
    machine_->released = true;
    machine_->oComm = nullptr;
    machine_->oTimer = nullptr;
}

void cAutoComm::InitComm(cComm& oFrmComm, Timer& oFrmTimer, const ByteArray& arrSendBuff) {
    Machine& m = *machine_;
    oFrmComm.CloseComm();
    oFrmTimer.stop();
    oFrmTimer.setInterval(kSettleMs);
    m.oComm = &oFrmComm;
    m.oTimer = &oFrmTimer;
    // Connected after the owner's own handlers, so the owner sees each tick
    // first. A tick holds the machine for as long as it runs. OnSend needs no
    // handling here.
    std::weak_ptr<Machine> weak = machine_;
    commConnection_ = ScopedConnection(oFrmComm.OnComm, oFrmComm.OnComm.connect([weak] {
        if (auto self = weak.lock()) {
            self->onComm();
        }
    }));
    tickConnection_ = ScopedConnection(oFrmTimer.tick, oFrmTimer.tick.connect([weak] {
        if (auto self = weak.lock()) {
            self->onTimerTick();
        }
    }));
    m.ProbeFrame = arrSendBuff;
    m.DetectState = kIdle;
    m.ComPort_ = 0;
    m.RateIndex = -1;
}

void cAutoComm::StartAutoDetect() {
    Machine& m = *machine_;
    m.DetectState = kProbeNext;
    m.ComPort_ = 0;
    m.RateIndex = -1;
    if (m.oTimer != nullptr) {
        m.oTimer->start();
    }
}

std::string cAutoComm::GetHEXString(const ByteArray& bData) const {
    return tq80::GetHEXString(bData);
}

std::int32_t cAutoComm::ComPort() const {
    return machine_->ComPort_;
}
std::int32_t cAutoComm::Baudrate() const {
    return machine_->rateAt(machine_->RateIndex);
}
std::int32_t cAutoComm::detectState() const {
    return machine_->DetectState;
}
std::int32_t cAutoComm::rateIndex() const {
    return machine_->RateIndex;
}
const std::vector<std::int32_t>& cAutoComm::rateList() const {
    return machine_->RateList;
}
const ByteArray& cAutoComm::probeFrame() const {
    return machine_->ProbeFrame;
}

std::int32_t cAutoComm::Machine::rateAt(std::int32_t index) const {
    if (index < 0 || index > lastRateIndex()) {
        return 0;
    }
    return RateList[static_cast<std::size_t>(index)];
}

void cAutoComm::Machine::restartTimer(int ms) {
    oTimer->stop();
    oTimer->setInterval(ms);
    oTimer->start();
}

// Whatever the run was doing: the burst is taken once the line has been quiet
// for a while, and counts for the probe under test at that moment.
void cAutoComm::Machine::onComm() {
    restartTimer(kSettleMs);
    DetectState = kReplyArrived;
}

void cAutoComm::Machine::onTimerTick() {
    oTimer->stop();
    switch (DetectState) {
    case kProbeNext:
        probeNext();
        break;
    case kWaitingForReply:
        replyWaitRanOut();
        break;
    case kReplyArrived:
        takeReply();
        break;
    default:
        break;
    }
}

void cAutoComm::Machine::probeNext() {
    if (RateIndex == lastRateIndex() || ComPort_ == 0) {
        RateIndex = -1;
        ++ComPort_;
        if (ComPort_ > device::kDetectionLastPort) {
            AllOK.raise();
            return;
        }
    }
    ++RateIndex;
    StartDetect.raise(ComPort_, rateAt(RateIndex));
    if (released) {
        return;
    }

    oComm->CloseComm();
    events.processEvents();
    if (released) {
        return;
    }
    // The result code is not needed: PortOpen says whether there is a line
    // to probe. A rate without a rate code (56000) leaves the port closed.
    oComm->OpenComm(ComPort_, rateAt(RateIndex), 0, 0);

    if (oComm->PortOpen()) {
        oComm->SendData(ProbeFrame);
        events.processEvents();
        if (released) {
            return;
        }
        // A burst reported during either pump is overridden here: the probe
        // just sent gets its full wait.
        DetectState = kWaitingForReply;
        graceGiven = false;
        oTimer->stop();
        oTimer->setInterval(device::detectionReplyWaitMs(ProbeFrame.size(), rateAt(RateIndex)));
        if (oTimer->interval() < device::kMinReplyWaitMs) {
            oTimer->setInterval(device::kMinReplyWaitMs);
        }
        oTimer->start();
        return;
    }

    EndDetect.raise(ComPort_, rateAt(RateIndex), false);
    if (released) {
        return;
    }
    // A port that will not open at one rate is not tried at the others.
    RateIndex = lastRateIndex();
    restartTimer(kNextProbeMs);
    DetectState = kProbeNext;
}

void cAutoComm::Machine::replyWaitRanOut() {
    // A burst is reported only once the line has been quiet for more than
    // 100 ms after the last polling tick that drained bytes, which the
    // shorter waits (100 ms from 4800 bit/s up) can never cover: an answer
    // that began within the wait would be counted for the next rate, or the
    // next port. Keep the port open once for long enough to see its end.
    if (!graceGiven && oComm->Receiving()) {
        graceGiven = true;
        restartTimer(kAnswerGraceMs);
        return;
    }
    oComm->CloseComm();
    restartTimer(kNextProbeMs);
    DetectState = kProbeNext;
    EndDetect.raise(ComPort_, rateAt(RateIndex), false);
}

// Whatever the bytes hold (a bad CRC, another station, noise of a wrong
// rate), they count as the answer: the scan stops at the first sign of a
// device and leaves judging the line to the user.
void cAutoComm::Machine::takeReply() {
    ReplyData = oComm->GetData();
    ContinueFlag = false;
    oComm->CloseComm();
    RecvData.raise(ReplyData, ContinueFlag);
    if (released) {
        return;
    }
    EndDetect.raise(ComPort_, rateAt(RateIndex), true);
    if (released) {
        return;
    }
    if (ContinueFlag) {
        restartTimer(kNextProbeMs);
        DetectState = kProbeNext;
    } else {
        AllOK.raise();
    }
}

} // namespace tq80
