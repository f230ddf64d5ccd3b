#pragma once

// watch --plot: a live chart of the eight channels of each station, with a
// legend and a time axis. The only part of tq80ctl that needs Qt Charts.

#include "ctl/Run.h"

#include <QChartView>
#include <QColor>

#include <memory>
#include <vector>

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

    // Each channel has a colour of its own, the same at every station; the
    // stations differ by the line's dashes. One station's series are named
    // CH1 to CH8, several stations' S3 CH1 and so on.
    explicit PlotWindow(QWidget* parent = nullptr, int maxPoints = kDefaultMaxPoints,
                        std::vector<int> stations = {1});

    void add(WallTime t, int station, const std::vector<ChannelValue>& channels);
    void add(WallTime t, const std::vector<ChannelValue>& channels) {
        add(t, stations_.front(), channels);
    }

    // CH1 to CH8 of the first station, then of the next, in the order given.
    const std::vector<QLineSeries*>& channelSeries() const { return series_; }
    // The colour of a channel, 1 to 8.
    static QColor channelColour(int channel);
    QDateTimeAxis* timeAxis() const { return timeAxis_; }
    QValueAxis* valueAxis() const { return valueAxis_; }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fitAxes();

    int maxPoints_;
    std::vector<int> stations_;
    std::vector<QLineSeries*> series_;
    QDateTimeAxis* timeAxis_ = nullptr;
    QValueAxis* valueAxis_ = nullptr;
};

// The chart as watch sees it. The application object must be a QApplication.
std::unique_ptr<WatchView> makePlotView(std::vector<int> stations = {1});

} // namespace tq80::ctl
