#include "requests/RequestEngine.h"

#include <cstdint>

namespace tq80 {

namespace {

constexpr const char* kLineBreak = "\r\n";
constexpr const char* kPortNotOpen = "串口未打开!";
constexpr const char* kChooseFirst = "请先选择\r\n";
constexpr std::int16_t kSensorError = -2048;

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

// How the user knows a field: its caption on the window.
std::string fieldLabel(std::string_view control) {
    if (control == "Slaveaddr") {
        return "站地址";
    }
    if (control == "fhGPRSaddr") {
        return "站地址设置";
    }
    if (control.starts_with("just")) {
        return "CH" + std::string(control.substr(4)) + " 偏移值";
    }
    return std::string(control);
}

} // namespace

RequestEngine::RequestEngine(WindowFields& window, MessageBoxes& boxes,
                             std::string applicationTitle, std::uint16_t restartConfirmation)
    : window_(window)
    , boxes_(boxes)
    , title_(std::move(applicationTitle))
    , restartConfirmation_(restartConfirmation) {}

void RequestEngine::attach(cComm& comm, Timer& timer1) {
    detach();
    comm_ = &comm;
    timer1_ = &timer1;
    commConnection_ = ScopedConnection(comm.OnComm, comm.OnComm.connect([this] { onComm(); }));
    timerConnection_ =
        ScopedConnection(timer1.tick, timer1.tick.connect([this] { onTimer1Tick(); }));
}

void RequestEngine::detach() {
    commConnection_.reset();
    timerConnection_.reset();
    comm_ = nullptr;
    timer1_ = nullptr;
}

bool RequestEngine::RunCommand(std::string_view control) {
    const CommandRow* row = FindCommand(control);
    if (row == nullptr) {
        return false;
    }
    RunCommand(*row);
    return true;
}

void RequestEngine::RunCommand(const CommandRow& row) {
    switch (row.kind) {
    case CommandKind::ResetOffsets:
        for (std::string_view field : ControlNames(row.valueSource)) {
            window_.setText(field, "0");
        }
        return;
    case CommandKind::ResetSensorType:
        window_.selectListPosition(row.valueSource, 0);
        return;
    case CommandKind::Read:
        for (std::string_view field : ControlNames(row.blanks)) {
            window_.setText(field, " ");
        }
        if (!row.deselects.empty()) {
            window_.selectListPosition(row.deselects, -1);
        }
        RequestKind = row.code;
        break;
    case CommandKind::Write:
        if (row.needsSelection && window_.listPosition(row.valueSource) < 0) {
            boxes_.show(kChooseFirst, title_, MessageIcon::None);
            return;
        }
        RequestKind = 0;
        break;
    }

    const std::optional<std::string> station = stationByte(row);
    if (!station) {
        return;
    }
    std::string text = *station + " " + std::string(row.fixedBytes);
    if (row.kind == CommandKind::Write && row.value != ValueBytes::None) {
        const std::optional<std::string> value = valueBytes(row);
        if (!value) {
            return;
        }
        text += " " + *value;
    }
    SendFrame(text);
}

std::optional<std::string> RequestEngine::stationByte(const CommandRow& row) {
    if (row.broadcast) {
        return "00";
    }
    const std::string typed = window_.text("Slaveaddr");
    if (auto hex = HexByteText(typed, window_.decimalSeparator())) {
        return hex;
    }
    refuse("「" + fieldLabel("Slaveaddr") + "」中的“" + typed +
           "”不是有效的数字，请输入十进制的站地址(广播地址为0)。");
    return std::nullopt;
}

std::optional<std::string> RequestEngine::valueBytes(const CommandRow& row) {
    const char sep = window_.decimalSeparator();
    auto offsetOf = [&](std::string_view field) -> std::optional<std::string> {
        const std::string typed = window_.text(field);
        if (auto bytes = TenthsEncoding(typed, sep)) {
            return bytes;
        }
        const std::string why = ParseNumber(typed, sep)
                                    ? "超出范围，请输入 -3276.8 到 3276.7 之间的数值。"
                                    : "不是有效的数字，请输入如 1.5 或 -0.8 的数值。";
        refuse("「" + fieldLabel(field) + "」中的“" + typed + "”" + why);
        return std::nullopt;
    };

    switch (row.value) {
    case ValueBytes::None:
        return std::string();
    case ValueBytes::Offset:
        return offsetOf(row.valueSource);
    case ValueBytes::AllOffsets: {
        std::string all;
        for (std::string_view field : ControlNames(row.valueSource)) {
            const std::optional<std::string> bytes = offsetOf(field);
            if (!bytes) {
                return std::nullopt;
            }
            all += (all.empty() ? "" : " ") + *bytes;
        }
        return all;
    }
    case ValueBytes::Position:
        return "00 " + HexByteText(window_.listPosition(row.valueSource));
    case ValueBytes::Station: {
        const std::string typed = window_.text(row.valueSource);
        if (auto bytes = WordEncoding(typed, sep)) {
            return bytes;
        }
        const std::string why =
            ParseNumber(typed, sep) ? "超出范围。" : "不是有效的数字，请输入十进制的站地址。";
        refuse("「" + fieldLabel(row.valueSource) + "」中的“" + typed + "”" + why);
        return std::nullopt;
    }
    case ValueBytes::Restart:
        return HexByteText(restartConfirmation_ >> 8) + " " +
               HexByteText(restartConfirmation_ & 0xFF);
    }
    return std::nullopt;
}

void RequestEngine::refuse(const std::string& text) {
    boxes_.show(text, title_, MessageIcon::Warning);
}

void RequestEngine::SendFrame(std::string_view text) {
    const std::optional<ByteArray> frame = FrameRequest(text);
    if (!frame) {
        return;
    }
    if (comm_ != nullptr && comm_->PortOpen()) {
        comm_->SendData(*frame);
        if (AllowMonitor) {
            AppendMonitor(std::string("发送: ") + kLineBreak + GetHEXString(*frame));
        }
    } else {
        boxes_.show(kPortNotOpen, title_, MessageIcon::Information);
    }
}

void RequestEngine::AppendMonitor(const std::string& line) {
    window_.appendToMonitor(line + kLineBreak);
}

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
    if (!isExceptionReply(reply)) {
        decode(reply);
    }
    if (AllowMonitor) {
        AppendMonitor(std::string("接收: ") + kLineBreak + GetHEXString(reply));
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
            const bool sensorError = row.rule == DecodeRule::Temperature && tenths == kSensorError;
            window_.setText(targets[n], sensorError ? "错误" : TenthsText(tenths, sep));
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
