// A station on the test's program folder, with COM1 chosen in the settings
// and its own tick far away, so that the test ticks it. The modem is the
// simulated modem's engine in memory (`modem_`), kept across the stations a
// test starts as a device keeps its storage; a test that needs what only a
// terminal shows (its speed, a hang-up, bytes that trickle in) asks for the
// simulated modem on a pseudo-terminal (`sim_`).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "station/station.h"
#include "tests/support/engine_port.h"
#include "tests/support/station/modem_fixture.h"
#include "tools/modemsim/modem_engine.h"

namespace quorvin::testing {

enum class ModemLine { InMemory, Terminal };

class StationFixture : public ModemFixture {
protected:
    explicit StationFixture(ModemLine line = ModemLine::InMemory);
    void SetUp() override;
    void TearDown() override;

    // A station showing `view`, started; the one before, if any, is gone first.
    Station& start(StationView& view);
    // The time the stations built from now on go by (the system's by default).
    void useClock(const StationClock& clock) { clock_ = &clock; }
    // One tick of the station; the commands the modem received during it.
    Commands tick();

    // What the modem received since the last clearLog(), on either line.
    Commands commands() const;
    bool received(std::string_view command) const;
    // What the modem stores, and the messages handed to it, on either line.
    std::vector<modemsim::StoredMessage> stored() const;
    std::vector<modemsim::Submission> submitted() const;
    // Forgets received commands and submissions.
    void clearLog();

    // In memory. A message arrives: stored unread and announced with
    // +CMTI: "SM",<index> unless AT+CNMI turned that off; returns its
    // index, or -1 (nothing announced) when storage is full.
    int receiveMessage(const std::string& sender, const std::string& stamp, const std::string& body);
    // A line the modem sends unasked, framed.
    void injectLine(std::string_view line);
    // Every reply is held back this long; the echo is not.
    void setDelayMs(int ms);

    modemsim::ModemEngine modem_;
    std::unique_ptr<Station> station_;

private:
    // The station's port in memory; null without a station, as the port
    // goes with the station that owns it (a test may reset station_ itself).
    EnginePort* memoryPort() const { return station_ ? port_ : nullptr; }

    ModemLine line_;
    EnginePort* port_ = nullptr;  // the station's, in memory
    const StationClock* clock_ = &systemClock();
    int delayMs_ = 0;
};

}  // namespace quorvin::testing
