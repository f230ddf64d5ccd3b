#include "requests/RequestEngine.h"

#include "device/Registers.h"
#include "device/Settings.h"
#include "modbus/NumberText.h"
#include "platform/Translatable.h"

#include <cstdint>

namespace tq80 {

namespace {

constexpr const char* kContext = "RequestEngine";
constexpr const char* kLineBreak = "\r\n";
constexpr const char* kPortNotOpen = QT_TRANSLATE_NOOP("RequestEngine", "串口未打开!");
// Shown with a line break after it, as the window always has.
constexpr const char* kChooseFirst = QT_TRANSLATE_NOOP("RequestEngine", "请先选择");
constexpr const char* kSentLabel = QT_TRANSLATE_NOOP("RequestEngine", "发送: ");
constexpr const char* kReceivedLabel = QT_TRANSLATE_NOOP("RequestEngine", "接收: ");
constexpr const char* kSensorErrorText = QT_TRANSLATE_NOOP("RequestEngine", "错误");
// A typed text is echoed in a refusal up to this many characters, so that
// the message box stays narrower than the screen.
constexpr std::size_t kEchoLimit = 24;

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

// Whether the text is written as a number at all (optional spaces, one sign,
// digits with at most one decimal separator), whatever its size: a number
// too large to hold is out of range, not "not a number".
bool looksLikeNumber(std::string_view text, char decimalSeparator) {
    return SplitNumber(text, TypedNumber(decimalSeparator)).has_value();
}

// The typed text as a refusal quotes it: whole characters, at most
// kEchoLimit of them, then an ellipsis.
std::string echo(const std::string& typed) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        // A UTF-8 character begins with any byte but a continuation byte.
        if ((static_cast<unsigned char>(typed[i]) & 0xC0) != 0x80 && characters++ == kEchoLimit) {
            return typed.substr(0, i) + "…";
        }
    }
    return typed;
}

// The bounds of the device's ranges as the refusals quote them: stations in
// decimal, offsets in degrees with a point.
std::string stationBound(int station) {
    return std::to_string(station);
}

std::string offsetBound(int tenths) {
    return TenthsText(tenths, '.');
}

// Exception codes of the Modbus application layer in words.
const char* exceptionWords(std::uint8_t code) {
    switch (code) {
    case 0x01:
        return QT_TRANSLATE_NOOP("RequestEngine", "非法功能");
    case 0x02:
        return QT_TRANSLATE_NOOP("RequestEngine", "非法数据地址");
    case 0x03:
        return QT_TRANSLATE_NOOP("RequestEngine", "非法数据值");
    case 0x04:
        return QT_TRANSLATE_NOOP("RequestEngine", "从站设备故障");
    default:
        return nullptr;
    }
}

} // namespace

std::string RequestEngine::localized(const char* source) const {
    return window_.translated(kContext, source);
}

std::string RequestEngine::fieldLabel(std::string_view control) const {
    if (control == "Slaveaddr") {
        return localized(QT_TRANSLATE_NOOP("RequestEngine", "站地址"));
    }
    if (control == "fhGPRSaddr") {
        return localized(QT_TRANSLATE_NOOP("RequestEngine", "站地址设置"));
    }
    if (control.starts_with("just")) {
        return FillArguments(localized(QT_TRANSLATE_NOOP("RequestEngine", "CH%1 偏移值")),
                             {std::string(control.substr(4))});
    }
    if (control.starts_with("CH")) {
        return FillArguments(localized(QT_TRANSLATE_NOOP("RequestEngine", "CH%1 温度")),
                             {std::string(control.substr(2))});
    }
    if (control == "bt") {
        return localized(QT_TRANSLATE_NOOP("RequestEngine", "波特率"));
    }
    if (control == "usart_stop") {
        return localized(QT_TRANSLATE_NOOP("RequestEngine", "停止位"));
    }
    if (control == "usart_PS") {
        return localized(QT_TRANSLATE_NOOP("RequestEngine", "校验"));
    }
    if (control == "Array_type_CH1") {
        return localized(QT_TRANSLATE_NOOP("RequestEngine", "传感器类型"));
    }
    if (control == "random_ID") {
        return localized(QT_TRANSLATE_NOOP("RequestEngine", "ID"));
    }
    if (control == "NtcTemp") {
        return localized(QT_TRANSLATE_NOOP("RequestEngine", "模块温度"));
    }
    return std::string(control);
}

std::string RequestEngine::commandLabel(const CommandRow& row) const {
    if (row.value == ValueBytes::Restart) {
        return localized(QT_TRANSLATE_NOOP("RequestEngine", "重启模块"));
    }
    std::string_view names = row.valueSource;
    if (names.empty()) {
        names = !row.blanks.empty() ? row.blanks : row.deselects;
    }
    if (names.empty()) {
        names = DecodeFor(row.code).targets;
    }
    const std::vector<std::string_view> fields = ControlNames(names);
    if (fields.size() > 1) {
        return fields.front().starts_with("just")
                   ? localized(QT_TRANSLATE_NOOP("RequestEngine", "CH1~CH8 偏移值"))
                   : localized(QT_TRANSLATE_NOOP("RequestEngine", "CH1~CH8 温度"));
    }
    return fields.empty() ? std::string(row.control) : fieldLabel(fields.front());
}

