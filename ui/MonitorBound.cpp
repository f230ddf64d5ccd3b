#include "ui/MonitorBound.h"

#include <QString>

#include <array>

namespace tq80 {

namespace {

const std::array<QString, 6>& entryLabels() {
    static const std::array<QString, 6> labels = {
        QStringLiteral("发送: "),   QStringLiteral("接收: "), QStringLiteral("开始检测"),
        QStringLiteral("完成检测"), QStringLiteral("收到: "), QStringLiteral("检测完成"),
    };
    return labels;
}

} // namespace

bool beginsMonitorEntry(QStringView line) {
    for (const QString& label : entryLabels()) {
        if (line.startsWith(label)) {
            return true;
        }
    }
    return false;
}

qsizetype monitorTrimLength(QStringView text, MonitorBound bound) {
    const qsizetype size = text.size();
    if (size <= bound.limit) {
        return 0;
    }
    qsizetype newestEntry = 0;
    for (qsizetype lineStart = text.indexOf(u'\n') + 1; lineStart > 0 && lineStart < size;
         lineStart = text.indexOf(u'\n', lineStart) + 1) {
        if (!beginsMonitorEntry(text.mid(lineStart))) {
            continue;
        }
        if (size - lineStart <= bound.keep) {
            return lineStart;
        }
        newestEntry = lineStart;
    }
    return newestEntry;
}

} // namespace tq80
