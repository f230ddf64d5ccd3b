// What the engine tells the user in the window's language: how a field and a
// command are known, why a typed value is refused, and what a device's
// exception reply means.

#include "requests/RequestEngine.h"

#include "device/Settings.h"
#include "platform/Translatable.h"

namespace tq80 {

namespace {

constexpr const char* kContext = "RequestEngine";
// A typed text is echoed in a refusal up to this many characters, so that
// the message box stays narrower than the screen.
constexpr std::size_t kEchoLimit = 24;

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

void RequestEngine::refuse(const std::string& text) {
    boxes_.show(text, title_, MessageIcon::Warning);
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

} // namespace tq80
