// The chart of watch --plot, offscreen.

#include "ctl/plot/PlotWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QImage>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>
#include <QValueAxis>
#include <gtest/gtest.h>

#include <set>

namespace tq80::ctl {
namespace {

WallTime at(std::int64_t ms) {
    return WallTime(std::chrono::milliseconds(ms));
}

// Values are in tenths of a degree: with base 200, CH1 is 210, or 21.0, and CH8 is 280. Channels
// start at 1, so the default errorChannel of 0 leaves all eight with a value.
std::vector<ChannelValue> reading(std::int16_t base, int errorChannel = 0) {
    std::vector<ChannelValue> v;
    for (int ch = 1; ch <= 8; ++ch) {
        v.push_back(
            {ch, ch == errorChannel ? std::nullopt : std::optional<std::int16_t>(base + 10 * ch)});
    }
    return v;
}

TEST(CtlPlot, EightNamedSeriesWithALegendAndATimeAxis) {
    PlotWindow w;
    QChart* chart = w.chart();
    ASSERT_EQ(chart->series().size(), 8);
    ASSERT_EQ(w.channelSeries().size(), 8u);
    for (int ch = 1; ch <= 8; ++ch) {
        QLineSeries* s = w.channelSeries()[static_cast<std::size_t>(ch - 1)];
        EXPECT_EQ(s->name(), QStringLiteral("CH%1").arg(ch));
        EXPECT_TRUE(s->attachedAxes().contains(w.timeAxis()));
        EXPECT_TRUE(s->attachedAxes().contains(w.valueAxis()));
    }
    EXPECT_TRUE(chart->legend()->isVisible());
    EXPECT_EQ(chart->legend()->markers().size(), 8);
    EXPECT_EQ(chart->legend()->markers()[0]->label(), QStringLiteral("CH1"));
    ASSERT_EQ(chart->axes(Qt::Horizontal).size(), 1);
    EXPECT_NE(qobject_cast<QDateTimeAxis*>(chart->axes(Qt::Horizontal)[0]), nullptr);
}

TEST(CtlPlot, ReadingsBecomePointsOnTheTimeAxis) {
    // The 3 is how many points each series keeps, which the fourth reading below puts to the test.
    PlotWindow w(nullptr, 3);
    const std::int64_t t0 = 1714557600000;
    w.add(at(t0), reading(200, 5));
    w.add(at(t0 + 1000), reading(210));
    const auto& s = w.channelSeries();
    ASSERT_EQ(s[0]->count(), 2);
    EXPECT_EQ(s[0]->at(0), QPointF(static_cast<qreal>(t0), 21.0));
    EXPECT_EQ(s[0]->at(1), QPointF(static_cast<qreal>(t0 + 1000), 22.0));
    // A sensor error gets no point (the line joins its neighbours).
    EXPECT_EQ(s[4]->count(), 1);
    EXPECT_EQ(w.timeAxis()->min().toMSecsSinceEpoch(), t0);
    EXPECT_EQ(w.timeAxis()->max().toMSecsSinceEpoch(), t0 + 1000);
    EXPECT_LE(w.valueAxis()->min(), 21.0);
    // The highest value so far is 29.0, CH8 of the second reading (210 + 80 tenths), so the axis
    // has to leave at least one degree free above it.
    EXPECT_GE(w.valueAxis()->max(), 30.0);
    // Old points scroll out.
    w.add(at(t0 + 2000), reading(220));
    w.add(at(t0 + 3000), reading(230));
    ASSERT_EQ(s[0]->count(), 3);
    // Four readings with room for three: the one at t0 is dropped, and the axis now starts at the
    // oldest point kept.
    EXPECT_EQ(s[0]->at(0).x(), static_cast<qreal>(t0 + 1000));
    EXPECT_EQ(w.timeAxis()->min().toMSecsSinceEpoch(), t0 + 1000);
}

// The chart's themes have five colours and then start again: CH6 had the
// colour of CH1. Each channel has its own, and keeps it at every station.
TEST(CtlPlot, EachChannelHasAColourOfItsOwn) {
    PlotWindow one;
    std::set<QRgb> colours;
    for (QLineSeries* s : one.channelSeries()) {
        colours.insert(s->pen().color().rgb());
        EXPECT_EQ(s->pen().style(), Qt::SolidLine);
    }
    EXPECT_EQ(colours.size(), 8u);

    // Drawn, too: each channel's colour is on the screen.
    one.resize(800, 500);
    one.add(at(1714557600000), reading(200));
    // A second reading gives each series a line to draw. All channels rise by the same 10 degrees,
    // so the lines run parallel and none covers another.
    one.add(at(1714557660000), reading(300));
    const QImage image = one.grab().toImage();
    for (int ch = 1; ch <= 8; ++ch) {
        const QRgb want = PlotWindow::channelColour(ch).rgb();
        bool seen = false;
        for (int y = 0; y < image.height() && !seen; ++y) {
            for (int x = 0; x < image.width() && !seen; ++x) {
                // Asks for the exact colour, so pixels blended at a line's edge do not count. One
                // full pixel is enough and ends both loops.
                seen = image.pixel(x, y) == want;
            }
        }
        EXPECT_TRUE(seen) << "CH" << ch;
    }

    // Series are ordered by station, then channel: index 15 is 8 * 1 + 7, the second station's
    // CH8.
    PlotWindow three(nullptr, 10, {3, 7, 9});
    const auto& s = three.channelSeries();
    ASSERT_EQ(s.size(), 24u);
    EXPECT_EQ(s[0]->name(), QStringLiteral("S3 CH1"));
    EXPECT_EQ(s[15]->name(), QStringLiteral("S7 CH8"));
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(s[i]->pen().color(), s[i + 8]->pen().color());
        EXPECT_EQ(s[i]->pen().color(), s[i + 16]->pen().color());
        // Colour tells the channel and line style tells the station, so equal colours of two
        // stations stay distinguishable.
        EXPECT_NE(s[i]->pen().style(), s[i + 8]->pen().style());
    }
    // A reading lands on its station's series only.
    three.add(at(0), 7, reading(200));
    // Station 7 is second in the list, so its reading belongs to indices 8 to 15, and its
    // neighbours on both sides must stay empty.
    EXPECT_EQ(s[0]->count(), 0);
    EXPECT_EQ(s[8]->count(), 1);
    EXPECT_EQ(s[8]->at(0).y(), 21.0);
    EXPECT_EQ(s[16]->count(), 0);
    three.add(at(0), 5, reading(200)); // not watched: ignored
    EXPECT_EQ(s[8]->count(), 1);
}

TEST(CtlPlot, TheViewIsOpenUntilTheUserClosesIt) {
    auto view = makePlotView();
    ASSERT_TRUE(view->isOpen());
    PlotWindow* window = nullptr;
    // The view does not hand out its window, so the test finds it among the application's
    // top-level widgets; only a visible one can be the view's.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* p = qobject_cast<PlotWindow*>(w); p && p->isVisible()) {
            window = p;
        }
    }
    ASSERT_NE(window, nullptr);
    view->add(at(0), 1, reading(200));
    EXPECT_EQ(window->channelSeries()[0]->count(), 1);
    // Stands in for the user closing the window. The pointer is not used after this.
    window->close();
    EXPECT_FALSE(view->isOpen());
    view->waitUntilClosed(nullptr); // returns at once
}

} // namespace
} // namespace tq80::ctl
