/*
 * Draws the readings of one or more stations as lines that grow while the program runs. The view
 * made by makePlotView passes each reading to a window, which finds the series by station and
 * channel, appends the points, drops the oldest ones and refits both axes. The window deletes
 * itself when it is closed, and its closed signal tells the view, which from then on ignores
 * readings. A QApplication must exist before the view is made, and events must be run for the
 * window to be drawn.
 */
#include "ctl/plot/PlotWindow.h"

#include "device/Registers.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QEventLoop>
#include <QLegend>
#include <QLineSeries>
#include <QPen>
#include <QPointer>
#include <QTimer>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace tq80::ctl {

namespace {

// The time axis counts in milliseconds since the epoch, so this is the x of each point.
qint64 msSinceEpoch(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Outlives its window when the user closes it: the QPointer turns null once the window is gone, so
// add does nothing and the destructor deletes a null pointer, which is harmless.
class PlotView final : public WatchView {
public:
    explicit PlotView(std::vector<int> stations)
        : window_(new PlotWindow(nullptr, PlotWindow::kDefaultMaxPoints, std::move(stations))) {
        window_->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(window_, &PlotWindow::closed, [this] { open_ = false; });
        window_->resize(900, 500);
        window_->show();
    }
    ~PlotView() override { delete window_.data(); }

    void add(WallTime t, int station, const std::vector<ChannelValue>& channels) override {
        if (window_) {
            window_->add(t, station, channels);
        }
    }
    // Closing clears open_ at once, but the window is deleted only later, from the event loop;
    // until then the pointer alone would still say open.
    bool isOpen() const override { return open_ && window_; }
    void waitUntilClosed(const std::function<bool()>& stop) override {
        // The closed signal of a window already closed has passed, so the loop below would wait
        // for it in vain.
        if (!isOpen()) {
            return;
        }
        QEventLoop loop;
        QObject::connect(window_, &PlotWindow::closed, &loop, &QEventLoop::quit);
        // A signal handler cannot touch Qt; look for its flag now and then.
        QTimer poll;
        // With the loop as its context the connection ends with the loop, so the lambda cannot run
        // after the locals it refers to are gone.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (stop && stop()) {
                loop.quit();
            }
        });
        // A stop request is noticed after about 100 ms at the latest while the loop is free to
        // run; an empty stop leaves closing the window as the way out.
        poll.start(100);
        loop.exec();
    }

private:
    QPointer<PlotWindow> window_;
    bool open_ = true;
};

} // namespace

QColor PlotWindow::channelColour(int channel) {
    // The chart's own themes have five colours and then start again, which
    // gave CH6 the colour of CH1: eight of our own, far apart in hue and
    // lightness, and still told apart by the common colour blindnesses.
    static const QRgb kColours[device::kChannels] = {0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728,
                                                     0x9467bd, 0x8c564b, 0xe377c2, 0x17becf};
    // Channel 1 takes entry 0. Adding the count before the remainder keeps the index from going
    // negative for channel 0, which gets the last colour; channel 9 starts again at the first.
    return QColor(kColours[(channel - 1 + device::kChannels) % device::kChannels]);
}

