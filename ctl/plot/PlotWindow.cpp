#include "ctl/plot/PlotWindow.h"

#include "modbus/Tq80Registers.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QEventLoop>
#include <QLegend>
#include <QLineSeries>
#include <QPointer>
#include <QTimer>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tq80::ctl {

namespace {

qint64 msSinceEpoch(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

class PlotView final : public WatchView {
public:
    PlotView()
        : window_(new PlotWindow) {
        window_->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(window_, &PlotWindow::closed, [this] { open_ = false; });
        window_->resize(900, 500);
        window_->show();
    }
    ~PlotView() override { delete window_.data(); }

    void add(WallTime t, const std::vector<ChannelValue>& channels) override {
        if (window_) {
            window_->add(t, channels);
        }
    }
    bool isOpen() const override { return open_ && window_; }
    void waitUntilClosed(const std::function<bool()>& stop) override {
        if (!isOpen()) {
            return;
        }
        QEventLoop loop;
        QObject::connect(window_, &PlotWindow::closed, &loop, &QEventLoop::quit);
        // A signal handler cannot touch Qt; look for its flag now and then.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (stop && stop()) {
                loop.quit();
            }
        });
        poll.start(100);
        loop.exec();
    }

private:
    QPointer<PlotWindow> window_;
    bool open_ = true;
};

} // namespace

// The chart is handed to the view's constructor: a view made without one
// makes its own, and setChart() would then leave that one to nobody.
PlotWindow::PlotWindow(QWidget* parent, int maxPoints)
    : QChartView(new QChart, parent)
    , maxPoints_(std::max(1, maxPoints)) {
    QChart* chart = this->chart();
    chart->setTitle(QStringLiteral("TQ80 temperatures"));
    timeAxis_ = new QDateTimeAxis;
    timeAxis_->setFormat(QStringLiteral("HH:mm:ss"));
    timeAxis_->setTitleText(QStringLiteral("time"));
    valueAxis_ = new QValueAxis;
    valueAxis_->setTitleText(QStringLiteral("\u00B0C"));
    valueAxis_->setLabelFormat(QStringLiteral("%.1f"));
    chart->addAxis(timeAxis_, Qt::AlignBottom);
    chart->addAxis(valueAxis_, Qt::AlignLeft);
    for (int ch = 1; ch <= reg::kChannels; ++ch) {
        auto* s = new QLineSeries;
        s->setName(QStringLiteral("CH%1").arg(ch));
        chart->addSeries(s);
        s->attachAxis(timeAxis_);
        s->attachAxis(valueAxis_);
        series_.push_back(s);
    }
    chart->legend()->setVisible(true);
    chart->legend()->setAlignment(Qt::AlignBottom);
    setRenderHint(QPainter::Antialiasing);
    setWindowTitle(QStringLiteral("tq80ctl watch"));
    const QDateTime now = QDateTime::currentDateTime();
    timeAxis_->setRange(now, now.addSecs(60));
    valueAxis_->setRange(0, 50);
}

void PlotWindow::add(WallTime t, const std::vector<ChannelValue>& channels) {
    const auto x = static_cast<qreal>(msSinceEpoch(t));
    for (const ChannelValue& v : channels) {
        if (v.channel < 1 || v.channel > static_cast<int>(series_.size()) || !v.tenths) {
            continue;
        }
        QLineSeries* s = series_[static_cast<std::size_t>(v.channel - 1)];
        s->append(x, *v.tenths / 10.0);
        if (s->count() > maxPoints_) {
            s->removePoints(0, s->count() - maxPoints_);
        }
    }
    fitAxes();
}

void PlotWindow::fitAxes() {
    qreal minX = std::numeric_limits<qreal>::max();
    qreal maxX = std::numeric_limits<qreal>::lowest();
    qreal minY = minX;
    qreal maxY = maxX;
    for (const QLineSeries* s : series_) {
        for (const QPointF& p : s->points()) {
            minX = std::min(minX, p.x());
            maxX = std::max(maxX, p.x());
            minY = std::min(minY, p.y());
            maxY = std::max(maxY, p.y());
        }
    }
    if (minX > maxX) {
        return;
    }
    if (maxX - minX < 1000.0) {
        maxX = minX + 1000.0;
    }
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(minX)),
                        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(maxX)));
    const qreal margin = std::max<qreal>(0.5, (maxY - minY) * 0.05);
    valueAxis_->setRange(std::floor(minY - margin), std::ceil(maxY + margin));
}

void PlotWindow::closeEvent(QCloseEvent* event) {
    emit closed();
    QChartView::closeEvent(event);
}

std::unique_ptr<WatchView> makePlotView() {
    return std::make_unique<PlotView>();
}

} // namespace tq80::ctl
