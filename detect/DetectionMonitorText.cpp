/*
 * Builds the detector's log lines and the port entry, and finds a bit rate in a list of entries.
 * Each log line starts with a label from one shared set of constants, translated at the moment of
 * the call. DetectionLinePrefixes translates the same constants, so a line can be recognised by
 * its beginning as long as both calls use the same translator.
 */
#include "detect/DetectionMonitorText.h"

#include "modbus/Codec.h"

namespace tq80 {

namespace {

// Must stay equal to the literal in each QT_TRANSLATE_NOOP here: the macro only marks a text for
// extraction, while the look-up at run time uses this constant.
constexpr const char* kContext = "DetectionMonitorText";
constexpr const char* kStart = QT_TRANSLATE_NOOP("DetectionMonitorText", "开始检测");
constexpr const char* kEnd = QT_TRANSLATE_NOOP("DetectionMonitorText", "完成检测");
constexpr const char* kReceived = QT_TRANSLATE_NOOP("DetectionMonitorText", "收到: ");
constexpr const char* kAllDone = QT_TRANSLATE_NOOP("DetectionMonitorText", "检测完成");

// ": COM-1, 波特率 = 300", the port and rate a step tried.
std::string portAndRate(std::int32_t port, std::int32_t rate, const Translator& translator) {
    return ": COM-" + std::to_string(port) + ", " +
           Translated(translator, kContext, QT_TRANSLATE_NOOP("DetectionMonitorText", "波特率")) +
           " = " + std::to_string(rate);
}

} // namespace

std::string StartDetectLine(std::int32_t CurCommPort, std::int32_t CurBaudrate,
                            const Translator& translator) {
    return Translated(translator, kContext, kStart) +
           portAndRate(CurCommPort, CurBaudrate, translator);
}

std::string EndDetectLine(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK,
                          const Translator& translator) {
    return Translated(translator, kContext, kEnd) +
           portAndRate(CurCommPort, CurBaudrate, translator) + ", " +
           Translated(translator, kContext,
                      isOK ? QT_TRANSLATE_NOOP("DetectionMonitorText", "通讯正常")
                           : QT_TRANSLATE_NOOP("DetectionMonitorText", "通讯超时"));
}

std::string RecvDataLine(std::string_view hexText, const Translator& translator) {
    std::string line = Translated(translator, kContext, kReceived) + "\r\n    ";
    line += hexText;
    return line;
}

std::string AllOKLine(const Translator& translator) {
    // The exclamation mark stays outside the translated label, so the label alone remains a prefix
    // of the line.
    return Translated(translator, kContext, kAllDone) + "!";
}

std::vector<std::string> DetectionLinePrefixes(const Translator& translator) {
    std::vector<std::string> prefixes;
    for (const char* label : {kStart, kEnd, kReceived, kAllDone}) {
        prefixes.push_back(Translated(translator, kContext, label));
    }
    return prefixes;
}

std::string PortEntryText(std::int32_t port) {
    return "COM" + std::to_string(port);
}

int FindRateEntry(const std::vector<std::string>& entries, std::int32_t rate) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::optional<double> value = ParseNumber(entries[i], '.');
        // Compared as numbers, so an entry "9600.0" also matches 9600; a double holds each int32
        // exactly. Text that is no number is skipped.
        if (value && *value == static_cast<double>(rate)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace tq80
