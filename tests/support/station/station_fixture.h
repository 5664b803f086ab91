// A station on the test's program folder, with COM1 chosen in the settings
// and its own tick far away, so that the test ticks it. The modem is the
// simulated modem's engine in memory (`modem_`), kept across the stations a
// test starts as a device keeps its storage; a test that needs what only a
// terminal shows (its speed, a hang-up, bytes that trickle in) asks for the
// simulated modem on a pseudo-terminal (`sim_`). See modem_line_fixture.h
// for what reads the same on either line.
#pragma once

#include <memory>

#include "station/station.h"
#include "tests/support/station/modem_line_fixture.h"

namespace quorvin::testing {

class StationFixture : public ModemLineFixture {
protected:
    explicit StationFixture(ModemLine line = ModemLine::InMemory);
    void SetUp() override;
    void TearDown() override;

    // A station showing `view`, started; the one before, if any, is gone first.
    Station& start(StationView& view);
    // The time the stations built from now on go by (the system's by default).
    void useClock(const StationClock& clock) { clock_ = &clock; }

    std::unique_ptr<Station> station_;

private:
    bool stationAlive() const override { return station_ != nullptr; }
    void tickStation() override { station_->tick(); }

    const StationClock* clock_ = &systemClock();
};

}  // namespace quorvin::testing
