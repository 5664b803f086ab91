// The station on a modem in memory (the simulated modem's engine behind a
// port of its own, no pseudo-terminal): the station takes whatever port it is
// given, and its cycle, log and purge work over it as over the serial port.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <memory>
#include <string>

#include "modem/sms_deliver.h"
#include "settings/port_names.h"
#include "settings/registry.h"
#include "station/station.h"
#include "tests/support/quiet_station_view.h"
#include "tests/support/station/station_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

const std::string kStamp = "26/12/15,10:30:00-12";

class StationInMemory : public StationFixture {
protected:
    int deletions() const {
        int n = 0;
        for (const std::string& c : modem_.commands()) n += c.starts_with("AT+CMGD=") ? 1 : 0;
        return n;
    }

    QuietStationView view_;
};

}  // namespace

TEST_F(StationInMemory, TicksLogWhatTheModemHoldsAndPurgeItOnceLogged) {
    modem_.setCapacity(4);  // two messages fill half of it: the purge is due
    modem_.addMessage("REC UNREAD", "+34600111222", kStamp, "Bomba 3 parada");
    modem_.addMessage("REC UNREAD", "+34600333444", kStamp, "Nivel alto");
    start(view_);
    ASSERT_TRUE(station_->port().Connected());
    EXPECT_EQ(station_->port().device(), "/dev/null");
    station_->tick();
    EXPECT_EQ(readFile(logPath()), formatSmsEntry("+34600111222", kStamp, "Bomba 3 parada") +
                                       formatSmsEntry("+34600333444", kStamp, "Nivel alto"));
    for (int i = 0; i < 6 && !modem_.messages().empty(); ++i) station_->tick();
    EXPECT_TRUE(modem_.messages().empty());
    EXPECT_EQ(deletions(), 2);
}

TEST_F(StationInMemory, TheChosenSpeedReachesTheGivenPort) {
    start(view_);
    station_->chooseBaud(BaudRate::br9600);
    EXPECT_EQ(station_->port().baudRate(), 9600);
}
