// A reply: taken once the line has been quiet after its last burst, its CRC
// checked, decoded by RequestKind into the window's fields, logged, and an
// exception reply told to the user.

#include "requests/RequestEngine.h"

#include "device/Registers.h"
#include "platform/Translatable.h"

#include <cstdint>

namespace tq80 {

namespace {

constexpr const char* kReceivedLabel = QT_TRANSLATE_NOOP("RequestEngine", "接收: ");
constexpr const char* kSensorErrorText = QT_TRANSLATE_NOOP("RequestEngine", "错误");

// Register n of a reply sits at bytes 3 + 2n and 4 + 2n. It is there only
// when both come before the CRC, so that a short reply or an exception does
// not put CRC bytes into fields as if they were readings, and when the byte
// count (byte 2) announces it: zero bytes after a frame pass the CRC check
// (the check register stays 0 through them), and a line glitch at the end of
// a burst would otherwise move the CRC into the data.
bool carriesRegister(const ByteArray& reply, std::size_t n) {
    return reply.size() >= 3 && 4 + 2 * n < reply.size() - 2 && 2 * n + 2 <= reply[2];
}

bool isExceptionReply(const ByteArray& reply) {
    return reply.size() >= 2 && (reply[1] & 0x80);
}

} // namespace

void RequestEngine::onComm() {
    if (RequestKind == kDetecting || timer1_ == nullptr) {
        return;
    }
    timer1_->stop();
    timer1_->start();
}

void RequestEngine::onTimer1Tick() {
    timer1_->stop();
    if (RequestKind != kDetecting) {
        ProcessResponse();
    }
}

void RequestEngine::ProcessResponse() {
    if (RequestKind == kDetecting || comm_ == nullptr) {
        return;
    }
    const ByteArray reply = comm_->GetData();
    if (reply.size() < 2) {
        return;
    }
    // A reply longer than a CRC count can cover cannot be a frame.
    if (reply.size() > static_cast<std::size_t>(INT16_MAX) ||
        !CheckCRC(reply, static_cast<std::int16_t>(reply.size()))) {
        return;
    }
    const bool exception = isExceptionReply(reply);
    if (!exception) {
        decode(reply);
    }
    if (AllowMonitor) {
        AppendMonitor(localized(kReceivedLabel) + kLineBreak + GetHEXString(reply));
    }
    // An exception reply is five bytes: station, function | 0x80, code, CRC.
    if (exception && reply.size() == 5) {
        showRefusal(reply[2]);
    }
}

void RequestEngine::decode(const ByteArray& reply) {
    const DecodeRow row = DecodeFor(RequestKind);
    const std::vector<std::string_view> targets = ControlNames(row.targets);
    const char sep = window_.decimalSeparator();
    for (std::size_t n = 0; n < targets.size(); ++n) {
        if (!carriesRegister(reply, n)) {
            break;
        }
        const std::uint8_t high = reply[3 + 2 * n];
        const std::uint8_t low = reply[4 + 2 * n];
        switch (row.rule) {
        case DecodeRule::LogOnly:
            break;
        case DecodeRule::Temperature:
        case DecodeRule::Offset: {
            byte_to_Integer(LastValue, high, low);
            const auto tenths = static_cast<std::int32_t>(LastValue);
            const bool sensorError =
                row.rule == DecodeRule::Temperature && tenths == device::kSensorErrorTenths;
            window_.setText(targets[n],
                            sensorError ? localized(kSensorErrorText) : TenthsText(tenths, sep));
            break;
        }
        case DecodeRule::UnsignedWord:
            window_.setText(targets[n], UnsignedWordText(high, low));
            break;
        case DecodeRule::ListPosition:
            // Only the low byte holds the position; a position the list does
            // not have leaves the list as it was.
            window_.selectListPosition(targets[n], low);
            break;
        case DecodeRule::SensorType:
            window_.selectListPosition(targets[n], high * 256 + low);
            break;
        }
    }
}

} // namespace tq80
