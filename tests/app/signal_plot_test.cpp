// The signal plot: where minutes and link losses are drawn, in which colour,
// and what pointing at a minute shows.
#include "app/signal_plot.h"

#include <gtest/gtest.h>

#include <QImage>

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
    EXPECT_EQ(image.pixelColor(at1100, 38), SignalPlot::barColour(Lamp::Lime));
    EXPECT_EQ(image.pixelColor(at1100, 5), SignalPlot::barColour(Lamp::Lime))
        << "-53 dBm is nearly full height";
    EXPECT_EQ(image.pixelColor(at1100 + 1, 38), SignalPlot::barColour(Lamp::Yellow));
    EXPECT_NE(image.pixelColor(at1100 + 1, 20), SignalPlot::barColour(Lamp::Yellow))
        << "no level: a short bar";
    const int loss = plot_.xOf(kNow.addSecs(-3600 + 150));
    EXPECT_EQ(image.pixelColor(loss, 5), SignalPlot::barColour(Lamp::Red));
    EXPECT_EQ(image.pixelColor(700, 20), QColor(Qt::white)) << "nothing there";
}

}  // namespace