std::string RequestEngine::refusalOf(std::string_view field, const std::string& typed,
                                     const std::string& why) const {
    return FillArguments(localized(QT_TRANSLATE_NOOP("RequestEngine", "「%1」中的“%2”%3")),
                         {fieldLabel(field), echo(typed), why});
}

std::string RequestEngine::stationRangeIn(const char* source) const {
    return FillArguments(localized(source),
                         {stationBound(device::kStations.min), stationBound(device::kStations.max),
                          stationBound(device::kBroadcastStation)});
}

std::string RequestEngine::offsetRangeIn(const char* source) const {
    return FillArguments(localized(source), {offsetBound(device::kOffsetTenths.min),
                                             offsetBound(device::kOffsetTenths.max)});
}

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
        lastCommand_ = &row;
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
            boxes_.show(localized(kChooseFirst) + kLineBreak, title_, MessageIcon::None);
            return;
        }
        lastCommand_ = &row;
        RequestKind = 0;
        break;
    }

    const std::optional<std::string> station = stationByte(row);
    if (!station) {
        return;
    }
    std::string text = *station + " " + FixedBytes(row);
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
        return HexByteText(device::kBroadcastStation);
    }
    const std::string typed = window_.text("Slaveaddr");
    const char sep = window_.decimalSeparator();
    if (auto hex = HexByteText(typed, sep)) {
        return hex;
    }
    refuse(refusalOf(
        "Slaveaddr", typed,
        stationRangeIn(looksLikeNumber(typed, sep)
                           ? QT_TRANSLATE_NOOP(
                                 "RequestEngine",
                                 "超出范围：设备的站地址为 %1 到 %2，广播为 %3；"
                                 "此栏可编码 -2147483648 到 2147483647 之间的整数(发送其低 8 位)。")
                           : QT_TRANSLATE_NOOP(
                                 "RequestEngine",
                                 "不是有效的数字，请输入十进制的站地址：设备的站地址为 %1 到 %2，"
                                 "广播为 %3。"))));
    return std::nullopt;
}

std::optional<std::string> RequestEngine::valueBytes(const CommandRow& row) {
    const char sep = window_.decimalSeparator();
    auto offsetOf = [&](std::string_view field) -> std::optional<std::string> {
        const std::string typed = window_.text(field);
        if (auto bytes = TenthsEncoding(typed, sep)) {
            return bytes;
        }
        refuse(refusalOf(
            field, typed,
            offsetRangeIn(looksLikeNumber(typed, sep)
                              ? QT_TRANSLATE_NOOP(
                                    "RequestEngine",
                                    "超出范围：设备接受 %1 到 %2，此栏可编码 -3276.8 到 3276.7。")
                              : QT_TRANSLATE_NOOP("RequestEngine", "不是有效的数字，请输入如 1.5 "
                                                                   "或 -0.8 的数值：设备接受 %1 "
                                                                   "到 %2。"))));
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
        refuse(refusalOf(
            row.valueSource, typed,
            stationRangeIn(
                looksLikeNumber(typed, sep)
                    ? QT_TRANSLATE_NOOP(
                          "RequestEngine",
                          "超出范围：设备接受站地址 %1 到 %2；"
                          "此栏可编码 -2147483648 到 2147483647 之间的整数(发送其低 16 位)。")
                    : QT_TRANSLATE_NOOP(
                          "RequestEngine",
                          "不是有效的数字，请输入十进制的站地址：设备接受 %1 到 %2。"))));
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
            AppendMonitor(localized(kSentLabel) + kLineBreak + GetHEXString(*frame));
        }
    } else {
        boxes_.show(localized(kPortNotOpen), title_, MessageIcon::Information);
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

void RequestEngine::showRefusal(std::uint8_t code) {
    std::string what = HexByteText(code);
    if (const char* words = exceptionWords(code)) {
        what += " " + localized(words);
    } else {
        what = FillArguments(localized(QT_TRANSLATE_NOOP("RequestEngine", "异常码 %1")), {what});
    }
    if (lastCommand_ == nullptr) {
        boxes_.show(
            FillArguments(localized(QT_TRANSLATE_NOOP("RequestEngine", "设备回复了异常: %1")),
                          {what}),
            title_, MessageIcon::Warning);
        return;
    }
    const char* action = lastCommand_->kind == CommandKind::Read
                             ? QT_TRANSLATE_NOOP("RequestEngine", "读取")
                             : QT_TRANSLATE_NOOP("RequestEngine", "设置");
    boxes_.show(
        FillArguments(localized(QT_TRANSLATE_NOOP("RequestEngine", "设备拒绝了「%1」的%2: %3")),
                      {commandLabel(*lastCommand_), localized(action), what}),
        title_, MessageIcon::Warning);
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
