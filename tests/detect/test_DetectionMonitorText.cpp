/*
 * Pins the exact text of the detection monitor's lines and port entries, and the lookup of a bit
 * rate in a list of texts. The lines are checked first as they stand and then through a translator
 * that marks what it is given, which shows where translated words end and fixed text begins.
 */
#include "detect/DetectionMonitorText.h"

#include <gtest/gtest.h>

using namespace tq80;

TEST(DetectionMonitorText, LinesOfEachEvent) {
    struct Row {
        std::string line;
        std::string expected;
    };
    // An empty reply still gives the heading, the line break and the four spaces of indent. The
    // event lines write COM-3 with a hyphen, the port entries COM3 without.
    const Row rows[] = {
        {StartDetectLine(1, 300), "开始检测: COM-1, 波特率 = 300"},
        {StartDetectLine(16, 115200), "开始检测: COM-16, 波特率 = 115200"},
        {EndDetectLine(3, 9600, false), "完成检测: COM-3, 波特率 = 9600, 通讯超时"},
        {EndDetectLine(12, 300, true), "完成检测: COM-12, 波特率 = 300, 通讯正常"},
        {EndDetectLine(0, 0, true), "完成检测: COM-0, 波特率 = 0, 通讯正常"},
        {RecvDataLine("01 83 02 C0 F1"), "收到: \r\n    01 83 02 C0 F1"},
        {RecvDataLine(""), "收到: \r\n    "},
        {AllOKLine(), "检测完成!"},
        {PortEntryText(3), "COM3"},
        {PortEntryText(12), "COM12"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.line, r.expected);
    }
}

TEST(DetectionMonitorText, EachWordGoesThroughTheTranslator) {
    // The brackets show what was translated: port, rate and punctuation outside them were added
    // afterwards.
    const Translator shout = [](const char* context, const char* source) {
        EXPECT_STREQ(context, "DetectionMonitorText");
        return "<" + std::string(source) + ">";
    };
    EXPECT_EQ(StartDetectLine(2, 9600, shout), "<开始检测>: COM-2, <波特率> = 9600");
    EXPECT_EQ(EndDetectLine(2, 9600, false, shout),
              "<完成检测>: COM-2, <波特率> = 9600, <通讯超时>");
    EXPECT_EQ(EndDetectLine(2, 9600, true, shout),
              "<完成检测>: COM-2, <波特率> = 9600, <通讯正常>");
    // Here the colon and the space belong to the translated text, unlike the exclamation mark of
    // the closing line.
    EXPECT_EQ(RecvDataLine("00 03", shout), "<收到: >\r\n    00 03");
    EXPECT_EQ(AllOKLine(shout), "<检测完成>!");
    // The prefixes are the source texts, without a translator.
    EXPECT_EQ(DetectionLinePrefixes(),
              (std::vector<std::string>{"开始检测", "完成检测", "收到: ", "检测完成"}));
}

TEST(DetectionMonitorText, RateEntryIsFoundByValue) {
    // The main window's bit-rate list.
    const std::vector<std::string> combt = {"300",   "600",   "1200",  "2400",  "4800",  "9600",
                                            "19200", "38400", "43000", "56000", "57600", "115200"};
    // Positions count from 0, and -1 means not found. 56000 is at 9 because this list also has
    // 43000, at 8.
    const std::pair<int, int> rows[] = {{300, 0},     {9600, 5},   {38400, 7}, {56000, 9},
                                        {115200, 11}, {12345, -1}, {0, -1}};
    for (auto [rate, position] : rows) {
        EXPECT_EQ(FindRateEntry(combt, rate), position) << rate;
    }
    // The first entry that reads as the number wins; text that is no number
    // never matches.
    EXPECT_EQ(FindRateEntry({"abc", " 9600 ", "9600"}, 9600), 1);
    EXPECT_EQ(FindRateEntry({}, 300), -1);
}
