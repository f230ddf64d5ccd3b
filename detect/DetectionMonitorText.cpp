#include "detect/DetectionMonitorText.h"

namespace tq80 {

ByteArray DetectionProbe() {
    // A constant request: it always frames.
    return FrameRequest(kDetectionProbeText).value();
}

std::string StartDetectLine(std::int32_t CurCommPort, std::int32_t CurBaudrate) {
    return "开始检测: COM-" + std::to_string(CurCommPort) +
           ", 波特率 = " + std::to_string(CurBaudrate);
}

std::string EndDetectLine(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK) {
    return "完成检测: COM-" + std::to_string(CurCommPort) +
           ", 波特率 = " + std::to_string(CurBaudrate) + ", " + (isOK ? "通讯正常" : "通讯超时");
}

std::string RecvDataLine(std::string_view hexText) {
    std::string line = "收到: \r\n    ";
    line += hexText;
    return line;
}

std::string AllOKLine() {
    return "检测完成!";
}

std::string PortEntryText(std::int32_t port) {
    return "COM" + std::to_string(port);
}

int FindRateEntry(const std::vector<std::string>& entries, std::int32_t rate) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::optional<double> value = ParseNumber(entries[i], '.');
        if (value && *value == static_cast<double>(rate)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace tq80
