#pragma once

// What the main window shows and selects for the detector's events, kept
// free of widgets so that the texts can be checked on their own.

#include "platform/Translatable.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tq80 {

// The lines the monitor shows for the detector's events, in the window's
// language (context "DetectionMonitorText"; Chinese without a translator).
// "开始检测: COM-1, 波特率 = 300"
std::string StartDetectLine(std::int32_t CurCommPort, std::int32_t CurBaudrate,
                            const Translator& translator = {});
// "完成检测: COM-1, 波特率 = 300, 通讯超时" (or "通讯正常" when isOK)
std::string EndDetectLine(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK,
                          const Translator& translator = {});
// "收到: " CR LF, four spaces, then the reply's hex frame text.
std::string RecvDataLine(std::string_view hexText, const Translator& translator = {});
// "检测完成!"
std::string AllOKLine(const Translator& translator = {});
// What each of these lines begins with, for finding where an entry starts.
std::vector<std::string> DetectionLinePrefixes(const Translator& translator = {});

// The port list's entry for a port: "COM" and the number, "COM3".
std::string PortEntryText(std::int32_t port);
// Position of the first entry that reads as the number rate ("9600" for
// 9600), or -1 when none does.
int FindRateEntry(const std::vector<std::string>& entries, std::int32_t rate);

} // namespace tq80
