// The simulated modem on the line a test chooses: its engine in memory
// (`modem_`, kept across the stations a test starts as a device keeps its
// storage), or the simulated modem on a pseudo-terminal (`sim_`) for a test
// that needs what only a terminal shows (its speed, a hang-up, bytes that
// trickle in, device paths). What the modem received, stores and was handed
// reads the same on either line. The fixture that owns the station (a bare
// station, or a window's) hands it the port of makePort().
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/modem_port.h"
#include "tests/support/engine_port.h"
#include "tests/support/station/modem_fixture.h"
#include "tools/modemsim/modem_engine.h"

namespace quorvin::testing {

enum class ModemLine { InMemory, Terminal };

class ModemLineFixture : public ModemFixture {
protected:
    explicit ModemLineFixture(ModemLine line);
    void SetUp() override;
    void TearDown() override;

    bool onTerminal() const { return line_ == ModemLine::Terminal; }

    // The port for the next station: the engine in memory, or none on the
    // terminal (the station then opens the serial port the settings name).
    std::unique_ptr<ModemPort> makePort();

    // One tick of the station; the commands the modem received during it.
    Commands tick();

    // What the modem received since the last clearLog(), on either line.
    Commands commands() const;
    bool received(std::string_view command) const;
    std::string receivedBytes() const;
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

private:
    // Whether the station given makePort()'s port is still there: the port
    // goes with the station that owns it (a test may drop it itself).
    virtual bool stationAlive() const = 0;
    // Runs one tick of that station.
    virtual void tickStation() = 0;

    EnginePort* memoryPort() const { return stationAlive() ? port_ : nullptr; }

    ModemLine line_;
    EnginePort* port_ = nullptr;  // the station's, in memory
    int delayMs_ = 0;
};

}  // namespace quorvin::testing
