// The chart of watch --plot, offscreen.

#include "ctl/plot/PlotWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>
#include <gtest/gtest.h>

namespace tq80::ctl {
namespace {

WallTime at(std::int64_t ms) {
    return WallTime(std::chrono::milliseconds(ms));
}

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
    EXPECT_GE(w.valueAxis()->max(), 30.0);
    // Old points scroll out.
    w.add(at(t0 + 2000), reading(220));
    w.add(at(t0 + 3000), reading(230));
    ASSERT_EQ(s[0]->count(), 3);
    EXPECT_EQ(s[0]->at(0).x(), static_cast<qreal>(t0 + 1000));
    EXPECT_EQ(w.timeAxis()->min().toMSecsSinceEpoch(), t0 + 1000);
}

TEST(CtlPlot, TheViewIsOpenUntilTheUserClosesIt) {
    auto view = makePlotView();
    ASSERT_TRUE(view->isOpen());
    PlotWindow* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* p = qobject_cast<PlotWindow*>(w); p && p->isVisible()) {
            window = p;
        }
    }
    ASSERT_NE(window, nullptr);
    view->add(at(0), reading(200));
    EXPECT_EQ(window->channelSeries()[0]->count(), 1);
    window->close();
    EXPECT_FALSE(view->isOpen());
    view->waitUntilClosed(nullptr); // returns at once
}

} // namespace
} // namespace tq80::ctl

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
