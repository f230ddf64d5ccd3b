#include "ui/MonitorBound.h"

#include <QCoreApplication>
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

// The frame labels as the request engine writes them in the window's language.
struct TranslatedLabels {
    TranslatedLabels()
        : sent(QCoreApplication::translate("RequestEngine", "发送: "))
        , received(QCoreApplication::translate("RequestEngine", "接收: ")) {}
    QString sent;
    QString received;
};

bool beginsEntry(QStringView line, const TranslatedLabels& translated) {
    if (line.startsWith(translated.sent) || line.startsWith(translated.received)) {
        return true;
    }
    for (const QString& label : entryLabels()) {
        if (line.startsWith(label)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool beginsMonitorEntry(QStringView line) {
    return beginsEntry(line, TranslatedLabels());
}

qsizetype monitorTrimLength(QStringView text, MonitorBound bound) {
    const qsizetype size = text.size();
    if (size <= bound.limit) {
        return 0;
    }
    const TranslatedLabels translated;
    qsizetype newestEntry = 0;
    for (qsizetype lineStart = text.indexOf(u'\n') + 1; lineStart > 0 && lineStart < size;
         lineStart = text.indexOf(u'\n', lineStart) + 1) {
        if (!beginsEntry(text.mid(lineStart), translated)) {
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
