// The signal plot: where minutes and link losses are drawn, in which colour,
// its spans and time axis, and what pointing at a minute shows, also while
// the pointer rests.
#include "app/signal_plot.h"

#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QToolTip>
#include <QtTest/QTest>

using namespace quorvin;

namespace {

const QDateTime kNow(QDate(2026, 12, 15), QTime(12, 0, 0));

class SignalPlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        plot_.resize(1440, 40);  // a pixel per minute
        // 11:00 lime and strong, 11:01 yellow without a level, the link lost at 11:02:30.
        history_.sample(kNow.addSecs(-3600), -53, Lamp::Lime);
        history_.sample(kNow.addSecs(-3600 + 60), std::nullopt, Lamp::Yellow);
        history_.sample(kNow.addSecs(-3600 + 150), std::nullopt, Lamp::Red);
    }
    QImage picture() { return plot_.grab().toImage(); }

    SignalHistory history_;
    SignalPlot plot_{history_, nullptr, [] { return kNow; }};
};

TEST_F(SignalPlotTest, PointingAtAMinuteShowsIt) {
    const int at1100 = plot_.xOf(kNow.addSecs(-3600));
    EXPECT_EQ(at1100, 1440 - 60);
    EXPECT_EQ(plot_.textAt(at1100), "11:00  -53 dBm, verde");
    EXPECT_EQ(plot_.textAt(at1100 + 1), "11:01  sin señal, amarillo");
    EXPECT_EQ(plot_.textAt(10), "12:10  sin datos");
}

TEST_F(SignalPlotTest, BarsInTheLampsColourAndLossesAcross) {
    const QImage image = picture();
    const int at1100 = plot_.xOf(kNow.addSecs(-3600));
    const int bottom = 40 - SignalPlot::kAxisHeight - 1;  // the bars stand on the time axis
    EXPECT_EQ(image.pixelColor(at1100, bottom), SignalPlot::barColour(Lamp::Lime));
    EXPECT_EQ(image.pixelColor(at1100, 5), SignalPlot::barColour(Lamp::Lime))
        << "-53 dBm is nearly full height";
    EXPECT_EQ(image.pixelColor(at1100 + 1, bottom), SignalPlot::barColour(Lamp::Yellow));
    EXPECT_NE(image.pixelColor(at1100 + 1, 20), SignalPlot::barColour(Lamp::Yellow))
        << "no level: a short bar";
    const int loss = plot_.xOf(kNow.addSecs(-3600 + 150));
    EXPECT_EQ(image.pixelColor(loss, 5), SignalPlot::barColour(Lamp::Red));
    EXPECT_EQ(image.pixelColor(700, 20), QColor(Qt::white)) << "nothing there";
}

// Qt sends a tooltip event once the pointer has rested: the minute under it
// stays shown, never replaced by a fixed caption, and follows the pointer.
TEST_F(SignalPlotTest, ValueUnderARestingPointerStays) {
    plot_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot_));
    const int at1100 = plot_.xOf(kNow.addSecs(-3600));
    const QPoint point(at1100, 10);
    QMouseEvent move(QEvent::MouseMove, point, plot_.mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&plot_, &move);
    EXPECT_EQ(QToolTip::text(), "11:00  -53 dBm, verde");
    QHelpEvent rest(QEvent::ToolTip, point, plot_.mapToGlobal(point));
    QApplication::sendEvent(&plot_, &rest);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "11:00  -53 dBm, verde");
    const QPoint next(at1100 + 1, 10);
    QHelpEvent restNext(QEvent::ToolTip, next, plot_.mapToGlobal(next));
    QApplication::sendEvent(&plot_, &restNext);
    EXPECT_EQ(QToolTip::text(), QString::fromUtf8("11:01  sin señal, amarillo"));
    QToolTip::hideText();
}

// A shorter span spreads the same minutes over the width; the axis has a
// tick at each hour at least and labels as close as they fit.
TEST_F(SignalPlotTest, SpansAndTheTimeAxis) {
    const struct {
        int hours;
        int width;
        int tick;
        int label;
    } cases[] = {
        {24, 1440, 15, 60}, {24, 600, 30, 120}, {24, 200, 60, 360}, {6, 600, 10, 30}, {1, 600, 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hours) + " h on " + std::to_string(c.width));
        plot_.resize(c.width, 40);
        plot_.setSpanHours(c.hours);
        EXPECT_EQ(plot_.tickMinutes(), c.tick);
        EXPECT_EQ(plot_.labelMinutes(), c.label);
        EXPECT_EQ(plot_.xOf(kNow.addSecs(-c.hours * 3600)), 0);
        EXPECT_EQ(plot_.timeAt(c.width), kNow);
    }

    plot_.resize(1440, 40);
    plot_.setSpanHours(1);
    const int at1100 = plot_.xOf(kNow.addSecs(-3600));
    EXPECT_EQ(at1100, 0);
    EXPECT_EQ(plot_.textAt(at1100 + 24), QString::fromUtf8("11:01  sin señal, amarillo"))
        << "24 pixels a minute";
    const int axis = 40 - SignalPlot::kAxisHeight;
    EXPECT_EQ(picture().pixelColor(at1100 + 30, axis - 1), SignalPlot::barColour(Lamp::Yellow))
        << "a wide bar";

    // Over a day, a tick each quarter of an hour and a label each hour.
    plot_.setSpanHours(24);
    const QImage day = picture();
    const int at1115 = plot_.xOf(kNow.addSecs(-2700));
    EXPECT_NE(day.pixelColor(at1115, axis + 1), QColor(Qt::white)) << "a tick at 11:15";
    EXPECT_EQ(day.pixelColor(at1115 + 7, axis + 1), QColor(Qt::white)) << "none beside it";
}

}  // namespace
