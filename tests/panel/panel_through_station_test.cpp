// The command panel on a station in memory: what it sends goes through the
// station, which stamps, shows and records each traffic line once.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QTime>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "panel/send_cmd_form.h"
#include "station/clock.h"
#include "station/station.h"
#include "tests/support/station/station_doubles.h"
#include "tests/support/station/station_fixture.h"
#include "tests/support/window_fixture.h"
#include "ui/widgets.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

class PanelThroughStation : public StationFixture {
protected:
    PanelThroughStation() { useClock(clock_); }
    void SetUp() override {
        StationFixture::SetUp();
        setDialogService(&dialogs_);
    }
    void TearDown() override {
        StationFixture::TearDown();
        setDialogService(nullptr);
    }
    FakeDialogs dialogs_;
    TestClock clock_;
    TrafficLinesView view_;
};

}  // namespace

// A message typed in the panel goes out through the station: its lines are
// stamped with the station's clock, shown once and written once to the day
// file of that date.
TEST_F(PanelThroughStation, APanelMessageGoesThroughTheStationAndIsRecordedOnce) {
    modemsim::ModemEngine& modem = modem_;
    start(view_);
    station_->tick();
    auto* panel = new TFormSendCmd(nullptr, *station_, station_->presetFile());
    const QPointer<TFormSendCmd> guard(panel);
    panel->InSmsNum->setText("+34600111222");
    panel->InSendMsg->setText("Hola");
    panel->BSendMsg->click();
    EXPECT_EQ(dialogs_.messages, std::vector<QString>{"El mensaje ha sido enviado con exito..."});
    ASSERT_EQ(modem.submitted().size(), 1u);
    EXPECT_EQ(modem.submitted()[0].body, "Hola");
    EXPECT_EQ(view_.linesSaying("SMS: TO=+34600111222"), 1);
    EXPECT_EQ(view_.linesSaying("MSG: Hola"), 1);
    for (const TrafficLine& line : view_.lines) EXPECT_EQ(line.time, clock_.at) << line.text;
    const std::string day = readFile(station_->trafficRecord().dayFilePath(clock_.at.date()));
    const auto times = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = day.find(text); at != std::string::npos; at = day.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(times("05:06:07 SMS: TO=+34600111222\n"), 1u) << day;
    EXPECT_EQ(times("05:06:07 MSG: Hola\n"), 1u) << day;
    delete guard.data();
}
