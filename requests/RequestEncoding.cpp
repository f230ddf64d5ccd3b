// A command's request: the station and value bytes from the window's
// fields, refused in the user's words when a field cannot be encoded, then
// framed and sent.

#include "requests/RequestEngine.h"

#include "device/Settings.h"
#include "modbus/NumberText.h"
#include "platform/Translatable.h"

namespace tq80 {

namespace {

constexpr const char* kPortNotOpen = QT_TRANSLATE_NOOP("RequestEngine", "串口未打开!");
// Shown with a line break after it, as the window always has.
constexpr const char* kChooseFirst = QT_TRANSLATE_NOOP("RequestEngine", "请先选择");
constexpr const char* kSentLabel = QT_TRANSLATE_NOOP("RequestEngine", "发送: ");

// Whether the text is written as a number at all (optional spaces, one sign,
// digits with at most one decimal separator), whatever its size: a number
// too large to hold is out of range, not "not a number".
bool looksLikeNumber(std::string_view text, char decimalSeparator) {
    return SplitNumber(text, TypedNumber(decimalSeparator)).has_value();
}

} // namespace

bool RequestEngine::RunCommand(std::string_view control) {
    // True only says that the name has a row. The command may still have been refused or found the
    // port closed, which the user learns from a message box.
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
        // Both resets change only the window and return before a station is read, so nothing goes
        // to the line.
        for (std::string_view field : ControlNames(row.valueSource)) {
            window_.setText(field, "0");
        }
        return;
    case CommandKind::ResetSensorType:
        window_.selectListPosition(row.valueSource, 0);
        return;
    case CommandKind::Read:
        // The engine keeps the row's address, not a copy, so the row must outlive this call: an
        // exception reply that comes later is worded from it.
        lastCommand_ = &row;
        // Old readings go before the station is even checked, so a refused or unanswered read
        // cannot leave them looking like a fresh reply.
        for (std::string_view field : ControlNames(row.blanks)) {
            window_.setText(field, " ");
        }
        if (!row.deselects.empty()) {
            window_.selectListPosition(row.deselects, -1);
        }
        RequestKind = row.code;
        break;
    case CommandKind::Write:
        // Tested before lastCommand_ and RequestKind change, so a write with no selection leaves
        // the previous command's state as it was.
        if (row.needsSelection && window_.listPosition(row.valueSource) < 0) {
            boxes_.show(localized(kChooseFirst) + kLineBreak, title_, MessageIcon::None);
            return;
        }
        lastCommand_ = &row;
        // Replaces the code of an earlier read, under which the reply to this write would
        // otherwise be decoded.
        RequestKind = 0;
        break;
    }

    // The station comes first, so when both station and value are bad the user gets one message,
    // about the station.
    const std::optional<std::string> station = stationByte(row);
    if (!station) {
        return;
    }
    // The request is built as text, bytes parted by spaces, in the order station, fixed bytes,
    // value. SendFrame turns it into the frame.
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
    // A broadcast row ignores the station field, so a bad entry there cannot stop it.
    if (row.broadcast) {
        return HexByteText(device::kBroadcastStation);
    }
    const std::string typed = window_.text("Slaveaddr");
    const char sep = window_.decimalSeparator();
    // The test is whether the number can be encoded, not whether a device may have that station.
    // By the refusal text below, the low 8 bits are sent, so 257 goes out as 1.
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
    // Encodes one offset field as a count of tenths, 1.5 being 15. The limits quoted below,
    // -3276.8 to 3276.7, are those of a signed 16-bit count. On failure the user has already been
    // told, so callers just pass the nullopt on.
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
        // An empty string rather than nullopt, because having no value to encode is not a refusal.
        return std::string();
    case ValueBytes::Offset:
        return offsetOf(row.valueSource);
    case ValueBytes::AllOffsets: {
        std::string all;
        for (std::string_view field : ControlNames(row.valueSource)) {
            // The first bad field ends the loop, so the user sees a single message and no partial
            // set of offsets is sent.
            const std::optional<std::string> bytes = offsetOf(field);
            if (!bytes) {
                return std::nullopt;
            }
            all += (all.empty() ? "" : " ") + *bytes;
        }
        return all;
    }
    case ValueBytes::Position:
        // The position fills the low byte of a two-byte value, so position 3 gives 00 03.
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
        // High byte first: 0x1234 would give 12, then 34.
        return HexByteText(restartConfirmation_ >> 8) + " " +
               HexByteText(restartConfirmation_ & 0xFF);
    }
    return std::nullopt;
}

void RequestEngine::SendFrame(std::string_view text) {
    // A text that cannot be framed is dropped without a message or a monitor entry.
    const std::optional<ByteArray> frame = FrameRequest(text);
    if (!frame) {
        return;
    }
    // comm_ is null before attach and after detach, and the user is then told the same as for a
    // closed port.
    if (comm_ != nullptr && comm_->PortOpen()) {
        comm_->SendData(*frame);
        if (AllowMonitor) {
            AppendMonitor(localized(kSentLabel) + kLineBreak + GetHEXString(*frame));
        }
    } else {
        boxes_.show(localized(kPortNotOpen), title_, MessageIcon::Information);
    }
}

} // namespace tq80
