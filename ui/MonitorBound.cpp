#include "ui/MonitorBound.h"

#include "detect/DetectionMonitorText.h"
#include "platform/Translatable.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace tq80 {

namespace {

// What an entry begins with: the frame labels of the request engine and the
// detector's lines, in Chinese and in the window's language. Looked up once
// per trim, since the language may be installed after the program starts.
QStringList entryLabels() {
    const Translator window = [](const char* context, const char* source) {
        return QCoreApplication::translate(context, source).toStdString();
    };
    QStringList labels;
    for (const Translator& translator : {Translator{}, window}) {
        std::vector<std::string> all = DetectionLinePrefixes(translator);
        all.push_back(Translated(translator, "RequestEngine", "发送: "));
        all.push_back(Translated(translator, "RequestEngine", "接收: "));
        for (const std::string& label : all) {
            const QString text = QString::fromStdString(label);
            if (!text.isEmpty() && !labels.contains(text)) {
                labels << text;
            }
        }
    }
    return labels;
}

bool beginsEntry(QStringView line, const QStringList& labels) {
    for (const QString& label : labels) {
        if (line.startsWith(label)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool beginsMonitorEntry(QStringView line) {
    return beginsEntry(line, entryLabels());
}

qsizetype monitorTrimLength(QStringView text, MonitorBound bound) {
    const qsizetype size = text.size();
    if (size <= bound.limit) {
        return 0;
    }
    const QStringList labels = entryLabels();
    qsizetype newestEntry = 0;
    for (qsizetype lineStart = text.indexOf(u'\n') + 1; lineStart > 0 && lineStart < size;
         lineStart = text.indexOf(u'\n', lineStart) + 1) {
        if (!beginsEntry(text.mid(lineStart), labels)) {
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
