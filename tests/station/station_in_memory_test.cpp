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
#include "tests/support/engine_port.h"
#include "tests/support/quiet_station_view.h"
#include "tests/support/window_fixture.h"

using namespace quorvin;
using namespace quorvin::testing;

namespace {

const std::string kStamp = "26/12/15,10:30:00-12";

class StationInMemory : public ModemFixture {
protected:
    StationInMemory() : ModemFixture(false) {}
    void SetUp() override {
        ModemFixture::SetUp();
        // The link looks for the device before it opens the port: a name that is there.
        mapPort(1, "/dev/null");
        ASSERT_TRUE(AppRegWriteDword("COMM", "Port", 0));
        auto port = std::make_unique<EnginePort>();
        port_ = port.get();
        station_ = std::make_unique<Station>(programDir(), view_, std::move(port));
        station_->tickTimer().setInterval(24 * 3600 * 1000);
    }
    void TearDown() override {
        station_.reset();
        ModemFixture::TearDown();
    }
    int deletions() const {
        int n = 0;
        for (const std::string& c : port_->engine().commands()) n += c.starts_with("AT+CMGD=") ? 1 : 0;
        return n;
    }

    QuietStationView view_;
    EnginePort* port_ = nullptr;
    std::unique_ptr<Station> station_;
};

}  // namespace

TEST_F(StationInMemory, TicksLogWhatTheModemHoldsAndPurgeItOnceLogged) {
    modemsim::ModemEngine& modem = port_->engine();
    modem.setCapacity(4);  // two messages fill half of it: the purge is due
    modem.addMessage("REC UNREAD", "+34600111222", kStamp, "Bomba 3 parada");
    modem.addMessage("REC UNREAD", "+34600333444", kStamp, "Nivel alto");
    station_->start(kPortCount);
    ASSERT_TRUE(station_->port().Connected());
    EXPECT_EQ(station_->port().device(), "/dev/null");
    station_->tick();
    EXPECT_EQ(readFile(logPath()), formatSmsEntry("+34600111222", kStamp, "Bomba 3 parada") +
                                       formatSmsEntry("+34600333444", kStamp, "Nivel alto"));
    for (int i = 0; i < 6 && !modem.messages().empty(); ++i) station_->tick();
    EXPECT_TRUE(modem.messages().empty());
    EXPECT_EQ(deletions(), 2);
}

TEST_F(StationInMemory, TheChosenSpeedReachesTheGivenPort) {
    station_->start(kPortCount);
    station_->chooseBaud(BaudRate::br9600);
    EXPECT_EQ(station_->port().baudRate(), 9600);
}
