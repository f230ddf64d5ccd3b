/*
 * Checks how a monitor text that has outgrown its limit is cut at the front. monitorTrimLength
 * gives the number of leading characters to drop, and beginsMonitorEntry decides which lines may
 * come first afterwards. The tests tie the two together: whatever is left after a cut has to begin
 * with an entry label. The last test holds the default bound to a wide range.
 */
#include "ui/MonitorBound.h"

#include <QString>

#include <gtest/gtest.h>

using namespace tq80;

namespace {

struct Case {
    const char* name;
    QString text;
    MonitorBound bound;
    qsizetype drop; // leading characters dropped
};

const QString kSent = QStringLiteral("发送: \n01 03\n");     // 11 characters
const QString kReceived = QStringLiteral("接收: \n01 83\n"); // 11 characters

} // namespace

TEST(MonitorBound, TrimsOnlyAtTheStartOfAnEntry) {
    const QString intro = QStringLiteral("本软件\n自动查找\n"); // 9 characters
    const QString detection = QStringLiteral("开始检测: COM-1, 波特率 = 300\n"
                                             "收到: \n    00 03\n"
                                             "完成检测: COM-1, 波特率 = 300, 通讯正常\n"
                                             "检测完成!\n");
    // Each bound is {limit, keep}. In the hex line case 26 characters exceed 20 and keeping 15
    // means dropping at least 11, but the line at 11 is no entry, so the cut moves on to 15.
    const Case cases[] = {
        {"within the limit", intro + kSent, {30, 10}, 0},
        {"at the limit exactly", intro + kSent, {20, 10}, 0},
        {"intro goes first", intro + kSent + kReceived, {25, 22}, 9},
        {"down to keep, oldest first", intro + kSent + kReceived + kSent, {40, 22}, 20},
        {"keep reached at once", intro + kSent + kReceived + kSent, {40, 33}, 9},
        {"newest entry alone too long: keep it whole", intro + kSent + kReceived, {25, 5}, 20},
        {"no entry start past the beginning", intro + intro + intro, {10, 5}, 0},
        {"after CLR the first entry shares the space's line",
         QStringLiteral(" ") + kSent + kReceived,
         {20, 12},
         12},
        {"a hex line never starts an entry",
         kSent + QStringLiteral("发送x\n") + kReceived,
         {20, 15},
         15},
        {"every detection line starts an entry", intro + detection, {10, 40}, 47},
        {"CR LF separated text", QStringLiteral("a\r\n接收: \r\n01\r\n"), {10, 10}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(monitorTrimLength(c.text, c.bound), c.drop);
        if (c.drop > 0) {
            EXPECT_TRUE(beginsMonitorEntry(QStringView(c.text).mid(c.drop)));
        }
    }
}

TEST(MonitorBound, EntryLabels) {
    for (const char* line :
         {"发送: ", "接收: ", "开始检测: COM-1", "完成检测: COM-2", "收到: ", "检测完成!"}) {
        EXPECT_TRUE(beginsMonitorEntry(QString::fromUtf8(line))) << line;
    }
    // A label with a colon counts only with the space after it and nothing before it.
    for (const char* line : {"", " 发送: ", "发送:", "01 03 00", "    00 03", "本软件不支持"}) {
        EXPECT_FALSE(beginsMonitorEntry(QString::fromUtf8(line))) << line;
    }
}

TEST(MonitorBound, TheDefaultBoundIsGenerous) {
    EXPECT_GE(kMonitorBound.limit, 1'000'000);
    // One cut has to leave room for further entries before the next.
    EXPECT_LT(kMonitorBound.keep, kMonitorBound.limit);
    EXPECT_GT(kMonitorBound.keep, kMonitorBound.limit / 2);
}
