#pragma once

// watch --plot: a live chart of the eight channels, with a legend and a time
// axis. The only part of tq80ctl that needs Qt Charts.

#include "ctl/Run.h"

#include <QChartView>

#include <memory>

class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

namespace tq80::ctl {

class PlotWindow : public QChartView {
    Q_OBJECT
public:
    // Points kept per channel by default (an hour at one reading a second);
    // older ones scroll out.
    static constexpr int kDefaultMaxPoints = 3600;

    explicit PlotWindow(QWidget* parent = nullptr, int maxPoints = kDefaultMaxPoints);

    void add(WallTime t, const std::vector<ChannelValue>& channels);

    const std::vector<QLineSeries*>& channelSeries() const { return series_; }
    QDateTimeAxis* timeAxis() const { return timeAxis_; }
    QValueAxis* valueAxis() const { return valueAxis_; }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fitAxes();

    int maxPoints_;
    std::vector<QLineSeries*> series_;
    QDateTimeAxis* timeAxis_ = nullptr;
    QValueAxis* valueAxis_ = nullptr;
};

// The chart as watch sees it. The application object must be a QApplication.
std::unique_ptr<WatchView> makePlotView();

} // namespace tq80::ctl