// The chart is handed to the view's constructor: a view made without one
// makes its own, and setChart() would then leave that one to nobody.
PlotWindow::PlotWindow(QWidget* parent, int maxPoints, std::vector<int> stations)
    : QChartView(new QChart, parent)
    , maxPoints_(std::max(1, maxPoints))
    , stations_(stations.empty() ? std::vector<int>{1} : std::move(stations)) {
    QChart* chart = this->chart();
    chart->setTitle(QStringLiteral("TQ80 temperatures"));
    timeAxis_ = new QDateTimeAxis;
    timeAxis_->setFormat(QStringLiteral("HH:mm:ss"));
    timeAxis_->setTitleText(QStringLiteral("time"));
    valueAxis_ = new QValueAxis;
    valueAxis_->setTitleText(QStringLiteral("\u00B0C"));
    valueAxis_->setLabelFormat(QStringLiteral("%.1f"));
    // The chart takes ownership of the axes here and of each series in addSeries. Both must be in
    // the chart before attachAxis can join them.
    chart->addAxis(timeAxis_, Qt::AlignBottom);
    chart->addAxis(valueAxis_, Qt::AlignLeft);
    static const Qt::PenStyle kDashes[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine,
                                           Qt::DashDotLine, Qt::DashDotDotLine};
    for (std::size_t i = 0; i < stations_.size(); ++i) {
        for (int ch = 1; ch <= device::kChannels; ++ch) {
            auto* s = new QLineSeries;
            s->setName(stations_.size() == 1
                           ? QStringLiteral("CH%1").arg(ch)
                           : QStringLiteral("S%1 CH%2").arg(stations_[i]).arg(ch));
            chart->addSeries(s);
            // After addSeries: adding a series applies the theme's colour.
            QPen pen(channelColour(ch));
            pen.setWidthF(2.0);
            // The dash patterns repeat after five stations: the sixth is drawn solid like the
            // first.
            pen.setStyle(kDashes[i % std::size(kDashes)]);
            s->setPen(pen);
            s->attachAxis(timeAxis_);
            s->attachAxis(valueAxis_);
            series_.push_back(s);
        }
    }
    chart->legend()->setVisible(true);
    chart->legend()->setAlignment(Qt::AlignBottom);
    setRenderHint(QPainter::Antialiasing);
    setWindowTitle(QStringLiteral("tq80ctl watch"));
    const QDateTime now = QDateTime::currentDateTime();
    // A placeholder range of one minute and 0 to 50 degrees, shown until the first point arrives
    // and fitAxes replaces it.
    timeAxis_->setRange(now, now.addSecs(60));
    valueAxis_->setRange(0, 50);
}

void PlotWindow::add(WallTime t, int station, const std::vector<ChannelValue>& channels) {
    const auto at = std::find(stations_.begin(), stations_.end(), station);
    if (at == stations_.end()) {
        return;
    }
    // The series lie station by station, in the order the constructor made them. With stations 3
    // and 5, channel 2 of station 5 is at 1 * 8 + 1 = 9.
    const auto first = static_cast<std::size_t>(at - stations_.begin()) * device::kChannels;
    const auto x = static_cast<qreal>(msSinceEpoch(t));
    for (const ChannelValue& v : channels) {
        // A sensor error adds no point, so the line runs straight from the last good value to the
        // next one.
        if (v.channel < 1 || v.channel > device::kChannels || !v.tenths) {
            continue;
        }
        QLineSeries* s = series_[first + static_cast<std::size_t>(v.channel - 1)];
        s->append(x, *v.tenths / 10.0);
        if (s->count() > maxPoints_) {
            s->removePoints(0, s->count() - maxPoints_);
        }
    }
    fitAxes();
}

// Works from the points still kept, so the ranges shrink again when an extreme value has been
// dropped.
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
    // Without a single point the limits keep their start values, the minimum above the maximum;
    // the axes then stay as they are.
    if (minX > maxX) {
        return;
    }
    // One reading alone would give a time range of no width; it gets at least one second.
    if (maxX - minX < 1000.0) {
        maxX = minX + 1000.0;
    }
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(minX)),
                        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(maxX)));
    // Five percent of the span, but at least half a degree, then outward to whole degrees. 20.0 to
    // 30.0 gives 19 to 31, and a flat 25.0 gives 24 to 26.
    const qreal margin = std::max<qreal>(0.5, (maxY - minY) * 0.05);
    valueAxis_->setRange(std::floor(minY - margin), std::ceil(maxY + margin));
}

void PlotWindow::closeEvent(QCloseEvent* event) {
    emit closed();
    QChartView::closeEvent(event);
}

std::unique_ptr<WatchView> makePlotView(std::vector<int> stations) {
    return std::make_unique<PlotView>(std::move(stations));
}

} // namespace tq80::ctl
